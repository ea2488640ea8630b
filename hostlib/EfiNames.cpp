// Status and GUID names.
#include "hostlib/EfiNames.h"

#include "hostlib/Printf.h"
#include "include/SmbusGuids.h"

namespace smbus {

// Names EFI values by exact match against fixed lists and falls back to hex through Printf, so an
// unlisted value still prints in full. StatusFromReport prepares a 32-bit reported status so that
// StatusName can match it on a 64-bit build.
std::string GuidName(const EFI_GUID& guid) {
  struct Known {
    const EFI_GUID* guid;
    const char* name;
  };
  const Known known[] = {
      {&SMBUS_HOST_POLICY_PPI_GUID, "SMBUS_HOST_POLICY_PPI"},
      {&EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI"},
      {&EFI_PEI_SMBUS_PPI_GUID, "EFI_PEI_SMBUS_PPI"},
      {&EFI_PEI_STALL_PPI_GUID, "EFI_PEI_STALL_PPI"},
  };
  for (const Known& entry : known) {
    if (CompareGuid(entry.guid, &guid)) {
      return entry.name;
    }
  }
  // The fourth group is the first two bytes of Data4, printed in array order.
  return Printf("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                guid.Data4[7]);
}

std::string StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_BUFFER_TOO_SMALL: return "EFI_BUFFER_TOO_SMALL";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_TIMEOUT: return "EFI_TIMEOUT";
    case EFI_CRC_ERROR: return "EFI_CRC_ERROR";
    default:
      // Two digits per byte set the width; the * takes an int and llx an unsigned long long, hence
      // both casts.
      return Printf("0x%0*llx", static_cast<int>(2 * sizeof(EFI_STATUS)), static_cast<unsigned long long>(status));
  }
}

EFI_STATUS StatusFromReport(std::uint32_t reported) {
  constexpr std::uint32_t kReportedErrorBit = 0x80000000u;
  const EFI_STATUS code = reported & ~kReportedErrorBit;
  // With a 64-bit status, 0x80000012 gives code 0x12 and becomes 0x8000000000000012, EFI_TIMEOUT;
  // left unwidened, EFI_ERROR would read it as success.
  return (reported & kReportedErrorBit) != 0 ? (EFI_ERROR_BIT | code) : code;
}

}  // namespace smbus
