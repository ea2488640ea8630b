// The interrupt descriptor table of the test image. The IA-32 PEI foundation
// keeps the PEI services pointer in the 32-bit word just below the IDT base,
// where a module finds it with SIDT; this table reserves that word. Its gates
// catch the 32 processor exceptions and report them on the console, so a
// fault in the module ends the run with a message instead of a silent reset.
#ifndef SMBUS_FIRMWARE_IMAGE_INTERRUPTS_H_
#define SMBUS_FIRMWARE_IMAGE_INTERRUPTS_H_

#include "PeiServices.h"

namespace Interrupts {

// Builds the gates and loads the table with LIDT.
VOID Install();

// Stores the services pointer in the word below the IDT base.
VOID SetServicesPointer(EFI_PEI_SERVICES** PeiServices);

}  // namespace Interrupts

#endif  // SMBUS_FIRMWARE_IMAGE_INTERRUPTS_H_
