// Names of the EFI values the host side prints: statuses and the module's
// well-known GUIDs. The simulator's trace, the tool and the fuzz oracle all
// print through these, so one status reads the same everywhere.
#ifndef SMBUS_HOSTLIB_EFI_NAMES_H_
#define SMBUS_HOSTLIB_EFI_NAMES_H_

#include <string>

#include "include/EfiTypes.h"

namespace smbus {

// The name of one of the module's well-known GUIDs, or the GUID in the
// registry format (8-4-4-4-12 upper-case hex digits).
std::string GuidName(const EFI_GUID& guid);
// "EFI_SUCCESS", "EFI_TIMEOUT", ... or the value as 0x%08x.
std::string StatusName(EFI_STATUS status);

}  // namespace smbus

#endif  // SMBUS_HOSTLIB_EFI_NAMES_H_
