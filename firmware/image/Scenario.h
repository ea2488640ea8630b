// The built-in scenario: what the image does with the SMBus PPI when no
// script is given. Each step prints one line, "label: response", where the
// response has the form of Requests.h; the test compares every line with
// what the emulator's controller and EEPROMs are expected to answer.
#ifndef SMBUS_FIRMWARE_IMAGE_SCENARIO_H_
#define SMBUS_FIRMWARE_IMAGE_SCENARIO_H_

#include "Requests.h"

namespace Scenario {

VOID Run(const Requests::TARGET& Target);

}  // namespace Scenario

#endif  // SMBUS_FIRMWARE_IMAGE_SCENARIO_H_
