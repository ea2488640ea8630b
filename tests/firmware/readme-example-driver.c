/* Runs the README's consumer example, compiled and linked as the README
   shows it, against a services table and an SMBus PPI of this file: the
   example must locate the PPI by its GUID, make one read byte of command
   0x12 at address 0x50 without PEC into a one-byte buffer, store the byte
   only when the read succeeded, and return the status it was given. This
   file defines no GUID, so the example links only if it defines its own. */
#include <stdio.h>
#include <string.h>

#include "SmbusGuids.h"
#include "SmbusPpi.h"

EFI_STATUS ReadByteExample (EFI_PEI_SERVICES **PeiServices, UINT8 *Value);

static const EFI_GUID ExpectedGuid = EFI_PEI_SMBUS_PPI_GUID_VALUE;
static EFI_STATUS LocateStatus;
static EFI_STATUS ExecuteStatus;
static int Calls;
static int Failures;

static void Check (int Condition, const char *What)
{
  if (!Condition) {
    printf ("FAIL: %s\n", What);
    Failures++;
  }
}

static EFI_STATUS EFIAPI FakeExecute (EFI_PEI_SERVICES **PeiServices, EFI_PEI_SMBUS_PPI *This,
                                      EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                                      EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN *Length, VOID *Buffer)
{
  (void)PeiServices;
  (void)This;
  Calls++;
  Check (SlaveAddress == 0x50 && Command == 0x12, "Execute at address 0x50, command 0x12");
  Check (Operation == EfiSmbusReadByte && PecCheck == FALSE, "a read byte without PEC");
  Check (Length != NULL && *Length == 1 && Buffer != NULL, "a one-byte buffer");
  if (ExecuteStatus == EFI_SUCCESS) {
    *(UINT8 *)Buffer = 0x5A;
  }
  return ExecuteStatus;
}

static EFI_PEI_SMBUS_PPI FakeSmbus = {FakeExecute, NULL, NULL, NULL};

static EFI_STATUS EFIAPI FakeLocatePpi (EFI_PEI_SERVICES **PeiServices, EFI_GUID *Guid, UINTN Instance,
                                        EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi)
{
  (void)PeiServices;
  Check (memcmp (Guid, &ExpectedGuid, sizeof ExpectedGuid) == 0, "LocatePpi of the SMBus PPI's GUID");
  Check (Instance == 0 && Descriptor == NULL, "instance 0, no descriptor");
  if (LocateStatus == EFI_SUCCESS) {
    *Ppi = &FakeSmbus;
  }
  return LocateStatus;
}

int main (void)
{
  EFI_PEI_SERVICES Services;
  EFI_PEI_SERVICES *ServicesPointer = &Services;
  UINT8 Value;

  memset (&Services, 0, sizeof Services);
  Services.LocatePpi = FakeLocatePpi;

  LocateStatus = EFI_SUCCESS;
  ExecuteStatus = EFI_SUCCESS;
  Value = 0;
  Check (ReadByteExample (&ServicesPointer, &Value) == EFI_SUCCESS && Value == 0x5A && Calls == 1,
         "a successful read returns EFI_SUCCESS and the byte");

  ExecuteStatus = EFI_DEVICE_ERROR;
  Value = 0x11;
  Check (ReadByteExample (&ServicesPointer, &Value) == EFI_DEVICE_ERROR && Value == 0x11 && Calls == 2,
         "a failed read returns its status and leaves the value");

  LocateStatus = EFI_NOT_FOUND;
  Check (ReadByteExample (&ServicesPointer, &Value) == EFI_NOT_FOUND && Value == 0x11 && Calls == 2,
         "without the PPI the example returns the look-up's status and calls nothing");

  if (Failures == 0) {
    printf ("README example: compiled, linked and run: ok\n");
  }
  return Failures == 0 ? 0 : 1;
}
