// The transaction engine behind the SMBus PPI's Execute member, and the PPI's
// four member entries.
//
// One call runs one SMBus transaction as a loop of attempts. Each attempt
// passes the ready check, sets the operation up (address, command, protocol,
// the caller's length and data), starts the controller, streams the rest of a
// block write byte by byte, and waits for completion. A bus error at
// completion (an arbitration loss or a collision on the wire) makes the call
// retry, up to twenty attempts, after which the platform is reset; a device
// error or a timeout ends the call at once. A successful attempt's results are
// read into the caller's buffer, and every call that passed the ready check
// leaves the controller with its status cleared. A transaction of its own
// that a call gives up on while the controller may still be running it is
// stopped with the kill bit first, so one stuck device or one confused
// controller does not hold the bus for every later caller.
//
// The engine is a short loop over named steps, each a static function that
// the compiler inlines; the fixed register sequences (the two starts, the
// clean-ups) are tables of (register, value) steps walked by one loop, which
// keeps the image that runs from flash small.
//
// Module code: every state lives on the stack, and buffer bytes move one
// register access at a time.
#include "SmbusTransaction.h"

#include "HostRegisters.h"
#include "PeiServicesLib.h"
#include "PortIo.h"
#include "RegisterWindow.h"

using namespace SmbusHc;

