/* A consumer of the SMBus PPI, written in C against the public headers as a
   platform's modules are. It locates the PPI and runs a fixed scenario on
   the emulator's EEPROMs (eight 256-byte devices at 0x50..0x57, zero at
   boot; none answers at 0x30), printing one line per result on the debug
   console. Built twice: once to run before permanent memory (in place), and
   once depending also on the permanent-memory PPI, so that the foundation
   loads it into memory afterwards; CONSUMER_PHASE names the instance and
   CONSUMER_OFFSET moves its writes to a region of its own. Only the first
   instance writes 0x50:0x12, which the README's example then reads in both. */
#include "ConsumerStep.h"
#include "DebugPort.h"
#include "ReadmeExample.h"
#include "SmbusGuids.h"
#include "SmbusPpi.h"

#if !defined(CONSUMER_PHASE) || !defined(CONSUMER_OFFSET)
#error "CONSUMER_PHASE and CONSUMER_OFFSET name the instance"
#endif

/* The consumer's own definition of the PPI's GUID, from the header's value. */
const EFI_GUID EFI_PEI_SMBUS_PPI_GUID = EFI_PEI_SMBUS_PPI_GUID_VALUE;

#define NO_LENGTH 0xFF  /* Length pointer NULL */
#define NO_BUFFER 0xFE  /* Buffer pointer NULL, *Length 1 */

#define AT(Offset) ((UINT8)(CONSUMER_OFFSET + (Offset)))

static const CONSUMER_STEP Steps[] = {
  /* Writes and reads back. */
  { "write-byte", 0x50, AT (0x00), EfiSmbusWriteByte, FALSE, 1, { 0xA5 } },
  { "read-byte", 0x50, AT (0x00), EfiSmbusReadByte, FALSE, 1, { 0 } },
  { "write-word", 0x51, AT (0x10), EfiSmbusWriteWord, FALSE, 2, { 0x34, 0x12 } },
  { "read-word", 0x51, AT (0x10), EfiSmbusReadWord, FALSE, 2, { 0 } },
  { "write-block", 0x52, AT (0x20), EfiSmbusWriteBlock, FALSE, 3, { 0xAA, 0xBB, 0xCC } },
  { "read-block", 0x52, AT (0x20), EfiSmbusReadBlock, FALSE, 32, { 0 } },
  /* Nobody answers at 0x30. */
  { "read-byte-absent", 0x30, 0x00, EfiSmbusReadByte, FALSE, 1, { 0 } },
  { "quick-write-absent", 0x30, 0x00, EfiSmbusQuickWrite, FALSE, NO_LENGTH, { 0 } },
  /* A buffer too small: the device's count of 3 does not fit in 2. */
  { "read-block-too-small", 0x52, AT (0x20), EfiSmbusReadBlock, FALSE, 2, { 0 } },
  { "read-word-too-small", 0x51, AT (0x10), EfiSmbusReadWord, FALSE, 1, { 0 } },
  /* The refusals. */
  { "quick-read-pec", 0x50, 0x00, EfiSmbusQuickRead, TRUE, NO_LENGTH, { 0 } },
  { "read-byte-null-buffer", 0x50, AT (0x00), EfiSmbusReadByte, FALSE, NO_BUFFER, { 0 } },
  { "write-block-33", 0x52, AT (0x20), EfiSmbusWriteBlock, FALSE, 33, { 0 } },
  { "bwbr-process-call", 0x50, 0x00, EfiSmbusBWBRProcessCall, FALSE, 2, { 0 } },
  { "operation-12", 0x50, 0x00, 12, FALSE, 1, { 0 } },
};

EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES **PeiServices);

static VOID PutPrefix (const CHAR8 *Label)
{
  DebugPutText (CONSUMER_PHASE " ");
  DebugPutText (Label);
  DebugPutText (": ");
}

/* One step: the call, then its result line. */
static VOID RunStep (EFI_PEI_SERVICES **PeiServices, EFI_PEI_SMBUS_PPI *Smbus, const CONSUMER_STEP *Step)
{
  UINT8 Buffer[CONSUMER_STEP_BUFFER_BYTES];
  UINTN Length = Step->Length == NO_BUFFER ? 1 : Step->Length;
  EFI_STATUS Status;
  ConsumerStepFill (Step, Buffer);
  Status = Smbus->Execute (PeiServices, Smbus, Step->Address, Step->Command, (EFI_SMBUS_OPERATION)Step->Operation,
                           Step->Pec, Step->Length == NO_LENGTH ? NULL : &Length,
                           Step->Length == NO_LENGTH || Step->Length == NO_BUFFER ? NULL : Buffer);
  PutPrefix (Step->Label);
  ConsumerStepResult (Step, Status, Step->Length != NO_LENGTH, Length, Buffer);
}

EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES **PeiServices)
{
  EFI_PEI_SMBUS_PPI *Smbus = NULL;
  EFI_STATUS Status;
  UINTN Index;
  UINT8 Byte = 0;

  /* Where the foundation runs this instance: in place, inside its firmware
     file in the volume, or loaded into memory. */
  PutPrefix ("runs");
  DebugPutText (RunsInItsFile (FileHandle, (UINTN)&_ModuleEntryPoint) ? "in place, in its firmware file\n"
                                                                       : "loaded into memory\n");

  Status = (*PeiServices)->LocatePpi (PeiServices, (EFI_GUID *)&EFI_PEI_SMBUS_PPI_GUID, 0, NULL, (VOID **)&Smbus);
  PutPrefix ("locate-smbus-ppi");
  DebugPutStatus (Status);
  DebugPutText ("\n");
  if (EFI_ERROR (Status)) {
    return Status;
  }

  /* The README's example reads 0x50:0x12, which the first instance writes
     before it and the second finds as the first left it. */
  if (CONSUMER_OFFSET == 0) {
    UINTN Length = 1;
    Byte = 0x5A;
    Status = Smbus->Execute (PeiServices, Smbus, 0x50, 0x12, EfiSmbusWriteByte, FALSE, &Length, &Byte);
    PutPrefix ("write-byte-50-12");
    DebugPutStatus (Status);
    DebugPutText ("\n");
    Byte = 0;
  }
  Status = ReadByteExample (PeiServices, &Byte);
  PutPrefix ("readme-example-50-12");
  DebugPutStatus (Status);
  DebugPutText (", ");
  DebugPutHex (Byte, 2);
  DebugPutText ("\n");

  for (Index = 0; Index < sizeof (Steps) / sizeof (Steps[0]); Index++) {
    RunStep (PeiServices, Smbus, &Steps[Index]);
  }

  /* The three members without address resolution. */
  {
    EFI_SMBUS_DEVICE_ADDRESS Address = 0;
    UINTN Length = 0;
    EFI_SMBUS_DEVICE_MAP *Map = NULL;
    PutPrefix ("arp-device");
    DebugPutStatus (Smbus->ArpDevice (PeiServices, Smbus, TRUE, NULL, &Address));
    DebugPutText ("\n");
    PutPrefix ("get-arp-map");
    DebugPutStatus (Smbus->GetArpMap (PeiServices, Smbus, &Length, &Map));
    DebugPutText ("\n");
    PutPrefix ("notify");
    DebugPutStatus (Smbus->Notify (PeiServices, Smbus, 0x50, 0, NULL));
    DebugPutText ("\n");
  }
  PutPrefix ("end");
  DebugPutText ("done\n");
  return EFI_SUCCESS;
}
