/* A consumer of the SMBus2 PPI, written in C against the public headers as a
   current platform's modules are: it locates only EFI_PEI_SMBUS2_PPI (which
   the SMBus2 adapter publishes over the SMBus module's PPI), checks its
   Identifier, and writes and reads the emulator's EEPROM at 0x53 (256
   bytes, zero at boot; none answers at 0x30), printing one line per result
   on the debug console. Built twice, like the SMBus PPI's consumer: once to
   run before permanent memory and once after it; CONSUMER_PHASE names the
   instance and CONSUMER_OFFSET moves its writes to a region of its own. Both
   instances read back the byte the first one wrote. */
#include "ConsumerStep.h"
#include "DebugPort.h"
#include "Smbus2Ppi.h"

#if !defined(CONSUMER_PHASE) || !defined(CONSUMER_OFFSET)
#error "CONSUMER_PHASE and CONSUMER_OFFSET name the instance"
#endif

/* The consumer's own GUID constants, from the header's values. */
const EFI_GUID EFI_PEI_SMBUS2_PPI_GUID = EFI_PEI_SMBUS2_PPI_GUID_VALUE;
static const EFI_GUID SmbusModuleFile = SMBUS_PEIM_FILE_GUID_VALUE;

#define EEPROM 0x53
#define NO_LENGTH 0xFF /* Length and Buffer NULL */
#define AT(Offset) ((UINT8)(CONSUMER_OFFSET + (Offset)))

static const CONSUMER_STEP Steps[] = {
  { "write-byte", EEPROM, AT (0x00), EfiSmbusWriteByte, FALSE, 1, { 0x3C } },
  { "read-byte", EEPROM, AT (0x00), EfiSmbusReadByte, FALSE, 1, { 0 } },
  { "read-byte-written-before-memory", EEPROM, 0x00, EfiSmbusReadByte, FALSE, 1, { 0 } },
  { "write-word", EEPROM, AT (0x10), EfiSmbusWriteWord, FALSE, 2, { 0x78, 0x56 } },
  { "read-word", EEPROM, AT (0x10), EfiSmbusReadWord, FALSE, 2, { 0 } },
  { "write-block", EEPROM, AT (0x20), EfiSmbusWriteBlock, FALSE, 4, { 0x11, 0x22, 0x33, 0x44 } },
  { "read-block", EEPROM, AT (0x20), EfiSmbusReadBlock, FALSE, 32, { 0 } },
  { "read-byte-absent", 0x30, 0x00, EfiSmbusReadByte, FALSE, 1, { 0 } },
  { "read-word-too-small", EEPROM, AT (0x10), EfiSmbusReadWord, FALSE, 1, { 0 } },
  { "quick-read-pec", EEPROM, 0x00, EfiSmbusQuickRead, TRUE, NO_LENGTH, { 0 } },
};

static VOID PutPrefix (const CHAR8 *Label)
{
  DebugPutText ("smbus2 " CONSUMER_PHASE " ");
  DebugPutText (Label);
  DebugPutText (": ");
}

/* A line of its own for a call that returns nothing but its status. */
static VOID PutStatusLine (const CHAR8 *Label, EFI_STATUS Status)
{
  PutPrefix (Label);
  DebugPutStatus (Status);
  DebugPutText ("\n");
}

static BOOLEAN SameGuid (const EFI_GUID *A, const EFI_GUID *B)
{
  const UINT8 *X = (const UINT8 *)A;
  const UINT8 *Y = (const UINT8 *)B;
  UINTN Index;
  for (Index = 0; Index < sizeof (EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

/* One step through the SMBus2 PPI: the call, then its result line. */
static VOID RunStep (const EFI_PEI_SMBUS2_PPI *Smbus2, const CONSUMER_STEP *Step)
{
  UINT8 Buffer[CONSUMER_STEP_BUFFER_BYTES];
  UINTN Length = Step->Length;
  BOOLEAN NoData = Step->Length == NO_LENGTH;
  EFI_STATUS Status;
  ConsumerStepFill (Step, Buffer);
  Status = Smbus2->Execute (Smbus2, Step->Address, Step->Command, (EFI_SMBUS_OPERATION)Step->Operation, Step->Pec,
                            NoData ? NULL : &Length, NoData ? NULL : Buffer);
  PutPrefix (Step->Label);
  ConsumerStepResult (Step, Status, !NoData, Length, Buffer);
}

EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES **PeiServices)
{
  EFI_PEI_SMBUS2_PPI *Smbus2 = NULL;
  EFI_STATUS Status;
  UINTN Index;

  /* Where this instance runs: inside its firmware file, or in memory the
     foundation loaded it into. */
  PutPrefix ("runs");
  DebugPutText (RunsInItsFile (FileHandle, (UINTN)&_ModuleEntryPoint) ? "in place\n" : "in memory\n");

  Status = (*PeiServices)->LocatePpi (PeiServices, (EFI_GUID *)&EFI_PEI_SMBUS2_PPI_GUID, 0, NULL, (VOID **)&Smbus2);
  PutStatusLine ("locate-smbus2-ppi", Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  PutPrefix ("identifier");
  DebugPutText (SameGuid (&Smbus2->Identifier, &SmbusModuleFile) ? "the SMBus module's file\n" : "another file\n");

  for (Index = 0; Index < sizeof (Steps) / sizeof (Steps[0]); Index++) {
    RunStep (Smbus2, &Steps[Index]);
  }

  /* The members without address resolution, as the SMBus module answers. */
  {
    EFI_SMBUS_DEVICE_ADDRESS Address = 0;
    UINTN Length = 0;
    EFI_SMBUS_DEVICE_MAP *Map = NULL;
    PutStatusLine ("arp-device", Smbus2->ArpDevice (Smbus2, TRUE, NULL, &Address));
    PutStatusLine ("get-arp-map", Smbus2->GetArpMap (Smbus2, &Length, &Map));
    PutStatusLine ("notify", Smbus2->Notify (Smbus2, EEPROM, 0, NULL));
  }
  PutPrefix ("end");
  DebugPutText ("done\n");
  return EFI_SUCCESS;
}