namespace {

// Attempts a call may make before bus errors have been seen, and after.
constexpr UINT32 AttemptsWithoutBusError = 3;
constexpr UINT32 AttemptsAfterBusError = 20;

// The controller's block buffer holds at most this many bytes, as the SMBus
// block protocols allow.
constexpr UINTN MaxBlockLength = 32;

// What an operation's row says about it.
enum : UINT8 {
  Write = 0x01,        // HostAddress bit 0 clear
  Quick = 0x02,        // no data: refuses PEC
  CommandOut = 0x04,   // the set-up takes the command byte from Buffer[0]
  DataOut = 0x08,      // the set-up writes Buffer[1] to HostData1 (two-byte rows), Buffer[0] to HostData0
  DataIn = 0x10,       // the results read HostData1 (two-byte rows) into Buffer[1], HostData0 into Buffer[0]
  Block = 0x20,        // 1 to 32 bytes through HostBlockData
  Unsupported = 0x40,  // refused with EFI_UNSUPPORTED
  Invalid = 0x80,      // not an operation: refused with EFI_INVALID_PARAMETER
};

// The operations, by EFI_SMBUS_OPERATION value: protocol code, the bytes the
// caller's buffer must hold (0: no length rule), and the row's flags. Values
// above the last operation share the final row.
struct OPERATION_ROW {
  UINT8 Protocol;
  UINT8 DataLength;
  UINT8 Flags;
};

constexpr OPERATION_ROW Operations[] = {
    {ProtocolQuick, 0, Quick},                     // EfiSmbusQuickRead
    {ProtocolQuick, 0, Quick | Write},             // EfiSmbusQuickWrite
    {ProtocolByte, 1, DataIn},                     // EfiSmbusReceiveByte
    {ProtocolByte, 1, CommandOut | Write},         // EfiSmbusSendByte
    {ProtocolByteData, 1, DataIn},                 // EfiSmbusReadByte
    {ProtocolByteData, 1, DataOut | Write},        // EfiSmbusWriteByte
    {ProtocolWordData, 2, DataIn},                 // EfiSmbusReadWord
    {ProtocolWordData, 2, DataOut | Write},        // EfiSmbusWriteWord
    {ProtocolBlock, 0, Block},                     // EfiSmbusReadBlock
    {ProtocolBlock, 0, Block | Write},             // EfiSmbusWriteBlock
    {ProtocolProcessCall, 2, DataOut | DataIn},    // EfiSmbusProcessCall
    {ProtocolQuick, 0, Unsupported},               // EfiSmbusBWBRProcessCall
    {ProtocolQuick, 0, Invalid},                   // 12 and above
};
constexpr UINT32 NotAnOperation = EfiSmbusBWBRProcessCall + 1;
static_assert(sizeof(Operations) / sizeof(Operations[0]) == NotAnOperation + 1, "one row per operation");

// The set-up tells a row's refusal by its first kind among Invalid,
// Unsupported, Quick and Block; every other row moves data and has a length
// rule.
constexpr BOOLEAN EveryOtherRowHasALength() {
  for (const OPERATION_ROW& Row : Operations) {
    if ((Row.Flags & (Invalid | Unsupported | Quick | Block)) == 0 && Row.DataLength == 0) {
      return FALSE;
    }
  }
  return TRUE;
}
static_assert(EveryOtherRowHasALength(), "a data row without a length rule");

// The values a register sequence writes, by index: the first few are fixed,
// the others are the attempt's.
enum : UINT8 {
  VByteDone,     // 0x80 to HostStatus
  VClearAll,     // 0xFF to HostStatus
  VBusError,     // 0x08 to HostStatus
  VCrcError,     // 0x01 to AuxStatus
  VAux,          // AuxControl for the transaction
  VAddress,      // HostAddress
  VCommand,      // HostCommand
  VCount,        // HostData0 of a block write
  VFirstByte,    // Buffer[0] of a block write
  VControl,      // Start plus the protocol code
  VAuxCleanUp,   // AuxControl with PEC off
  ValueCount,
  VRead = 0x0F,  // not a write: the register is read and the value dropped
};

// One step of a register sequence: the register in the high nibble, the
// value's index (or VRead) in the low one.
constexpr UINT8 Step(UINT8 Register, UINT8 Value) { return (UINT8)(Register << 4 | Value); }
static_assert(AuxControl < 16 && ValueCount <= VRead, "a step holds its register and value in one byte each nibble");

// The fixed register sequences, one after the other in one table; each is
// named by where it starts and how many steps it has.
constexpr UINT8 Steps[] = {
    // Every start but a block write's. HostControl is read first and the
    // value dropped: reading it resets the controller's index into its block
    // buffer, so nothing a previous transaction left there shifts what this
    // one moves.
    Step(HostControl, VRead), Step(HostStatus, VByteDone), Step(AuxControl, VAux), Step(HostAddress, VAddress),
    Step(HostCommand, VCommand), Step(HostControl, VControl),
    // A block write's start: clear ByteDone, then address, command, count,
    // PEC and the first byte, then the start. The count goes to HostData0 a
    // second time (the set-up wrote it already): this sequence programs every
    // register the controller takes a block write from, after the status
    // write, and both writes stay so that the access sequence is the one
    // platforms validated.
    Step(HostStatus, VByteDone), Step(HostAddress, VAddress), Step(HostCommand, VCommand), Step(HostData0, VCount),
    Step(AuxControl, VAux), Step(HostBlockData, VFirstByte), Step(HostControl, VControl),
    // A bus error at completion: clear it, then every status bit and the PEC
    // flag, so the next attempt starts from a clean controller.
    Step(HostStatus, VBusError), Step(HostStatus, VClearAll), Step(AuxStatus, VCrcError),
    // The clean-up of every call that passed the ready check. A block read's
    // BlockBuffer bit stays set in AuxControl; PEC is switched off.
    Step(AuxControl, VAuxCleanUp), Step(HostStatus, VClearAll), Step(AuxStatus, VCrcError),
};
// A sequence: its first step in Steps and its number of steps.
struct SEQUENCE {
  UINT8 First;
  UINT8 Count;
};
constexpr SEQUENCE StartSteps = {0, 6};
constexpr SEQUENCE BlockWriteStartSteps = {6, 7};
constexpr SEQUENCE BusErrorSteps = {13, 3};
constexpr SEQUENCE CleanUpSteps = {16, 3};
static_assert(CleanUpSteps.First + CleanUpSteps.Count == sizeof(Steps), "every step belongs to a sequence");

// The state of one call, on the stack.
struct TRANSACTION {
  SMBUS_HOST_INSTANCE* Instance;
  // The record's IoBase, read once per call.
  UINT32 IoBase;
  const OPERATION_ROW* Row;
  UINTN* Length;
  UINT8* Data;
  EFI_STATUS Status;
  UINT32 AttemptLimit;
  UINT32 Attempts;
  // The last wait left this call's own transaction possibly still running.
  BOOLEAN Running;
  UINT8 HostStatusValue;
  BOOLEAN PecCheck;
  UINT8 Values[ValueCount];
};

// The window's registers, through the call's copy of IoBase: an 8-bit port
// access at the low 16 bits of IoBase + Offset, as ReadHostRegister and
// WriteHostRegister make.
inline UINT8 In(TRANSACTION* T, UINT8 Offset) { return IoRead8((UINT16)(T->IoBase + Offset)); }
inline VOID Out(TRANSACTION* T, UINT8 Offset, UINT8 Value) { IoWrite8((UINT16)(T->IoBase + Offset), Value); }

__attribute__((noinline)) VOID RunSteps(TRANSACTION* T, UINT32 First, UINT32 Count) {
  for (UINT32 Index = First; Index < First + Count; Index++) {
    UINT8 Register = (UINT8)(Steps[Index] >> 4);
    UINT8 Value = (UINT8)(Steps[Index] & 0x0F);
    if (Value == VRead) {
      In(T, Register);
    } else {
      Out(T, Register, T->Values[Value]);
    }
  }
}

inline VOID Run(TRANSACTION* T, SEQUENCE Sequence) { RunSteps(T, Sequence.First, Sequence.Count); }

// A device error carries a PEC mismatch when the controller flagged it in
// AuxStatus.
EFI_STATUS DeviceErrorStatus(SMBUS_HOST_INSTANCE* Instance) {
  return (ReadHostRegister(Instance, AuxStatus) & CrcError) != 0 ? EFI_CRC_ERROR : EFI_DEVICE_ERROR;
}

// Waits for the controller and examines what ended the wait: EFI_TIMEOUT
// when it ran out, EFI_CRC_ERROR or EFI_DEVICE_ERROR for a device error,
// else EFI_SUCCESS with the status in HostStatusValue. It also notes whether
// the transaction may still be running: it is over when the status shows a
// bus error (the controller lost the bus and gave the transaction up), or
// Done or DeviceError with HostBusy clear. Anything else (a device error
// while HostBusy is still set, ByteDone alone: the controller asking for
// another byte, or a wait that ran out) means the controller may still be
// running it.
__attribute__((noinline)) EFI_STATUS Wait(TRANSACTION* T) {
  BOOLEAN Ended = WaitForHostStatus(T->Instance, &T->HostStatusValue);
  UINT8 Seen = T->HostStatusValue;
  T->Running = !Ended || ((Seen & BusError) == 0 && ((Seen & HostBusy) != 0 || (Seen & (Done | DeviceError)) == 0));
  if (!Ended) {
    return EFI_TIMEOUT;
  }
  if ((Seen & DeviceError) != 0) {
    return DeviceErrorStatus(T->Instance);
  }
  return EFI_SUCCESS;
}

// Stops this call's own transaction: the kill bit ends it, the controller
// answers with HostBusy clear and Failed set (waited for, bounded as every
// wait is), and the bit is cleared again, since while it stays set the
// controller starts nothing. The 0xFF written to HostStatus afterwards
// clears Failed.
VOID StopTransaction(TRANSACTION* T) {
  UINT8 HostStatusValue = 0;
  Out(T, HostControl, Kill);
  WaitForHostStatusBits(T->Instance, &HostStatusValue, HostBusy | Failed, Failed);
  Out(T, HostControl, 0);
}

// Parameters: every operation but the quick ones moves data.
inline BOOLEAN ParametersPresent(EFI_SMBUS_OPERATION Operation, const UINTN* Length, const VOID* Buffer) {
  return Operation == EfiSmbusQuickRead || Operation == EfiSmbusQuickWrite || (Length != 0 && Buffer != 0);
}

// A free controller may still show Done or an error from a transaction that
// finished after its call gave up on it, or from another agent that did not
// clear its status. Such a bit would end this attempt's first wait at once
// and have it read results the device has not sent: clear exactly the bits
// found (InUse, now held by this call, is not written).
inline VOID ClearLeftoverStatus(TRANSACTION* T) {
  UINT8 Leftover = (UINT8)(T->HostStatusValue & WaitStatusMask);
  if (Leftover != 0) {
    Out(T, HostStatus, Leftover);
  }
}

// Set-up, by the operation's row: address and command, the refusals and the
// length rule (before any byte of the caller's buffer is read), then the
// set-up's register writes. Returns FALSE when the call is refused.
inline BOOLEAN SetUp(TRANSACTION* T, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command) {
  const OPERATION_ROW* Row = T->Row;
  UINT8 Flags = Row->Flags;
  UINT8* Data = T->Data;
  UINT8* Values = T->Values;
  // Length is read only for the rows that use it: a quick operation's may
  // be NULL.
  UINTN* Length = T->Length;
  // Only the low 7 address bits and the low 8 command bits reach the
  // controller; bit 0 of the address byte is the read bit, clear for writes.
  Values[VAddress] = (UINT8)(SlaveAddress << 1 | ((Flags & Write) != 0 ? 0 : AddressRead));
  Values[VCommand] = (UINT8)Command;
  Values[VAuxCleanUp] = 0;
  // The refusals, each the low byte of its EFI_STATUS; a row has one kind.
  // Byte, word and process-call operations report the size they move,
  // whether or not the caller's buffer was big enough.
  UINT8 Refusal = 0;
  UINT8 DataLength = Row->DataLength;
  if ((Flags & Invalid) != 0) {
    Refusal = (UINT8)EFI_INVALID_PARAMETER;
  } else if ((Flags & Unsupported) != 0) {
    Refusal = (UINT8)EFI_UNSUPPORTED;
  } else if ((Flags & Quick) != 0) {
    // A quick command carries no byte a PEC could cover.
    if (T->PecCheck) {
      Refusal = (UINT8)EFI_UNSUPPORTED;
    }
  } else if ((Flags & Block) != 0) {
    if (*Length < 1 || *Length > MaxBlockLength) {
      Refusal = (UINT8)EFI_INVALID_PARAMETER;
    }
  } else {
    if (*Length < DataLength) {
      Refusal = (UINT8)EFI_BUFFER_TOO_SMALL;
    }
    *Length = DataLength;
  }
  if (Refusal != 0) {
    T->Status = EFI_ERROR_BIT | Refusal;
    return FALSE;
  }
  // The set-up writes, now that the buffer is known to hold the bytes. A
  // send byte's one byte goes out in the command slot.
  if ((Flags & CommandOut) != 0) {
    Values[VCommand] = Data[0];
  }
  // Buffer[1] to HostData1 first for two-byte rows, then Buffer[0].
  if ((Flags & DataOut) != 0) {
    if (DataLength == 2) {
      Out(T, HostData1, Data[1]);
    }
    Out(T, HostData0, Data[0]);
  }
  UINT8 AuxValue = 0;
  if ((Flags & Block) != 0) {
    if ((Flags & Write) != 0) {
      Values[VCount] = (UINT8)*Length;
      Values[VFirstByte] = Data[0];
      Out(T, HostData0, Values[VCount]);
    } else {
      // The block read's bytes collect in the controller's block buffer:
      // reading HostControl resets the buffer's index before the start.
      AuxValue = BlockBuffer;
      In(T, HostControl);
    }
  }
  Values[VAuxCleanUp] = AuxValue;
  // PEC: the controller appends (or checks) the packet error code.
  if (T->PecCheck) {
    AuxValue |= AppendPec;
  }
  Values[VAux] = AuxValue;
  Values[VControl] = (UINT8)(Start + Row->Protocol);
  return TRUE;
}

inline BOOLEAN IsBlockWrite(const OPERATION_ROW* Row) { return (Row->Flags & (Block | Write)) == (Block | Write); }

// Sends bytes 1 to BlockCount-1 of a block write; byte 0 went out with the
// start. The controller raises ByteDone each time it wants the next byte. The
// status is EFI_SUCCESS or the error that ended or marred the stream: a bus
// error skips that byte and goes on, a timeout or device error ends it, and
// the completion wait that follows decides what the attempt made of it.
inline VOID StreamBlock(TRANSACTION* T) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT8 Index = 1; Index < T->Values[VCount]; Index++) {
    EFI_STATUS Seen = Wait(T);
    if (Seen != EFI_SUCCESS) {
      Status = Seen;
      break;
    }
    if ((T->HostStatusValue & BusError) != 0) {
      Status = EFI_DEVICE_ERROR;
      Out(T, HostStatus, BusError);
      continue;
    }
    Out(T, HostBlockData, T->Data[Index]);
    Out(T, HostStatus, ByteDone);
  }
  T->Status = Status;
}

