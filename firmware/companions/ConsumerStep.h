/* The step tables of the two consumer modules (SMBus PPI and SMBus2 PPI):
   one Execute call a row, and the line each prints for its result. The
   call itself is each consumer's own, since the two PPIs take different
   arguments. */
#ifndef SMBUS_COMPANIONS_CONSUMER_STEP_H_
#define SMBUS_COMPANIONS_CONSUMER_STEP_H_

#include "SmbusPpi.h"

typedef struct {
  const CHAR8 *Label;
  UINT8 Address;
  UINT8 Command;
  UINT8 Operation;
  UINT8 Pec;
  UINT8 Length;  /* *Length on entry, or a marker of the consumer's (no length, no buffer) */
  UINT8 Data[4]; /* what a write sends */
} CONSUMER_STEP;

/* The buffer a step's call is given: large enough for a 32-byte block. */
#define CONSUMER_STEP_BUFFER_BYTES 40

/* Fills Buffer (CONSUMER_STEP_BUFFER_BYTES) with the step's data, zeros after
   it. */
VOID ConsumerStepFill (const CONSUMER_STEP *Step, UINT8 *Buffer);

/* After the line's prefix: the status, then ", length LL" when the call had
   a length, and the bytes read when the call succeeded and reads (a failed
   call's length is shown too: it says the size needed). Ends the line. */
VOID ConsumerStepResult (const CONSUMER_STEP *Step, EFI_STATUS Status, BOOLEAN HasLength, UINTN Length,
                         const UINT8 *Buffer);

#endif
