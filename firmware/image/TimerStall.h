// The Stall PPI of the test image, timed by the machine's programmable
// interval timer. Channel 0 is set to count down from 65536 at 1.193182 MHz
// and is read with a latch command; a stall adds up the counts that have
// gone by until they cover the time asked for. Interrupts stay off, so the
// counter is only ever read, never serviced.
#ifndef SMBUS_FIRMWARE_IMAGE_TIMER_STALL_H_
#define SMBUS_FIRMWARE_IMAGE_TIMER_STALL_H_

#include "PeiServices.h"

namespace TimerStall {

// The granularity the PPI reports: the module stalls for exactly this many
// microseconds between two status reads, so its one-second wait makes at
// most 1,000,000 / Resolution polls.
constexpr UINTN ResolutionMicroseconds = 10;

// Programs the timer channel the PPI reads.
VOID Initialize();

EFI_PEI_STALL_PPI* Ppi();

// The services pointer of the latest Stall call (0 if none since the last
// ResetCallerRecord) and the number of calls.
EFI_PEI_SERVICES** LastCaller();
UINT32 CallCount();
VOID ResetCallerRecord();

// Counter ticks that elapse in Microseconds, rounded up (for the figures
// the image reports).
UINT32 TicksFor(UINTN Microseconds);

}  // namespace TimerStall

#endif  // SMBUS_FIRMWARE_IMAGE_TIMER_STALL_H_
