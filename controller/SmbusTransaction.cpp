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
// Module code: every state lives on the stack, and buffer bytes move one
// register access at a time.
#include "SmbusTransaction.h"

#include "HostRegisters.h"
#include "PeiServicesLib.h"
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

// A device error carries a PEC mismatch when the controller flagged it in
// AuxStatus.
EFI_STATUS DeviceErrorStatus(SMBUS_HOST_INSTANCE* Instance) {
  return (ReadHostRegister(Instance, AuxStatus) & CrcError) != 0 ? EFI_CRC_ERROR : EFI_DEVICE_ERROR;
}

// A transaction is over when its status shows a bus error (the controller
// lost the bus and gave the transaction up), or Done or DeviceError with
// HostBusy clear. Anything else (a device error while HostBusy is still set,
// ByteDone alone: the controller asking for another byte, or nothing at all)
// means the controller may still be running it.
BOOLEAN StillRunning(UINT8 HostStatusValue) {
  return (HostStatusValue & BusError) == 0 &&
         ((HostStatusValue & HostBusy) != 0 || (HostStatusValue & (Done | DeviceError)) == 0);
}

// Stops this call's own transaction: the kill bit ends it, the controller
// answers with HostBusy clear and Failed set (waited for, bounded as every
// wait is), and the bit is cleared again, since while it stays set the
// controller starts nothing. Writing 0xFF to HostStatus afterwards clears
// Failed.
VOID StopTransaction(SMBUS_HOST_INSTANCE* Instance) {
  UINT8 HostStatusValue = 0;
  WriteHostRegister(Instance, HostControl, Kill);
  WaitForHostStatusBits(Instance, &HostStatusValue, HostBusy | Failed, Failed);
  WriteHostRegister(Instance, HostControl, 0);
}

// Sends bytes 1 to BlockCount-1 of a block write; byte 0 went out with the
// start. The controller raises ByteDone each time it wants the next byte.
// Returns EFI_SUCCESS, or the error that ended or marred the stream: a bus
// error skips that byte and goes on, a timeout or device error ends it, and
// the completion wait that follows decides what the attempt made of it.
EFI_STATUS StreamBlock(SMBUS_HOST_INSTANCE* Instance, const UINT8* Data, UINT8 BlockCount) {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT8 HostStatusValue = 0;
  for (UINT8 Index = 1; Index < BlockCount; Index++) {
    if (!WaitForHostStatus(Instance, &HostStatusValue)) {
      return EFI_TIMEOUT;
    }
    if ((HostStatusValue & DeviceError) != 0) {
      return DeviceErrorStatus(Instance);
    }
    if ((HostStatusValue & BusError) != 0) {
      Status = EFI_DEVICE_ERROR;
      WriteHostRegister(Instance, HostStatus, BusError);
      continue;
    }
    WriteHostRegister(Instance, HostBlockData, Data[Index]);
    WriteHostRegister(Instance, HostStatus, ByteDone);
  }
  return Status;
}

}  // namespace

