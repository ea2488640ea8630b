// The module's PE32 or TE image, as the firmware build produced it, carried inside
// the test image in place of a firmware volume.
#ifndef SMBUS_FIRMWARE_IMAGE_EMBEDDED_MODULE_H_
#define SMBUS_FIRMWARE_IMAGE_EMBEDDED_MODULE_H_

#include "EfiTypes.h"

extern "C" const UINT8 EmbeddedModuleStart[];
extern "C" const UINT8 EmbeddedModuleEnd[];

#endif  // SMBUS_FIRMWARE_IMAGE_EMBEDDED_MODULE_H_
