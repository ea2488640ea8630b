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
// the compiler inlines. The fixed register sequences (each operation's set-up
// writes and start, the bus-error and final clean-ups, a data read's
// results) are (register, slot) steps of one table walked by one loop, and
// the operation table says which one a row starts with: that keeps the image
// that runs from flash small.
//
// Module code: every state lives on the stack, and buffer bytes move one
// register access at a time.
#include "controller/SmbusTransaction.h"

#include "controller/HostRegisters.h"
#include "platform/PeiServicesLib.h"
#include "platform/PortIo.h"
#include "controller/RegisterWindow.h"

using namespace SmbusHc;

namespace {

// Attempts a call may make before bus errors have been seen, and after.
constexpr UINT8 AttemptsWithoutBusError = 3;
constexpr UINT8 AttemptsAfterBusError = 20;

// The controller's block buffer holds at most this many bytes, as the SMBus
// block protocols allow.
constexpr UINTN MaxBlockLength = 32;

// What an operation's row says about it. A row without any of the data
// flags and without a length rule is a quick operation: it has no data and
// refuses PEC.
enum : UINT8 {
  Read = 0x01,         // HostAddress bit 0 set: a read or the process call
  Buffered = 0x02,     // a block read: the bytes collect in the block buffer (AuxControl's BlockBuffer)
  Streams = 0x08,      // a block write: the bytes after the first go out one by one
  DataIn = 0x10,       // the results read HostData1 (two-byte rows) into Buffer[1], HostData0 into Buffer[0]
  Block = 0x20,        // 1 to 32 bytes through HostBlockData
  Unsupported = 0x40,  // refused with EFI_UNSUPPORTED
  Invalid = 0x80,      // not an operation: refused with EFI_INVALID_PARAMETER
};

// The slots of a register sequence's steps: the values it writes (the first
// four fixed; the others set once per call from the parameters and the
// operation's row, the AuxControl values and a block write's count completed
// by the set-up), then the caller's buffer bytes.
enum : UINT8 {
  VByteDone,     // 0x80 to HostStatus
  VClearAll,     // 0xFF to HostStatus
  VBusError,     // 0x08 to HostStatus
  VCrcError,     // 0x01 to AuxStatus
  VAuxCleanUp,   // AuxControl with PEC off: BlockBuffer of a block read that passed the set-up, else 0
  VAux,          // AuxControl for the transaction: AppendPec from the parameters, then the set-up's BlockBuffer
  VAddress,      // HostAddress
  VCommand,      // HostCommand
  VCount,        // HostData0 of a block write
  VRowFlags,     // not written: the operation's row's first byte, its flags
  VControl,      // Start plus the protocol code: the row's second byte
  ValueCount,
  // Slots past the values: Buffer[1] and Buffer[0] written, the register
  // read into Buffer[1] or Buffer[0], the register read and the value
  // dropped. Buffer[1]'s slot comes first in each pair, so that a buffer
  // slot's low bit is its byte's index.
  VBuffer1 = ValueCount,
  VBuffer0,
  VReadBuffer1,
  VReadBuffer0,
  VRead,
};

// One step of a register sequence: the register in the high nibble, the
// slot in the low one. A sequence ends with End (register 0x0F, which the
// module never touches).
constexpr UINT8 Step(UINT8 Register, UINT8 Slot) { return (UINT8)(Register << 4 | Slot); }
constexpr UINT8 End = 0xFF;
static_assert(AuxControl < 0x0F && VRead <= 0x0F, "a step holds its register and slot in one nibble each");

// The fixed register sequences, one after the other in one table, each
// named by the index of its first step and ending at the next End. The
// set-up writes of an operation come just before its start, so that one
// walk does both.
enum : UINT8 {
  WordWriteStart = 0,
  ByteWriteStart = 1,
  PlainStart = 2,
  BlockReadStart = 9,
  BlockWriteStart = 17,
  SendByteStart = 26,
  BusErrorSteps = 33,
  WordResults = 37,
  ByteResults = 38,
  CleanUpSteps = 39,
};
static_assert(WordResults == ByteResults - 1 && ByteResults == CleanUpSteps - 1,
              "a data read's results in the order of its bytes, just before the clean-up");
constexpr UINT8 Steps[] = {
    // A write's data: Buffer[1] to HostData1 first for two-byte rows, then
    // Buffer[0] to HostData0.
    Step(HostData1, VBuffer1), Step(HostData0, VBuffer0),
    // Every start but a block read's and a block write's. HostControl is read
    // first and the value dropped: reading it resets the controller's index
    // into its block buffer, so nothing a previous transaction left there
    // shifts what this one moves.
    Step(HostControl, VRead), Step(HostStatus, VByteDone), Step(AuxControl, VAux), Step(HostAddress, VAddress),
    Step(HostCommand, VCommand), Step(HostControl, VControl), End,
    // A block read: its bytes collect in the controller's block buffer, whose
    // index the read of HostControl resets before the start does it again.
    Step(HostControl, VRead), Step(HostControl, VRead), Step(HostStatus, VByteDone), Step(AuxControl, VAux),
    Step(HostAddress, VAddress), Step(HostCommand, VCommand), Step(HostControl, VControl), End,
    // A block write: the count to HostData0, then clear ByteDone, address,
    // command, count, PEC and the first byte, then the start. The count goes
    // to HostData0 a second time: the start programs every register the
    // controller takes a block write from, after the status write, and both
    // writes stay so that the access sequence is the one platforms validated.
    Step(HostData0, VCount), Step(HostStatus, VByteDone), Step(HostAddress, VAddress), Step(HostCommand, VCommand),
    Step(HostData0, VCount), Step(AuxControl, VAux), Step(HostBlockData, VBuffer0), Step(HostControl, VControl), End,
    // A send byte: the plain start with the caller's one byte as the command.
    Step(HostControl, VRead), Step(HostStatus, VByteDone), Step(AuxControl, VAux), Step(HostAddress, VAddress),
    Step(HostCommand, VBuffer0), Step(HostControl, VControl), End,
    // A bus error at completion: clear it, then every status bit and the PEC
    // flag, so the next attempt starts from a clean controller.
    Step(HostStatus, VBusError), Step(HostStatus, VClearAll), Step(AuxStatus, VCrcError), End,
    // A read's data: HostData1 into Buffer[1] first for two-byte rows, then
    // HostData0 into Buffer[0]. Nothing comes between a successful attempt's
    // results and the clean-up, so a data read's clean-up starts here.
    Step(HostData1, VReadBuffer1), Step(HostData0, VReadBuffer0),
    // The clean-up of every call that passed the ready check. A block read's
    // BlockBuffer bit stays set in AuxControl; PEC is switched off.
    Step(AuxControl, VAuxCleanUp), Step(HostStatus, VClearAll), Step(AuxStatus, VCrcError), End,
};
static_assert(Steps[PlainStart - 1] == Step(HostData0, VBuffer0) && Steps[BlockReadStart - 1] == End &&
                  Steps[BlockWriteStart - 1] == End && Steps[SendByteStart - 1] == End &&
                  Steps[BusErrorSteps - 1] == End && Steps[WordResults - 1] == End &&
                  Steps[ByteResults] == Step(HostData0, VReadBuffer0) &&
                  Steps[CleanUpSteps] == Step(AuxControl, VAuxCleanUp) && Steps[sizeof(Steps) - 1] == End,
              "each sequence starts where its name says");

// The operations, by EFI_SMBUS_OPERATION value: the row's flags, Start plus
// the protocol code, the bytes the caller's buffer must hold (0: no length
// rule) and its start sequence (set-up writes included). Values above the
// last operation share the final row. The flags come first: the address
// byte's read bit is then the low bit of the row as the call loads it.
struct OPERATION_ROW {
  UINT8 Flags;
  UINT8 Control;
  UINT8 DataLength;
  UINT8 StartSteps;
};

// HostControl's value that starts a protocol.
constexpr UINT8 StartWith(UINT8 Protocol) { return (UINT8)(Start | Protocol); }

constexpr OPERATION_ROW Operations[] = {
    {Read, StartWith(ProtocolQuick), 0, PlainStart},                     // EfiSmbusQuickRead
    {0, StartWith(ProtocolQuick), 0, PlainStart},                        // EfiSmbusQuickWrite
    {DataIn | Read, StartWith(ProtocolByte), 1, PlainStart},             // EfiSmbusReceiveByte
    {0, StartWith(ProtocolByte), 1, SendByteStart},                      // EfiSmbusSendByte
    {DataIn | Read, StartWith(ProtocolByteData), 1, PlainStart},         // EfiSmbusReadByte
    {0, StartWith(ProtocolByteData), 1, ByteWriteStart},                 // EfiSmbusWriteByte
    {DataIn | Read, StartWith(ProtocolWordData), 2, PlainStart},         // EfiSmbusReadWord
    {0, StartWith(ProtocolWordData), 2, WordWriteStart},                 // EfiSmbusWriteWord
    {Block | Buffered | Read, StartWith(ProtocolBlock), 0, BlockReadStart},  // EfiSmbusReadBlock
    {Block | Streams, StartWith(ProtocolBlock), 0, BlockWriteStart},     // EfiSmbusWriteBlock
    {DataIn | Read, StartWith(ProtocolProcessCall), 2, WordWriteStart},  // EfiSmbusProcessCall
    {Unsupported | Read, StartWith(ProtocolQuick), 0, PlainStart},       // EfiSmbusBWBRProcessCall
    {Invalid | Read, StartWith(ProtocolQuick), 0, PlainStart},           // 12 and above
};
constexpr UINT32 NotAnOperation = EfiSmbusBWBRProcessCall + 1;
static_assert(sizeof(Operations) / sizeof(Operations[0]) == NotAnOperation + 1, "one row per operation");
static_assert(Read == AddressRead, "a row's read flag is the address byte's read bit");

// The set-up tells a row's refusal by its first kind among Invalid,
// Unsupported, Block and no length rule (quick); the quick rows move no
// data. A block row either streams (a write) or collects its bytes in the
// block buffer (a read); a row that reads its results from HostData0 and
// HostData1 (DataIn) is no block row. A row's sequences touch only the buffer
// bytes its length rule guarantees.
constexpr BOOLEAN RowsAreConsistent() {
  for (const OPERATION_ROW& Row : Operations) {
    if ((Row.Flags & (Invalid | Unsupported | Block)) == 0 && Row.DataLength == 0 &&
        (Row.Flags & (DataIn | Streams | Buffered)) != 0) {
      return FALSE;
    }
    if ((Row.Flags & DataIn) != 0 && (Row.Flags & Block) != 0) {
      return FALSE;
    }
    if (((Row.Flags & Streams) != 0) != ((Row.Flags & (Block | Read)) == Block) ||
        ((Row.Flags & Buffered) != 0) != ((Row.Flags & (Block | Read)) == (Block | Read))) {
      return FALSE;
    }
    UINT8 BufferBytes = (Row.Flags & Block) != 0 ? 1 : Row.DataLength;
    for (UINT32 Index = Row.StartSteps; Steps[Index] != End; Index++) {
      UINT8 Slot = Steps[Index] & 0x0F;
      if ((Slot == VBuffer0 && BufferBytes < 1) || (Slot == VBuffer1 && BufferBytes < 2)) {
        return FALSE;
      }
    }
  }
  return TRUE;
}
static_assert(RowsAreConsistent(),
              "a quick row that moves data, a block row that neither streams nor buffers, a block row with DataIn, or a "
              "sequence past the buffer");
static_assert(Buffered == BlockBuffer, "a block read's flag is AuxControl's BlockBuffer bit");

// The state of one call, on the stack.
struct TRANSACTION {
  // The record's IoBase, read once per call.
  UINT32 IoBase;
  UINT8* Data;
  UINTN* Length;
  // The record's SMBus PPI, which is what Execute is given: the record is
  // found from it where the services or the Stall PPI are needed, at fixed
  // offsets, so the call keeps no second pointer.
  EFI_PEI_SMBUS_PPI* Ppi;
  // The call's status so far.
  EFI_STATUS Status;
  UINT8 AttemptLimit;
  UINT8 Attempts;
  // The last wait left this call's own transaction possibly still running.
  BOOLEAN Running;
  UINT8 HostStatusValue;
  // Where the clean-up's walk starts: a successful data read's results first.
  UINT8 CleanUpFrom;
  // The values, the operation's row among them: the row is copied to
  // Values[VRowFlags], so that its HostControl value is the last value slot
  // and its other bytes are read where they were copied.
  UINT8 Values[VRowFlags + sizeof(OPERATION_ROW)];
};

// The operation's row, as the call copied it into its values.
constexpr UINTN RowByte(UINTN Offset) { return VRowFlags + Offset; }
inline UINT8 RowDataLength(const TRANSACTION* T) {
  return T->Values[RowByte(__builtin_offsetof(OPERATION_ROW, DataLength))];
}
inline UINT8 RowFlags(const TRANSACTION* T) {
  return T->Values[RowByte(__builtin_offsetof(OPERATION_ROW, Flags))];
}
inline UINT8 RowStartSteps(const TRANSACTION* T) {
  return T->Values[RowByte(__builtin_offsetof(OPERATION_ROW, StartSteps))];
}
static_assert(RowByte(__builtin_offsetof(OPERATION_ROW, Control)) == VControl && VControl + 1 == ValueCount,
              "the row's HostControl value is the last value slot");

// The window's registers, through the call's copy of IoBase: an 8-bit port
// access at the low 16 bits of IoBase + Offset, as ReadHostRegister and
// WriteHostRegister make.
inline UINT8 In(TRANSACTION* T, UINT8 Offset) { return IoRead8((UINT16)(T->IoBase + Offset)); }
inline VOID Out(TRANSACTION* T, UINT8 Offset, UINT8 Value) { IoWrite8((UINT16)(T->IoBase + Offset), Value); }

// Walks a sequence from its first step to its End. A buffer slot names its
// byte by its lowest bit.
static_assert(VBuffer0 % 2 == 0 && VReadBuffer0 % 2 == 0 && VBuffer1 == VBuffer0 - 1 && VReadBuffer1 == VReadBuffer0 - 1,
              "buffer slots in pairs");
__attribute__((noinline)) VOID RunSteps(TRANSACTION* T, UINT32 First) {
  for (const UINT8* S = &Steps[First]; *S != End; S++) {
    UINT32 Code = *S;
    UINT8 Register = (UINT8)(Code >> 4);
    UINTN Slot = Code & 0x0F;
    // The slot as a full register whose range the compiler does not track:
    // a value slot's byte is then one address computation from the call's
    // record, not a byte sum widened again.
    __asm__("" : "+r"(Slot));
    if (Slot == VRead) {
      // Read for its effect on the controller; the value is dropped (and no
      // byte is named: a quick operation's Buffer may be NULL).
      In(T, Register);
      continue;
    }
    UINT8* Byte = Slot < VBuffer1 ? &T->Values[Slot] : T->Data + (Slot & 1);
    if (Slot < VReadBuffer1) {
      Out(T, Register, *Byte);
    } else {
      *Byte = In(T, Register);
    }
  }
}

// Whether a transaction may still be running after a wait that a status
// ended: it is over when the status shows a bus error (the controller lost
// the bus and gave the transaction up), or Done or DeviceError with HostBusy
// clear. Anything else (a device error while HostBusy is still set, ByteDone
// alone: the controller asking for another byte) means the controller may
// still be running it. The rule depends on HostStatus bits 3..0 only, so the
// wait takes it as one set of the values that leave it running, indexed by
// HostStatus bits 4..0: the set holds the 16 values twice, so that Failed
// (bit 4) does not change the answer, and the shift needs no mask beyond
// the five bits the processor takes of a shift count anyway.
constexpr BOOLEAN MayStillRun(UINT8 Seen) {
  return (Seen & BusError) == 0 && ((Seen & HostBusy) != 0 || (Seen & (Done | DeviceError)) == 0);
}
constexpr UINT32 StillRunning() {
  UINT32 Set = 0;
  for (UINT8 Seen = 0; Seen < 32; Seen++) {
    Set |= MayStillRun(Seen) ? 1u << Seen : 0u;
  }
  return Set;
}
static_assert((BusError | DeviceError | Done | HostBusy) == 0x0F && Failed == 0x10 && StillRunning() == 0x00AB00AB,
              "the rule's bits");

// The bounded poll of HostStatus into HostStatusValue, for either ending.
// The mask travels as a signed byte: the compiler then passes either mask
// as a sign-extended one-byte immediate (WaitStatusMask, 0x8E, would take a
// four-byte one as an unsigned byte); only its low 8 bits are used.
__attribute__((noinline)) BOOLEAN Poll(TRANSACTION* T, INT8 Mask) {
  return WaitForHostStatusBits(SmbusInstanceFromPpi(T->Ppi), &T->HostStatusValue, (UINT8)Mask);
}

// Waits for the controller and examines what ended the wait. Returns TRUE
// when a status ended it without a device error, the status in
// HostStatusValue. Otherwise the call's status becomes EFI_TIMEOUT when it
// ran out (the transaction may then still be running), EFI_CRC_ERROR or
// EFI_DEVICE_ERROR for a device error (a PEC mismatch when the controller
// flagged one in AuxStatus). Running says whether the transaction may still
// run.
__attribute__((noinline)) BOOLEAN Wait(TRANSACTION* T) {
  BOOLEAN Ended = Poll(T, (INT8)WaitStatusMask);
  UINT8 Seen = T->HostStatusValue;
  T->Running = TRUE;
  EFI_STATUS Status = EFI_TIMEOUT;
  if (Ended) {
    T->Running = (BOOLEAN)(StillRunning() >> (Seen & 0x1F) & 1);
    if ((Seen & DeviceError) == 0) {
      return TRUE;
    }
    Status = (In(T, AuxStatus) & CrcError) != 0 ? EFI_CRC_ERROR : EFI_DEVICE_ERROR;
  }
  T->Status = Status;
  return FALSE;
}

// Stops this call's own transaction: the kill bit ends it, the controller
// answers with HostBusy clear and Failed set (waited for, bounded as every
// wait is), and the bit is cleared again, since while it stays set the
// controller starts nothing. The 0xFF written to HostStatus afterwards
// clears Failed. The wait's reads go to HostStatusValue.
inline VOID StopTransaction(TRANSACTION* T) {
  // HostControl's port, for the kill and its clearing.
  UINT16 Port = (UINT16)(T->IoBase + HostControl);
  IoWrite8(Port, Kill);
  Poll(T, (INT8)(HostBusy | Failed));
  IoWrite8(Port, 0);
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

// Set-up, by the operation's row: the refusals and the length rule (before
// any byte of the caller's buffer is read), then the AuxControl values of a
// block read. Returns FALSE when the call is refused.
inline BOOLEAN SetUp(TRANSACTION* T) {
  UINT8 Flags = RowFlags(T);
  UINT8* Values = T->Values;
  // Length is read only for the rows that use it: a quick operation's may
  // be NULL.
  UINTN* Length = T->Length;
  // The refusals; a row has one kind. Byte, word and process-call operations
  // report the size they move, whether or not the caller's buffer was big
  // enough.
  EFI_STATUS Refusal = EFI_SUCCESS;
  UINT8 DataLength = RowDataLength(T);
  if ((Flags & Invalid) != 0) {
    Refusal = EFI_INVALID_PARAMETER;
  } else if ((Flags & Unsupported) != 0) {
    Refusal = EFI_UNSUPPORTED;
  } else if ((Flags & Block) != 0) {
    if (*Length < 1 || *Length > MaxBlockLength) {
      Refusal = EFI_INVALID_PARAMETER;
    }
    // The count a block write's start sends (refused, the call sends none).
    Values[VCount] = (UINT8)*Length;
  } else if (DataLength == 0) {
    // A quick command carries no byte a PEC could cover.
    if (Values[VAux] != 0) {
      Refusal = EFI_UNSUPPORTED;
    }
  } else {
    if (*Length < DataLength) {
      Refusal = EFI_BUFFER_TOO_SMALL;
    }
    *Length = DataLength;
  }
  T->Status = Refusal;
  if (EFI_ERROR(Refusal)) {
    return FALSE;
  }
  // The block read's bytes collect in the controller's block buffer.
  UINT8 AuxValue = (UINT8)(Flags & Buffered);
  Values[VAuxCleanUp] = AuxValue;
  // The PEC bit is in place from the parameters (every attempt sets the same
  // bits again).
  Values[VAux] |= AuxValue;
  return TRUE;
}

inline BOOLEAN IsBlockWrite(const TRANSACTION* T) { return (RowFlags(T) & Streams) != 0; }

// Sends bytes 1 to BlockCount-1 of a block write; byte 0 went out with the
// start. The controller raises ByteDone each time it wants the next byte. The
// status is success or the error that ended or marred the stream: a bus
// error skips that byte and goes on, a timeout or device error ends it, and
// the completion wait that follows decides what the attempt made of it.
inline VOID StreamBlock(TRANSACTION* T) {
  const UINT8* Past = T->Data + T->Values[VCount];
  for (const UINT8* Byte = T->Data + 1; Byte < Past; Byte++) {
    if (!Wait(T)) {
      break;
    }
    if ((T->HostStatusValue & BusError) != 0) {
      T->Status = EFI_DEVICE_ERROR;
      Out(T, HostStatus, BusError);
      continue;
    }
    Out(T, HostBlockData, *Byte);
    Out(T, HostStatus, ByteDone);
  }
}

// Start: the row's set-up writes and start in one walk; a block write
// hands over its count and first byte before the start and streams the rest
// as the controller asks for it.
inline VOID StartTransaction(TRANSACTION* T) {
  RunSteps(T, RowStartSteps(T));
  if (IsBlockWrite(T)) {
    StreamBlock(T);
  }
}

// Completion: a timeout or a device error ends the call uncounted; a bus
// error allows more attempts and clears the controller for the next one.
// Returns FALSE when the call ends here.
inline BOOLEAN Completion(TRANSACTION* T) {
  if (!Wait(T)) {
    return FALSE;
  }
  if ((T->HostStatusValue & BusError) != 0) {
    T->AttemptLimit = AttemptsAfterBusError;
    T->Status = EFI_DEVICE_ERROR;
    RunSteps(T, BusErrorSteps);
  }
  // Otherwise the status is success or the error the stream left.
  T->Attempts++;
  return TRUE;
}

// Results of a successful attempt.
// A row has at most one of Buffered (a block read), DataIn and Streams (a
// block write); the block read's branch comes first, the block write's last.
inline VOID Results(TRANSACTION* T) {
  UINT8 Flags = RowFlags(T);
  UINT8* Data = T->Data;
  T->Running = FALSE;
  if ((Flags & Buffered) != 0) {
    // The caller's length takes the device's count first, whether or not
    // the bytes fit; they are read only when they do.
    UINTN Count = In(T, HostData0);
    UINTN Room = *T->Length;
    *T->Length = Count;
    if (Room < Count) {
      T->Status = EFI_BUFFER_TOO_SMALL;
    } else {
      for (const UINT8* Past = Data + Count; Data != Past; Data++) {
        *Data = In(T, HostBlockData);
      }
    }
  } else if ((Flags & DataIn) != 0) {
    // The clean-up walks the results first: it starts one step earlier for
    // each byte the row reads, a two-byte row's one step before a one-byte
    // row's.
    T->CleanUpFrom = (UINT8)(T->CleanUpFrom - RowDataLength(T));
  } else if (IsBlockWrite(T)) {
    // Clear the last ByteDone and wait for the controller to finish with the
    // block. Only Done says the block went out whole: a controller that asks
    // for yet another byte (ByteDone alone) has not finished it, and a device
    // that refuses the last byte shows DeviceError here.
    Out(T, HostStatus, ByteDone);
    if (Wait(T) && (T->HostStatusValue & (BusError | Done)) != Done) {
      T->Status = EFI_DEVICE_ERROR;
    }
  }
}

// One attempt from the set-up to its results. Returns TRUE when another
// attempt follows: the attempt failed, and attempts are left. Only bus errors
// at completion raise the limit to twenty, and only the end of the attempts
// can have counted twenty: a bus that keeps failing resets the platform.
inline BOOLEAN Attempt(TRANSACTION* T) {
  if (!SetUp(T)) {
    return FALSE;
  }
  StartTransaction(T);
  if (!Completion(T)) {
    return FALSE;
  }
  if (T->Status == EFI_SUCCESS) {
    Results(T);
    return FALSE;
  }
  if (T->Attempts < T->AttemptLimit) {
    return TRUE;
  }
  if (T->Attempts >= AttemptsAfterBusError) {
    PeiResetSystem(SmbusInstanceFromPpi(T->Ppi)->PeiServices);
  }
  return FALSE;
}

// A failing call does not leave its own transaction running, whether it
// ends or makes another attempt.
__attribute__((noinline)) VOID StopIfAbandoned(TRANSACTION* T) {
  if (T->Running && EFI_ERROR(T->Status)) {
    StopTransaction(T);
  }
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
inline VOID PrepareRetry(TRANSACTION* T) {
  if (T->Running || (T->HostStatusValue & BusError) == 0) {
    Out(T, HostStatus, ClearAllStatus);
  }
}

// Clean-up on every path past the ready check.
inline VOID CleanUp(TRANSACTION* T) { RunSteps(T, T->CleanUpFrom); }

// The attempts of one call and its clean-up. A ready check that refuses
// ends the call at once with EFI_TIMEOUT and leaves the controller to its
// owner.
inline VOID Run(TRANSACTION* T) {
  for (;;) {
    if (EFI_ERROR(CheckHostReadyAt(T->IoBase, &T->HostStatusValue))) {
      T->Status = EFI_TIMEOUT;
      return;
    }
    ClearLeftoverStatus(T);
    if (!Attempt(T)) {
      break;
    }
    StopIfAbandoned(T);
    PrepareRetry(T);
  }
  StopIfAbandoned(T);
  CleanUp(T);
}

}  // namespace

EFI_STATUS ExecuteTransaction(SMBUS_HOST_INSTANCE* Instance, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                              EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                              UINTN* Length, VOID* Buffer) {
  TRANSACTION T;
  // The status and the attempt counters, together: a call without the
  // Length or Buffer its operation needs ends here, refused.
  T.Status = EFI_INVALID_PARAMETER;
  T.AttemptLimit = AttemptsWithoutBusError;
  T.Attempts = 0;
  T.Running = FALSE;
  if (ParametersPresent(Operation, Length, Buffer)) {
    T.Ppi = &Instance->SmbusPpi;
    T.IoBase = Instance->IoBase;
    const OPERATION_ROW* Row = &Operations[(UINT32)Operation < NotAnOperation ? (UINT32)Operation : NotAnOperation];
    __builtin_memcpy(&T.Values[VRowFlags], Row, sizeof(OPERATION_ROW));
    T.Length = Length;
    T.Data = (UINT8*)Buffer;
    // HostStatusValue is not set here: the ready check that begins every
    // attempt stores the status it read there before anything reads it.
    T.CleanUpFrom = CleanUpSteps;
    // Only the low 7 address bits and the low 8 command bits reach the
    // controller; bit 0 of the address byte is the read bit, clear for writes.
    // The row's flags are read from the record's field itself (the flags are
    // the row's first byte): the record is not complete yet, and is handed to
    // no function before it is.
    T.Values[VAddress] = (UINT8)(SlaveAddress * 2 + (T.Values[VRowFlags] & Read));
    T.Values[VCommand] = (UINT8)Command;
    // PEC: the controller appends (or checks) the packet error code. A
    // refused call's clean-up writes AuxControl as 0.
    T.Values[VAux] = PecCheck ? AppendPec : 0;
    T.Values[VAuxCleanUp] = 0;
    T.Values[VByteDone] = ByteDone;
    T.Values[VClearAll] = ClearAllStatus;
    T.Values[VBusError] = BusError;
    T.Values[VCrcError] = CrcError;
    // The attempts reach the record through its address held in a register
    // that the compiler takes as opaque: each step's call then passes it with
    // a register move, and the fields at offset 0 are a register's target,
    // instead of an address computed from the frame pointer at every use.
    TRANSACTION* Call = &T;
    __asm__("" : "+r"(Call));
    Run(Call);
  }
  return T.Status;
}

EFI_STATUS EFIAPI SmbusPpiExecute(EFI_PEI_SERVICES** /*PeiServices*/, EFI_PEI_SMBUS_PPI* This,
                                  EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, EFI_SMBUS_DEVICE_COMMAND Command,
                                  EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck, UINTN* Length, VOID* Buffer) {
  return ExecuteTransaction(SmbusInstanceFromPpi(This), SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
}

// Kept out of line: the three typed members below each end in a jump to this
// one body instead of holding a copy of it.
__attribute__((noinline)) EFI_STATUS SmbusPpiUnsupported(VOID) { return EFI_UNSUPPORTED; }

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
