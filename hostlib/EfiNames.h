// Names of the EFI values the host side prints: statuses and the module's
// well-known GUIDs. The simulator's trace, the tool and the fuzz oracle all
// print through these, so one status reads the same everywhere.
#ifndef SMBUS_HOSTLIB_EFI_NAMES_H_
#define SMBUS_HOSTLIB_EFI_NAMES_H_

#include <cstdint>
#include <string>

#include "include/EfiTypes.h"

namespace smbus {

// The name of one of the module's well-known GUIDs, or the GUID in the
// registry format (8-4-4-4-12 upper-case hex digits).
std::string GuidName(const EFI_GUID& guid);
// "EFI_SUCCESS", "EFI_TIMEOUT", ... or the value in hex at the status's full
// width (16 digits where EFI_STATUS is 64 bits wide).
std::string StatusName(EFI_STATUS status);

// A status as a report line of the firmware test image gives it, eight hex
// digits with the error bit as bit 31, widened to this build's EFI_STATUS:
// the error bit moves to the top bit, the code stays in the low bits.
EFI_STATUS StatusFromReport(std::uint32_t reported);

}  // namespace smbus

#endif  // SMBUS_HOSTLIB_EFI_NAMES_H_