// Start: a block write hands over its count and first byte before the start
// and streams the rest as the controller asks for it.
inline VOID StartTransaction(TRANSACTION* T) {
  if (IsBlockWrite(T->Row)) {
    Run(T, BlockWriteStartSteps);
    StreamBlock(T);
  } else {
    Run(T, StartSteps);
  }
}

// Completion: a timeout or a device error ends the call uncounted; a bus
// error allows more attempts and clears the controller for the next one.
// Returns FALSE when the call ends here. *StatusCleared tells whether the
// status was cleared already.
inline BOOLEAN Completion(TRANSACTION* T, BOOLEAN* StatusCleared) {
  EFI_STATUS Seen = Wait(T);
  if (Seen != EFI_SUCCESS) {
    T->Status = Seen;
    return FALSE;
  }
  *StatusCleared = FALSE;
  if ((T->HostStatusValue & BusError) != 0) {
    T->AttemptLimit = AttemptsAfterBusError;
    T->Status = EFI_DEVICE_ERROR;
    Run(T, BusErrorSteps);
    *StatusCleared = TRUE;
  }
  // Otherwise the status is EFI_SUCCESS or the error the stream left.
  T->Attempts++;
  return TRUE;
}

// Results of a successful attempt.
inline VOID Results(TRANSACTION* T) {
  UINT8 Flags = T->Row->Flags;
  UINT8* Data = T->Data;
  T->Running = FALSE;
  if (IsBlockWrite(T->Row)) {
    // Clear the last ByteDone and wait for the controller to finish with the
    // block. Only Done says the block went out whole: a controller that asks
    // for yet another byte (ByteDone alone) has not finished it, and a device
    // that refuses the last byte shows DeviceError here.
    Out(T, HostStatus, ByteDone);
    EFI_STATUS Seen = Wait(T);
    if (Seen != EFI_SUCCESS) {
      T->Status = Seen;
    } else if ((T->HostStatusValue & (BusError | Done)) != Done) {
      T->Status = EFI_DEVICE_ERROR;
    }
  } else if ((Flags & Block) != 0) {
    UINT8 Count = In(T, HostData0);
    if (*T->Length < Count) {
      T->Status = EFI_BUFFER_TOO_SMALL;
    } else {
      for (UINT8 Index = 0; Index < Count; Index++) {
        Data[Index] = In(T, HostBlockData);
      }
    }
    *T->Length = Count;
  } else if ((Flags & DataIn) != 0) {
    // HostData1 into Buffer[1] first for two-byte rows, then HostData0.
    if (T->Row->DataLength == 2) {
      Data[1] = In(T, HostData1);
    }
    Data[0] = In(T, HostData0);
  }
}

