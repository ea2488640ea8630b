// The transaction engine behind the SMBus PPI's Execute member, and the PPI's
// four member entries.
//
// One call runs one SMBus transaction as a loop of attempts. Each attempt
// passes the ready check, sets the operation up (the refusals and the
// caller's length), starts the controller, streams the rest of a block write
// byte by byte, and waits for completion. A bus error at completion (an
// arbitration loss or a collision on the wire) makes the call retry, up to
// twenty attempts, after which the platform is reset; a device error or a
// timeout ends the call at once. A successful attempt's results are read
// into the caller's buffer, and every call that passed the ready check
// leaves the controller with its status cleared. A transaction of its own
// that a call gives up on while the controller may still be running it is
// stopped with the kill bit first, so one stuck device or one confused
// controller does not hold the bus for every later caller.
//
// Module code: every state lives on the stack, and buffer bytes move one
// register access at a time.
#include "controller/SmbusTransaction.h"

#include "controller/HostRegisters.h"
#include "controller/RegisterWindow.h"
#include "platform/PeiServicesLib.h"
#include "platform/PortIo.h"

using namespace SmbusHc;

namespace {

// Attempts a call may make before bus errors have been seen, and after.
constexpr UINT32 AttemptsWithoutBusError = 3;
constexpr UINT32 AttemptsAfterBusError = 20;

// The controller's block buffer holds at most this many bytes, as the SMBus
// block protocols allow.
constexpr UINTN MaxBlockLength = 32;

// What the controller is told for each operation: the protocol code that
// HostControl starts, whether HostAddress carries the read bit, and how many
// bytes the caller's buffer must hold (0: no such rule; the block operations
// take their length from the caller). The block-write-block-read process
// call and values above it have no row: they are refused.
struct OPERATION_ROW {
  UINT8 Protocol;
  BOOLEAN Read;
  UINT8 DataLength;
};

constexpr OPERATION_ROW Operations[] = {
    {ProtocolQuick, TRUE, 0},         // EfiSmbusQuickRead
    {ProtocolQuick, FALSE, 0},        // EfiSmbusQuickWrite
    {ProtocolByte, TRUE, 1},          // EfiSmbusReceiveByte
    {ProtocolByte, FALSE, 1},         // EfiSmbusSendByte
    {ProtocolByteData, TRUE, 1},      // EfiSmbusReadByte
    {ProtocolByteData, FALSE, 1},     // EfiSmbusWriteByte
    {ProtocolWordData, TRUE, 2},      // EfiSmbusReadWord
    {ProtocolWordData, FALSE, 2},     // EfiSmbusWriteWord
    {ProtocolBlock, TRUE, 0},         // EfiSmbusReadBlock
    {ProtocolBlock, FALSE, 0},        // EfiSmbusWriteBlock
    {ProtocolProcessCall, TRUE, 2},   // EfiSmbusProcessCall
};
static_assert(sizeof(Operations) / sizeof(Operations[0]) == EfiSmbusBWBRProcessCall,
              "one row per operation up to the block-write-block-read process call");

// The state of one call, on the stack.
struct TRANSACTION {
  SMBUS_HOST_INSTANCE* Instance;
  // The record's IoBase, read once per call.
  UINT32 IoBase;
  EFI_SMBUS_DEVICE_ADDRESS SlaveAddress;
  EFI_SMBUS_OPERATION Operation;
  BOOLEAN PecCheck;
  const OPERATION_ROW* Row;
  UINT8 AddressByte;
  UINT8 CommandByte;
  // AuxControl during the transaction (AppendPec, and BlockBuffer for a block
  // read), and at the clean-up (BlockBuffer stays, PEC is switched off).
  UINT8 AuxValue;
  UINT8 AuxCleanUp;
  // The bytes of a block write.
  UINT8 BlockCount;
  UINTN* Length;
  UINT8* Buffer;
  // The call's status so far.
  EFI_STATUS Status;
  UINT32 AttemptLimit;
  UINT32 Attempts;
  // HostStatus as the last ready check or wait read it.
  UINT8 HostStatusValue;
  // The last wait left this call's own transaction possibly still running.
  BOOLEAN Running;
};

// The window's registers, through the call's copy of IoBase: an 8-bit port
// access at the low 16 bits of IoBase + Offset, as ReadHostRegister and
// WriteHostRegister make.
UINT8 In(const TRANSACTION* T, UINT8 Offset) { return IoRead8((UINT16)(T->IoBase + Offset)); }
VOID Out(const TRANSACTION* T, UINT8 Offset, UINT8 Value) { IoWrite8((UINT16)(T->IoBase + Offset), Value); }

// Whether a transaction may still be running after a wait that a status
// ended: it is over when the status shows a bus error (the controller lost
// the bus and gave the transaction up), or Done or DeviceError with HostBusy
// clear. Anything else (a device error while HostBusy is still set, ByteDone
// alone: the controller asking for another byte) means the controller may
// still be running it.
BOOLEAN TransactionMayStillRun(UINT8 Status) {
  if ((Status & BusError) != 0) {
    return FALSE;
  }
  return (Status & HostBusy) != 0 || (Status & (Done | DeviceError)) == 0;
}

// Waits for the controller and examines what ended the wait. Returns TRUE
// when a status ended it without a device error, the status in
// HostStatusValue. Otherwise the call's status becomes EFI_TIMEOUT when it
// ran out (the transaction may then still be running), EFI_CRC_ERROR or
// EFI_DEVICE_ERROR for a device error (a PEC mismatch when the controller
// flagged one in AuxStatus).
BOOLEAN Wait(TRANSACTION* T) {
  if (!WaitForHostStatus(T->Instance, &T->HostStatusValue)) {
    T->Running = TRUE;
    T->Status = EFI_TIMEOUT;
    return FALSE;
  }
  T->Running = TransactionMayStillRun(T->HostStatusValue);
  if ((T->HostStatusValue & DeviceError) == 0) {
    return TRUE;
  }
  if ((In(T, AuxStatus) & CrcError) != 0) {
    T->Status = EFI_CRC_ERROR;
  } else {
    T->Status = EFI_DEVICE_ERROR;
  }
  return FALSE;
}

// Stops this call's own transaction: the kill bit ends it, the controller
// answers with HostBusy clear and Failed set (waited for, bounded as every
// wait is), and the bit is cleared again, since while it stays set the
// controller starts nothing. The 0xFF written to HostStatus afterwards
// clears Failed. The wait's reads go to HostStatusValue.
VOID StopTransaction(TRANSACTION* T) {
  Out(T, HostControl, Kill);
  WaitForTransactionStopped(T->Instance, &T->HostStatusValue);
  Out(T, HostControl, 0);
}

// A failing call does not leave its own transaction running, whether it
// ends or makes another attempt.
VOID StopIfAbandoned(TRANSACTION* T) {
  if (T->Running && EFI_ERROR(T->Status)) {
    StopTransaction(T);
  }
}

// A free controller may still show Done or an error from a transaction that
// finished after its call gave up on it, or from another agent that did not
// clear its status. Such a bit would end this attempt's first wait at once
// and have it read results the device has not sent: clear exactly the bits
// found (InUse, now held by this call, is not written).
VOID ClearLeftoverStatus(TRANSACTION* T) {
  UINT8 Leftover = (UINT8)(T->HostStatusValue & WaitStatusMask);
  if (Leftover != 0) {
    Out(T, HostStatus, Leftover);
  }
}

// Set-up: the refusals and the length rule, decided before any byte of the
// caller's buffer is read, then the address byte and the AuxControl values.
// Byte, word and process-call operations report the size they move, whether
// or not the caller's buffer was big enough.
EFI_STATUS SetUp(TRANSACTION* T) {
  if (T->Operation > EfiSmbusBWBRProcessCall) {
    return EFI_INVALID_PARAMETER;
  }
  if (T->Operation == EfiSmbusBWBRProcessCall) {
    return EFI_UNSUPPORTED;
  }
  T->Row = &Operations[T->Operation];
  BOOLEAN IsBlock = T->Operation == EfiSmbusReadBlock || T->Operation == EfiSmbusWriteBlock;
  if (IsBlock) {
    // A refused block write sends no count.
    T->BlockCount = (UINT8)*T->Length;
    if (*T->Length < 1 || *T->Length > MaxBlockLength) {
      return EFI_INVALID_PARAMETER;
    }
  } else if (T->Row->DataLength == 0) {
    // A quick command carries no byte a PEC could cover.
    if (T->PecCheck) {
      return EFI_UNSUPPORTED;
    }
  } else {
    BOOLEAN Fits = *T->Length >= T->Row->DataLength;
    *T->Length = T->Row->DataLength;
    if (!Fits) {
      return EFI_BUFFER_TOO_SMALL;
    }
  }
  // Only the low 7 address bits reach the controller; bit 0 of the address
  // byte is the read bit, clear for writes.
  T->AddressByte = (UINT8)(T->SlaveAddress << 1);
  if (T->Row->Read) {
    T->AddressByte |= AddressRead;
  }
  // PEC: the controller appends (or checks) the packet error code. A block
  // read's bytes collect in the controller's block buffer; that bit stays
  // set at the clean-up.
  T->AuxValue = T->PecCheck ? AppendPec : 0;
  if (T->Operation == EfiSmbusReadBlock) {
    T->AuxValue |= BlockBuffer;
    T->AuxCleanUp = BlockBuffer;
  }
  return EFI_SUCCESS;
}

// The start of every transaction but a block write. HostControl is read
// first and the value dropped: reading it resets the controller's index into
// its block buffer, so nothing a previous transaction left there shifts what
// this one moves. Then ByteDone is cleared, PEC set or not, the address and
// the command (for a send byte, the caller's byte) given, and the protocol
// started.
VOID StartTransaction(TRANSACTION* T, UINT8 CommandByte) {
  In(T, HostControl);
  Out(T, HostStatus, ByteDone);
  Out(T, AuxControl, T->AuxValue);
  Out(T, HostAddress, T->AddressByte);
  Out(T, HostCommand, CommandByte);
  Out(T, HostControl, (UINT8)(Start | T->Row->Protocol));
}

// A block write: the count to HostData0, then clear ByteDone, address,
// command, count, PEC and the first byte, then the start. The count goes to
// HostData0 a second time: the start programs every register the controller
// takes a block write from, after the status write, and both writes stay so
// that the access sequence is the one platforms validated.
VOID StartBlockWrite(TRANSACTION* T) {
  Out(T, HostData0, T->BlockCount);
  Out(T, HostStatus, ByteDone);
  Out(T, HostAddress, T->AddressByte);
  Out(T, HostCommand, T->CommandByte);
  Out(T, HostData0, T->BlockCount);
  Out(T, AuxControl, T->AuxValue);
  Out(T, HostBlockData, T->Buffer[0]);
  Out(T, HostControl, (UINT8)(Start | ProtocolBlock));
}

// Sends bytes 1 to BlockCount-1 of a block write; byte 0 went out with the
// start. The controller raises ByteDone each time it wants the next byte. The
// status is success or the error that ended or marred the stream: a bus
// error skips that byte and goes on, a timeout or device error ends it, and
// the completion wait that follows decides what the attempt made of it.
VOID StreamBlock(TRANSACTION* T) {
  for (UINTN Index = 1; Index < T->BlockCount; Index++) {
    if (!Wait(T)) {
      return;
    }
    if ((T->HostStatusValue & BusError) != 0) {
      T->Status = EFI_DEVICE_ERROR;
      Out(T, HostStatus, BusError);
      continue;
    }
    Out(T, HostBlockData, T->Buffer[Index]);
    Out(T, HostStatus, ByteDone);
  }
}

// The operation's set-up writes and start, and for a block write the stream.
VOID Transfer(TRANSACTION* T) {
  switch (T->Operation) {
    case EfiSmbusSendByte:
      StartTransaction(T, T->Buffer[0]);
      break;
    case EfiSmbusWriteByte:
      Out(T, HostData0, T->Buffer[0]);
      StartTransaction(T, T->CommandByte);
      break;
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      Out(T, HostData1, T->Buffer[1]);
      Out(T, HostData0, T->Buffer[0]);
      StartTransaction(T, T->CommandByte);
      break;
    case EfiSmbusReadBlock:
      // The block buffer's index is reset here, and again by the start.
      In(T, HostControl);
      StartTransaction(T, T->CommandByte);
      break;
    case EfiSmbusWriteBlock:
      StartBlockWrite(T);
      StreamBlock(T);
      break;
    default:
      // The quick commands, receive byte, read byte and read word.
      StartTransaction(T, T->CommandByte);
      break;
  }
}

// Completion: a timeout or a device error ends the call uncounted; a bus
// error allows more attempts and clears the controller for the next one:
// the bus error, then every status bit and the CRC flag. Returns FALSE when
// the call ends here.
BOOLEAN Completion(TRANSACTION* T) {
  if (!Wait(T)) {
    return FALSE;
  }
  if ((T->HostStatusValue & BusError) != 0) {
    T->AttemptLimit = AttemptsAfterBusError;
    T->Status = EFI_DEVICE_ERROR;
    Out(T, HostStatus, BusError);
    Out(T, HostStatus, ClearAllStatus);
    Out(T, AuxStatus, CrcError);
  }
  // Otherwise the status is success or the error the stream left.
  T->Attempts++;
  return TRUE;
}

// A block read's results: the caller's length takes the device's count
// first, whether or not the bytes fit; they are read only when they do.
VOID ReadBlockResults(TRANSACTION* T) {
  UINTN Count = In(T, HostData0);
  UINTN Room = *T->Length;
  *T->Length = Count;
  if (Room < Count) {
    T->Status = EFI_BUFFER_TOO_SMALL;
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    T->Buffer[Index] = In(T, HostBlockData);
  }
}

// A block write's end: clear the last ByteDone and wait for the controller
// to finish with the block. Only Done says the block went out whole: a
// controller that asks for yet another byte (ByteDone alone) has not
// finished it, and a device that refuses the last byte shows DeviceError
// here.
VOID FinishBlockWrite(TRANSACTION* T) {
  Out(T, HostStatus, ByteDone);
  if (Wait(T) && (T->HostStatusValue & (BusError | Done)) != Done) {
    T->Status = EFI_DEVICE_ERROR;
  }
}

// Results of a successful attempt.
VOID Results(TRANSACTION* T) {
  T->Running = FALSE;
  switch (T->Operation) {
    case EfiSmbusReceiveByte:
    case EfiSmbusReadByte:
      T->Buffer[0] = In(T, HostData0);
      break;
    case EfiSmbusReadWord:
    case EfiSmbusProcessCall:
      T->Buffer[1] = In(T, HostData1);
      T->Buffer[0] = In(T, HostData0);
      break;
    case EfiSmbusReadBlock:
      ReadBlockResults(T);
      break;
    case EfiSmbusWriteBlock:
      FinishBlockWrite(T);
      break;
    default:
      break;
  }
}

// One attempt from the set-up to its results. Returns TRUE when another
// attempt follows: the attempt failed, and attempts are left. Only bus errors
// at completion raise the limit to twenty, and only the end of the attempts
// can have counted twenty: a bus that keeps failing resets the platform.
BOOLEAN Attempt(TRANSACTION* T) {
  T->Status = SetUp(T);
  if (EFI_ERROR(T->Status)) {
    return FALSE;
  }
  Transfer(T);
  if (!Completion(T)) {
    return FALSE;
  }
  if (!EFI_ERROR(T->Status)) {
    Results(T);
    return FALSE;
  }
  if (T->Attempts < T->AttemptLimit) {
    return TRUE;
  }
  if (T->Attempts >= AttemptsAfterBusError) {
    PeiResetSystem(T->Instance->PeiServices);
  }
  return FALSE;
}

// Another attempt follows an error the stream left while the completion was
// clean. The controller still shows Done (and holds InUse, where that bit is
// a semaphore claimed by the ready check's read): clear them, or the next
// attempt's waits end at once on the stale bit and its ready check refuses a
// controller this call itself holds. A controller still busy with the block
// was stopped first, or the next ready check would find it busy. A bus error
// at completion has ended the transaction (nothing was stopped) and cleared
// the status; HostStatusValue still holds that completion's status unless
// the stop's wait read it since.
VOID PrepareRetry(TRANSACTION* T) {
  if (T->Running || (T->HostStatusValue & BusError) == 0) {
    Out(T, HostStatus, ClearAllStatus);
  }
}

// The clean-up of every call that passed the ready check: PEC off (a block
// read's BlockBuffer bit stays set), every status bit and the CRC flag
// cleared.
VOID CleanUp(TRANSACTION* T) {
  Out(T, AuxControl, T->AuxCleanUp);
  Out(T, HostStatus, ClearAllStatus);
  Out(T, AuxStatus, CrcError);
}

}  // namespace

