// The adapter's entry under the name firmware build tools expect of a module.
// Only the IA-32 image links it: the host build links the adapter beside the
// SMBus module, which has an entry of the same name.
#include "smbus2/Smbus2Adapter.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES** PeiServices) {
  return Smbus2PeimEntry(FileHandle, PeiServices);
}
