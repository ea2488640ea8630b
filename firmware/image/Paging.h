// Identity paging for the test image, used for one purpose: to map the
// module's loaded image read-only with supervisor write protection on, as
// flash is, so that any write the module made to its own code or constant
// data would fault instead of passing unnoticed.
#ifndef SMBUS_FIRMWARE_IMAGE_PAGING_H_
#define SMBUS_FIRMWARE_IMAGE_PAGING_H_

#include "EfiTypes.h"

namespace Paging {

// Everything the image touches lies below this address.
constexpr UINT32 MappedBytes = 16u << 20;
constexpr UINT32 PageSize = 4096;

// Maps the first MappedBytes one to one, writable, and turns paging and
// supervisor write protection on.
VOID Enable();

// Makes the pages of [Start, Start + Size) read-only. Start and Size are
// multiples of PageSize, inside the mapped range.
VOID ProtectReadOnly(UINTN Start, UINTN Size);

}  // namespace Paging

#endif  // SMBUS_FIRMWARE_IMAGE_PAGING_H_
