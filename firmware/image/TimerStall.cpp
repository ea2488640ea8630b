// Stall on channel 0 of the interval timer.
#include "TimerStall.h"

#include "Cpu.h"

namespace {

constexpr UINT16 Channel0Port = 0x40;
constexpr UINT16 CommandPort = 0x43;
// Channel 0, low byte then high byte, mode 2 (rate generator), binary.
constexpr UINT8 Channel0RateGenerator = 0x34;
// Channel 0, counter latch.
constexpr UINT8 Channel0Latch = 0x00;
constexpr UINT32 TimerHertz = 1193182;
// Stalls are converted in slices whose tick count cannot overflow 32 bits.
constexpr UINT32 SliceMicroseconds = 1000;

constinit EFI_PEI_SERVICES** Caller = 0;
constinit UINT32 Calls = 0;

UINT16 ReadCounter() {
  Cpu::Out8(CommandPort, Channel0Latch);
  UINT8 Low = Cpu::In8(Channel0Port);
  UINT8 High = Cpu::In8(Channel0Port);
  return (UINT16)(Low | (High << 8));
}

EFI_STATUS EFIAPI Stall(EFI_PEI_SERVICES** PeiServices, EFI_PEI_STALL_PPI*, UINTN Microseconds) {
  Caller = PeiServices;
  Calls++;
  UINT32 Needed = TimerStall::TicksFor(Microseconds);
  UINT32 Elapsed = 0;
  UINT16 Previous = ReadCounter();
  // The counter runs down and wraps every 65536 ticks (55 ms); reading it
  // continuously, each difference is below one wrap.
  while (Elapsed < Needed) {
    UINT16 Now = ReadCounter();
    Elapsed += (UINT16)(Previous - Now);
    Previous = Now;
  }
  return EFI_SUCCESS;
}

constinit EFI_PEI_STALL_PPI StallPpi = {TimerStall::ResolutionMicroseconds, Stall};

}  // namespace

namespace TimerStall {

VOID Initialize() {
  // A reload value of 0 stands for 65536.
  Cpu::Out8(CommandPort, Channel0RateGenerator);
  Cpu::Out8(Channel0Port, 0);
  Cpu::Out8(Channel0Port, 0);
}

EFI_PEI_STALL_PPI* Ppi() { return &StallPpi; }
EFI_PEI_SERVICES** LastCaller() { return Caller; }
UINT32 CallCount() { return Calls; }

VOID ResetCallerRecord() {
  Caller = 0;
  Calls = 0;
}

UINT32 TicksFor(UINTN Microseconds) {
  // Saturates instead of wrapping: a stall of more than an hour is as long
  // as the counter can express.
  constexpr UINT32 MostTicks = 0xF0000000u;
  UINT32 Ticks = 0;
  while (Microseconds > 0 && Ticks < MostTicks) {
    UINT32 Slice = Microseconds < SliceMicroseconds ? (UINT32)Microseconds : SliceMicroseconds;
    Ticks += (Slice * TimerHertz + 999999) / 1000000;
    Microseconds -= Slice;
  }
  return Ticks;
}

}  // namespace TimerStall