// Error exit with the attempts used up. Only bus errors at completion raise
// the limit to twenty, and only this exit can have counted twenty attempts: a
// bus that keeps failing resets the platform.
inline VOID ErrorExit(TRANSACTION* T) {
  if (T->Attempts >= AttemptsAfterBusError) {
    PeiResetSystem(T->Instance->PeiServices);
  }
}

// Another attempt follows an error the stream left while the completion was
// clean. The controller still shows Done (and holds InUse, where that bit is
// a semaphore claimed by the ready check's read): clear them, or the next
// attempt's waits end at once on the stale bit and its ready check refuses a
// controller this call itself holds. A controller still busy with the block
// is stopped first, or the next ready check would find it busy. (A bus error
// at completion has ended the transaction and cleared the status.)
inline VOID PrepareRetry(TRANSACTION* T, BOOLEAN StatusCleared) {
  if (T->Running) {
    StopTransaction(T);
  }
  if (!StatusCleared) {
    Out(T, HostStatus, ClearAllStatus);
  }
}

// Clean-up on every path past the ready check; a failing call does not leave
// its own transaction running.
inline VOID CleanUp(TRANSACTION* T) {
  if (T->Running && EFI_ERROR(T->Status)) {
    StopTransaction(T);
  }
  Run(T, CleanUpSteps);
}

}  // namespace

