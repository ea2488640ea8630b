// The SMBus host controller's register file, as software sees it through
// the I/O window: 8-bit registers at fixed offsets, the status bits software
// clears by writing them as 1, the InUse semaphore, and the 32-byte block
// buffer walked through HostBlockData. What a register access starts or ends
// on the wire (a start, a kill, a ByteDone taken) is the wire engine's
// (WireEngine.h); the controller (SmbusHostController.h) joins the two.
//
// Registers (offsets from the I/O base):
//   0x00 HostStatus    bit 0 HostBusy (read-only, set while a transaction runs),
//                      1 Done, 2 DeviceError, 3 BusError, 4 Failed, 7 ByteDone
//                      (each cleared by writing it as 1); bit 6 InUse, a
//                      semaphore: a read returns it and then sets it, writing 1
//                      releases it
//   0x02 HostControl   writing Start (0x40) with a protocol code in bits 4..2
//                      starts a transaction; reading it resets the block
//                      buffer position (Start reads as 0). Bit 1 Kill: setting
//                      it ends the running transaction (a hung one included),
//                      sets Failed and clears HostBusy; while it stays set
//                      every start is refused, so software must clear it
//   0x03 HostCommand, 0x04 HostAddress (address in 7..1, bit 0 = read),
//   0x05 HostData0 (block count), 0x06 HostData1
//   0x07 HostBlockData with AuxControl.BlockBuffer: walks the 32-byte buffer;
//                      without: the one byte of a byte-by-byte block transfer
//   0x0C AuxStatus     bit 0 CrcError (write 1 to clear)
//   0x0D AuxControl    bit 0 AppendPec, bit 1 BlockBuffer
// Other offsets of the 32-byte window read 0 and ignore writes.
#ifndef SMBUS_SIM_HOST_REGISTER_FILE_H_
#define SMBUS_SIM_HOST_REGISTER_FILE_H_

#include <array>
#include <cstdint>

namespace smbus::sim {

// The model's own names for the offsets and bits, written from the
// register description above and deliberately not taken from the module's
// controller/HostRegisters.h: a wrong offset or bit in the module then meets
// a model that does not share the mistake, and the tests see it. Keep the
// two apart.
namespace reg {
inline constexpr uint8_t kHostStatus = 0x00;
inline constexpr uint8_t kHostControl = 0x02;
inline constexpr uint8_t kHostCommand = 0x03;
inline constexpr uint8_t kHostAddress = 0x04;
inline constexpr uint8_t kHostData0 = 0x05;
inline constexpr uint8_t kHostData1 = 0x06;
inline constexpr uint8_t kHostBlockData = 0x07;
inline constexpr uint8_t kAuxStatus = 0x0C;
inline constexpr uint8_t kAuxControl = 0x0D;
inline constexpr uint8_t kWindowSize = 0x20;

inline constexpr uint8_t kHostBusy = 0x01;
inline constexpr uint8_t kDone = 0x02;
inline constexpr uint8_t kDeviceError = 0x04;
inline constexpr uint8_t kBusError = 0x08;
inline constexpr uint8_t kFailed = 0x10;
inline constexpr uint8_t kInUse = 0x40;
inline constexpr uint8_t kByteDone = 0x80;
inline constexpr uint8_t kCrcError = 0x01;
inline constexpr uint8_t kAppendPec = 0x01;
inline constexpr uint8_t kBlockBuffer = 0x02;
inline constexpr uint8_t kKill = 0x02;
inline constexpr uint8_t kStart = 0x40;
// HostControl bits 4..2: the protocol code.
inline constexpr uint8_t kProtocolField = 0x1C;
inline constexpr unsigned kProtocolShift = 2;
inline constexpr uint8_t kProtocolQuick = 0;
inline constexpr uint8_t kProtocolByte = 1;      // send byte / receive byte
inline constexpr uint8_t kProtocolByteData = 2;  // write byte / read byte
inline constexpr uint8_t kProtocolWordData = 3;  // write word / read word
inline constexpr uint8_t kProtocolProcessCall = 4;
inline constexpr uint8_t kProtocolBlock = 5;

// The HostStatus bits software clears by writing them as 1, and those of
// them that report an error.
inline constexpr uint8_t kWriteOneToClear = kDone | kDeviceError | kBusError | kFailed | kByteDone;
inline constexpr uint8_t kErrorBits = kDeviceError | kBusError | kFailed;
}  // namespace reg

// The register name for a window offset, or nullptr for a reserved one.
const char* HostRegisterName(uint8_t offset);

// The registers' raw contents, without the side effects of an access.
struct HostRegisters {
  uint8_t hostStatus = 0;  // HostBusy and InUse included
  uint8_t hostControl = 0;
  uint8_t hostCommand = 0;
  uint8_t hostAddress = 0;
  uint8_t hostData0 = 0;
  uint8_t hostData1 = 0;
  uint8_t hostBlockData = 0;
  uint8_t auxStatus = 0;
  uint8_t auxControl = 0;
  std::array<uint8_t, 32> blockBuffer{};
  uint8_t blockIndex = 0;
};

class HostRegisterFile {
 public:
  // A read of the register at the offset. HostStatus shows HostBusy as the
  // caller last set it (ShowBusy); the read then takes the semaphore.
  uint8_t Read(uint8_t offset);
  // A write of the register at the offset, with its effect on the registers
  // alone (HostStatus: the write-one-to-clear bits and the semaphore).
  void Write(uint8_t offset, uint8_t value);

  // A start latches the status: the first HostStatus read after it shows
  // HostBusy alone (InUse kept). A kill or a soft reset drops the latch.
  void LatchStartStatus() { startLatched_ = true; }
  void DropStartStatus() { startLatched_ = false; }

  // Sets HostBusy as it is now, leaving the other bits.
  void ShowBusy(bool busy) {
    regs_.hostStatus = static_cast<uint8_t>((regs_.hostStatus & ~reg::kHostBusy) | (busy ? reg::kHostBusy : 0));
  }
  // The soft reset: HostStatus but InUse, AuxStatus and the block position.
  void SoftReset() {
    startLatched_ = false;
    regs_.hostStatus &= reg::kInUse;
    regs_.auxStatus = 0;
    regs_.blockIndex = 0;
  }

  HostRegisters& Raw() { return regs_; }
  const HostRegisters& Raw() const { return regs_; }

 private:
  HostRegisters regs_;
  bool startLatched_ = false;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_HOST_REGISTER_FILE_H_
