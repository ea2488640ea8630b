/* The README's example of a consumer, compiled as it stands there and called
   by the consumer module, which prints what it returns. */
#include "ReadmeExample.h"

/* The README shows what follows, as it stands. */
#include "SmbusGuids.h"
#include "SmbusPpi.h"

/* The PPI's GUID, in this module's own read-only data. */
static const EFI_GUID SmbusPpiGuid = EFI_PEI_SMBUS_PPI_GUID_VALUE;

/* Reads the byte at command (offset) 0x12 of the device at 7-bit address
   0x50, without PEC. */
EFI_STATUS ReadByteExample (EFI_PEI_SERVICES **PeiServices, UINT8 *Value)
{
  EFI_PEI_SMBUS_PPI *Smbus;
  EFI_STATUS Status = (*PeiServices)->LocatePpi (PeiServices, (EFI_GUID *)&SmbusPpiGuid, 0, NULL, (VOID **)&Smbus);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  UINT8 Byte;
  UINTN Length = 1;
  Status = Smbus->Execute (PeiServices, Smbus, 0x50, 0x12, EfiSmbusReadByte, FALSE, &Length, &Byte);
  if (!EFI_ERROR (Status)) {
    *Value = Byte;
  }
  return Status;
}