EFI_STATUS ExecuteTransaction(SMBUS_HOST_INSTANCE* Instance, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                              EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                              UINTN* Length, VOID* Buffer) {
  if (!ParametersPresent(Operation, Length, Buffer)) {
    return EFI_INVALID_PARAMETER;
  }
  TRANSACTION T;
  T.Instance = Instance;
  T.IoBase = Instance->IoBase;
  T.Row = &Operations[(UINT32)Operation < NotAnOperation ? (UINT32)Operation : NotAnOperation];
  T.Length = Length;
  T.Data = (UINT8*)Buffer;
  T.Status = EFI_DEVICE_ERROR;
  T.AttemptLimit = AttemptsWithoutBusError;
  T.Attempts = 0;
  T.Running = FALSE;
  T.HostStatusValue = 0;
  T.PecCheck = PecCheck;
  T.Values[VByteDone] = ByteDone;
  T.Values[VClearAll] = ClearAllStatus;
  T.Values[VBusError] = BusError;
  T.Values[VCrcError] = CrcError;

  for (;;) {
    // Ready check; a refusal leaves the controller to its owner.
    T.Status = CheckHostReady(Instance, &T.HostStatusValue);
    if (EFI_ERROR(T.Status)) {
      return T.Status;
    }
    ClearLeftoverStatus(&T);
    if (!SetUp(&T, SlaveAddress, Command)) {
      break;
    }
    StartTransaction(&T);
    BOOLEAN StatusCleared = FALSE;
    if (!Completion(&T, &StatusCleared)) {
      break;
    }
    if (!EFI_ERROR(T.Status)) {
      Results(&T);
      break;
    }
    if (T.Attempts >= T.AttemptLimit) {
      ErrorExit(&T);
      break;
    }
    PrepareRetry(&T, StatusCleared);
  }
  CleanUp(&T);
  return T.Status;
}