EFI_STATUS ExecuteTransaction(SMBUS_HOST_INSTANCE* Instance, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                              EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                              UINTN* Length, VOID* Buffer) {
  // Every operation but the quick ones moves data.
  if (Operation != EfiSmbusQuickRead && Operation != EfiSmbusQuickWrite && (Length == 0 || Buffer == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  TRANSACTION T;
  T.Instance = Instance;
  T.IoBase = Instance->IoBase;
  T.SlaveAddress = SlaveAddress;
  T.Operation = Operation;
  T.PecCheck = PecCheck;
  T.Row = 0;
  T.Length = Length;
  T.Buffer = (UINT8*)Buffer;
  T.Status = EFI_DEVICE_ERROR;
  T.AttemptLimit = AttemptsWithoutBusError;
  T.Attempts = 0;
  T.HostStatusValue = 0;
  T.Running = FALSE;
  T.BlockCount = 0;
  // Only the low 8 command bits reach the controller. A refused call's
  // clean-up writes AuxControl as 0.
  T.CommandByte = (UINT8)Command;
  T.AddressByte = 0;
  T.AuxValue = 0;
  T.AuxCleanUp = 0;

  // The attempts. A ready check that refuses ends the call at once with
  // EFI_TIMEOUT and leaves the controller to its owner.
  for (;;) {
    if (EFI_ERROR(CheckHostReady(Instance, &T.HostStatusValue))) {
      return EFI_TIMEOUT;
    }
    ClearLeftoverStatus(&T);
    if (!Attempt(&T)) {
      break;
    }
    StopIfAbandoned(&T);
    PrepareRetry(&T);
  }
  StopIfAbandoned(&T);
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