EFI_STATUS ExecuteTransaction(SMBUS_HOST_INSTANCE* Instance, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                              EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                              UINTN* Length, VOID* Buffer) {
  UINT8* Data = (UINT8*)Buffer;

  // 1. Parameters: every operation but the quick ones moves data.
  if (Operation != EfiSmbusQuickRead && Operation != EfiSmbusQuickWrite && (Length == 0 || Buffer == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  // 2. Per-call state.
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  UINT32 AttemptLimit = AttemptsWithoutBusError;
  UINT32 Attempts = 0;
  UINT8 HostStatusValue = 0;
  UINT8 AuxValue = 0;
  UINT8 BlockCount = 0;
  // The last wait left this call's transaction possibly still running.
  BOOLEAN Running = FALSE;

  // 3. One pass per attempt, while the status is an error.
  for (;;) {
    // 4. Ready check; a refusal leaves the controller to its owner.
    Status = CheckHostReady(Instance, &HostStatusValue);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A free controller may still show Done or an error from a transaction
    // that finished after its call gave up on it, or from another agent that
    // did not clear its status. Such a bit would end this attempt's first wait
    // at once and have it read results the device has not sent: clear exactly
    // the bits found (InUse, now held by this call, is not written).
    if ((HostStatusValue & WaitStatusMask) != 0) {
      WriteHostRegister(Instance, HostStatus, (UINT8)(HostStatusValue & WaitStatusMask));
    }

    // 5. Address with the read bit set; only the low 7 address bits and the
    // low 8 command bits reach the controller.
    UINT8 AddressByte = (UINT8)((SlaveAddress << 1) | AddressRead);
    UINT8 CommandByte = (UINT8)Command;
    AuxValue = 0;

    // 6. Set-up, by the operation's row: the refusals and the length rule
    // come before any byte of the caller's buffer is read.
    const OPERATION_ROW* Row = &Operations[(UINT32)Operation < NotAnOperation ? (UINT32)Operation : NotAnOperation];
    if ((Row->Flags & Invalid) != 0) {
      Status = EFI_INVALID_PARAMETER;
    }
    if ((Row->Flags & Unsupported) != 0) {
      Status = EFI_UNSUPPORTED;
    }
    // A quick command carries no byte a PEC could cover.
    if ((Row->Flags & Quick) != 0 && PecCheck) {
      Status = EFI_UNSUPPORTED;
    }
    if ((Row->Flags & Block) != 0 && (*Length < 1 || *Length > MaxBlockLength)) {
      Status = EFI_INVALID_PARAMETER;
    }
    if ((Row->Flags & Write) != 0) {
      AddressByte &= (UINT8)~AddressRead;
    }
    // Byte, word and process-call operations report the size they move,
    // whether or not the caller's buffer was big enough.
    if (Row->DataLength != 0) {
      if (*Length < Row->DataLength) {
        Status = EFI_BUFFER_TOO_SMALL;
      }
      *Length = Row->DataLength;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    // The set-up writes, now that the buffer is known to hold the bytes.
    if ((Row->Flags & CommandOut) != 0) {
      // A send byte's one byte goes out in the command slot.
      CommandByte = Data[0];
    }
    if ((Row->Flags & DataOut) != 0) {
      if (Row->DataLength == 2) {
        WriteHostRegister(Instance, HostData1, Data[1]);
      }
      WriteHostRegister(Instance, HostData0, Data[0]);
    }
    if ((Row->Flags & Block) != 0) {
      if ((Row->Flags & Write) != 0) {
        BlockCount = (UINT8)*Length;
        WriteHostRegister(Instance, HostData0, BlockCount);
      } else {
        AuxValue = BlockBuffer;
        ReadHostRegister(Instance, HostControl);
      }
    }

    // 7. PEC: the controller appends (or checks) the packet error code.
    if (PecCheck) {
      AuxValue |= AppendPec;
    }

    // 8. Start. A block write hands over its count and first byte before
    // the start; the rest follows as the controller asks for it.
    const BOOLEAN BlockWrite = (Row->Flags & (Block | Write)) == (Block | Write);
    if (BlockWrite) {
      WriteHostRegister(Instance, HostStatus, ByteDone);
      WriteHostRegister(Instance, HostAddress, AddressByte);
      WriteHostRegister(Instance, HostCommand, CommandByte);
      WriteHostRegister(Instance, HostData0, BlockCount);
      WriteHostRegister(Instance, AuxControl, AuxValue);
      WriteHostRegister(Instance, HostBlockData, Data[0]);
      WriteHostRegister(Instance, HostControl, (UINT8)(Start + Row->Protocol));
      Status = StreamBlock(Instance, Data, BlockCount);
    } else {
      ReadHostRegister(Instance, HostControl);
      WriteHostRegister(Instance, HostStatus, ByteDone);
      WriteHostRegister(Instance, AuxControl, AuxValue);
      WriteHostRegister(Instance, HostAddress, AddressByte);
      WriteHostRegister(Instance, HostCommand, CommandByte);
      WriteHostRegister(Instance, HostControl, (UINT8)(Start + Row->Protocol));
    }

    // 9. Completion. A timeout or a device error ends the call uncounted.
    BOOLEAN Ended = WaitForHostStatus(Instance, &HostStatusValue);
    Running = !Ended || StillRunning(HostStatusValue);
    if (!Ended) {
      Status = EFI_TIMEOUT;
      break;
    }
    if ((HostStatusValue & DeviceError) != 0) {
      Status = DeviceErrorStatus(Instance);
      break;
    }
    BOOLEAN StatusCleared = FALSE;
    if ((HostStatusValue & BusError) != 0) {
      // The bus is contended: allow more attempts, and clear the controller
      // for the next one.
      AttemptLimit = AttemptsAfterBusError;
      Status = EFI_DEVICE_ERROR;
      WriteHostRegister(Instance, HostStatus, BusError);
      WriteHostRegister(Instance, HostStatus, ClearAllStatus);
      WriteHostRegister(Instance, AuxStatus, CrcError);
      StatusCleared = TRUE;
    }
    // Otherwise the status is EFI_SUCCESS or the error the stream left.
    Attempts++;

    // 10. Results of a successful attempt, then the clean-up.
    if (!EFI_ERROR(Status)) {
      Running = FALSE;
      if (BlockWrite) {
        // Clear the last ByteDone and wait for the controller to finish
        // with the block. Only Done says the block went out whole: a
        // controller that asks for yet another byte (ByteDone alone) has
        // not finished it, and a device that refuses the last byte shows
        // DeviceError here.
        WriteHostRegister(Instance, HostStatus, ByteDone);
        Ended = WaitForHostStatus(Instance, &HostStatusValue);
        Running = !Ended || StillRunning(HostStatusValue);
        if (!Ended) {
          Status = EFI_TIMEOUT;
        } else if ((HostStatusValue & DeviceError) != 0) {
          Status = DeviceErrorStatus(Instance);
        } else if ((HostStatusValue & (BusError | Done)) != Done) {
          Status = EFI_DEVICE_ERROR;
        }
      } else if ((Row->Flags & Block) != 0) {
        UINT8 Count = ReadHostRegister(Instance, HostData0);
        if (*Length < Count) {
          Status = EFI_BUFFER_TOO_SMALL;
        } else {
          for (UINT8 Index = 0; Index < Count; Index++) {
            Data[Index] = ReadHostRegister(Instance, HostBlockData);
          }
        }
        *Length = Count;
      } else if ((Row->Flags & DataIn) != 0) {
        if (Row->DataLength == 2) {
          Data[1] = ReadHostRegister(Instance, HostData1);
        }
        Data[0] = ReadHostRegister(Instance, HostData0);
      }
      break;
    }

    // 11. Attempts used up. Only bus errors at completion raise the limit to
    // twenty, and only this exit can have counted twenty attempts: a bus that
    // keeps failing resets the platform.
    if (Attempts >= AttemptLimit) {
      if (Attempts >= AttemptsAfterBusError) {
        PeiResetSystem(Instance->PeiServices);
      }
      break;
    }

    // Another attempt follows an error the stream left while the completion
    // was clean. The controller still shows Done (and holds InUse, where that
    // bit is a semaphore claimed by the ready check's read): clear them, or
    // the next attempt's waits end at once on the stale bit and its ready
    // check refuses a controller this call itself holds. A controller still
    // busy with the block is stopped first, or the next ready check would
    // find it busy. (A bus error at completion has ended the transaction.)
    if (Running) {
      StopTransaction(Instance);
    }
    if (!StatusCleared) {
      WriteHostRegister(Instance, HostStatus, ClearAllStatus);
    }
  }

  // A failing call does not leave its own transaction running.
  if (Running && EFI_ERROR(Status)) {
    StopTransaction(Instance);
  }

  // 12. Clean-up on every path past the ready check. A block read's
  // BlockBuffer bit stays set in AuxControl; PEC is switched off.
  WriteHostRegister(Instance, AuxControl, (UINT8)(AuxValue & ~AppendPec));
  WriteHostRegister(Instance, HostStatus, ClearAllStatus);
  WriteHostRegister(Instance, AuxStatus, CrcError);
  return Status;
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
