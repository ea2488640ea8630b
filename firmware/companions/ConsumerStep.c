/* What the consumer modules' steps share: the buffer a call is given and the
   line its result prints. */
#include "ConsumerStep.h"

#include "DebugPort.h"

/* Prepares the buffer for a table row's call and prints what came back. Bytes beyond the row's
   data become zero, so earlier buffer contents cannot pass for bytes read. */
VOID ConsumerStepFill (const CONSUMER_STEP *Step, UINT8 *Buffer)
{
  UINTN Index;
  for (Index = 0; Index < CONSUMER_STEP_BUFFER_BYTES; Index++) {
    Buffer[Index] = Index < sizeof (Step->Data) ? Step->Data[Index] : 0;
  }
}

VOID ConsumerStepResult (const CONSUMER_STEP *Step, EFI_STATUS Status, BOOLEAN HasLength, UINTN Length,
                         const UINT8 *Buffer)
{
  UINTN Index;
  BOOLEAN Reads = Step->Operation == EfiSmbusReadByte || Step->Operation == EfiSmbusReadWord ||
                  Step->Operation == EfiSmbusReadBlock || Step->Operation == EfiSmbusReceiveByte;
  DebugPutStatus (Status);
  if (HasLength) {
    DebugPutText (", length ");
    /* Two digits show only the low byte: 0x120 prints as 20. */
    DebugPutHex ((UINT32)Length, 2);
  }
  /* A success with Length above 40 prints no bytes, which keeps the loop inside the buffer. */
  if (!EFI_ERROR (Status) && Reads && Length <= CONSUMER_STEP_BUFFER_BYTES) {
    DebugPutText (",");
    for (Index = 0; Index < Length; Index++) {
      DebugPutText (" ");
      DebugPutHex (Buffer[Index], 2);
    }
  }
  DebugPutText ("\n");
}