EFI_STATUS EFIAPI SmbusPpiExecute(EFI_PEI_SERVICES** /*PeiServices*/, EFI_PEI_SMBUS_PPI* This,
                                  EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                                  EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN* Length, VOID* Buffer) {
  return ExecuteTransaction(SmbusInstanceFromPpi(This), SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
}

EFI_STATUS SmbusPpiUnsupported(VOID) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI SmbusPpiArpDevice(EFI_PEI_SERVICES** /*PeiServices*/, EFI_PEI_SMBUS_PPI* /*This*/,
                                    BOOLEAN /*ArpAll*/, EFI_SMBUS_UDID* /*SmbusUdid*/,
                                    EFI_SMBUS_DEVICE_ADDRESS* /*SlaveAddress*/) {
  return SmbusPpiUnsupported();
}

EFI_STATUS EFIAPI SmbusPpiGetArpMap(EFI_PEI_SERVICES** /*PeiServices*/, EFI_PEI_SMBUS_PPI* /*This*/,
                                    UINTN* /*Length*/, EFI_SMBUS_DEVICE_MAP** /*SmbusDeviceMap*/) {
  return SmbusPpiUnsupported();
}

EFI_STATUS EFIAPI SmbusPpiNotify(EFI_PEI_SERVICES** /*PeiServices*/, EFI_PEI_SMBUS_PPI* /*This*/,
                                 EFI_SMBUS_DEVICE_ADDRESS /*SlaveAddress*/, UINTN /*Data*/,
                                 EFI_PEI_SMBUS_NOTIFY_FUNCTION /*NotifyFunction*/) {
  return SmbusPpiUnsupported();
}
