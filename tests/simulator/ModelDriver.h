// A stand-in consumer for the model tests: it programs the controller's PCI
// function through the PCI configuration PPI and drives the I/O registers
// through the host port seam, as a plain polled driver would. It is
// deliberately simple and independent of the module's engine.
#ifndef SMBUS_TESTS_SIM_MODEL_DRIVER_H_
#define SMBUS_TESTS_SIM_MODEL_DRIVER_H_

#include <cstdint>
#include <vector>

#include "platform/PortIo.h"
#include "sim/SimPlatform.h"

namespace smbus::test {

// The simulator's own register names (SmbusHostController.h).
namespace reg = smbus::sim::reg;

inline constexpr uint8_t kQuick = 0x00;
inline constexpr uint8_t kByte = 0x04;
inline constexpr uint8_t kByteData = 0x08;
inline constexpr uint8_t kWordData = 0x0C;
inline constexpr uint8_t kProcessCall = 0x10;
inline constexpr uint8_t kBlock = 0x14;
inline constexpr uint8_t kAnyEnd = reg::kDone | reg::kDeviceError | reg::kBusError | reg::kFailed;

inline constexpr uint8_t Write(uint8_t address) { return static_cast<uint8_t>(address << 1); }
inline constexpr uint8_t Read(uint8_t address) { return static_cast<uint8_t>((address << 1) | 1); }

class ModelDriver {
 public:
  explicit ModelDriver(smbus::sim::SimPlatform& platform)
      : platform_(platform), base_(static_cast<uint16_t>(platform.Config().ioBase)) {}

  // Programs the I/O base, I/O decoding and the host enable, then clears the
  // controller's status.
  void Enable() {
    Modify(0x20, EfiPeiPciCfgWidthUint32, base_, 0x0000FFE0);
    Modify(0x04, EfiPeiPciCfgWidthUint16, 0x0001, 0);
    Modify(0x40, EfiPeiPciCfgWidthUint8, 0x01, 0);
    Wr(reg::kHostStatus, 0xFF);
  }

  void Modify(uint8_t reg, EFI_PEI_PCI_CFG_PPI_WIDTH width, uint32_t set, uint32_t clear) {
    EFI_PEI_PCI_CFG2_PPI* pci = platform_.PciCfg();
    pci->Modify(platform_.Services(), pci, width, platform_.Config().pciAddress | reg, &set, &clear);
  }

  uint8_t Rd(uint8_t offset) { return IoRead8(static_cast<uint16_t>(base_ + offset)); }
  void Wr(uint8_t offset, uint8_t value) { IoWrite8(static_cast<uint16_t>(base_ + offset), value); }

  struct Poll {
    uint8_t status = 0;
    unsigned polls = 0;
    bool ended = false;
  };
  // Reads HostStatus until a bit of `mask` shows, stalling 1 us between reads.
  Poll WaitFor(uint8_t mask, unsigned maxPolls = 200000) {
    Poll poll;
    EFI_PEI_STALL_PPI& stall = platform_.StallPpi();
    while (poll.polls < maxPolls) {
      poll.status = Rd(reg::kHostStatus);
      poll.polls++;
      if ((poll.status & mask) != 0) {
        poll.ended = true;
        return poll;
      }
      stall.Stall(platform_.Services(), &stall, 1);
    }
    return poll;
  }

  // Takes the semaphore: true when it was free.
  bool Acquire() { return (Rd(reg::kHostStatus) & reg::kInUse) == 0; }
  void Release() { Wr(reg::kHostStatus, reg::kInUse); }

  // One transaction: clears the status, loads the registers, starts, waits
  // for the end and returns the final status.
  Poll Run(uint8_t addressByte, uint8_t command, uint8_t protocol, uint8_t aux = 0, uint8_t data0 = 0,
           uint8_t data1 = 0) {
    Wr(reg::kHostStatus, kAnyEnd | reg::kByteDone);
    Wr(reg::kAuxStatus, reg::kCrcError);
    Wr(reg::kAuxControl, aux);
    Wr(reg::kHostAddress, addressByte);
    Wr(reg::kHostCommand, command);
    Wr(reg::kHostData0, data0);
    Wr(reg::kHostData1, data1);
    Wr(reg::kHostControl, static_cast<uint8_t>(reg::kStart | protocol));
    return WaitFor(kAnyEnd);
  }

  // A block read through the 32-byte buffer.
  std::vector<uint8_t> BlockRead(uint8_t address, uint8_t command, bool pec, Poll* end) {
    static_cast<void>(Rd(reg::kHostControl));
    *end = Run(Read(address), command, kBlock, static_cast<uint8_t>(reg::kBlockBuffer | (pec ? reg::kAppendPec : 0)));
    std::vector<uint8_t> bytes;
    if ((end->status & reg::kDone) != 0) {
      static_cast<void>(Rd(reg::kHostControl));
      const uint8_t count = Rd(reg::kHostData0);
      for (unsigned i = 0; i < count && i < 32; i++) {
        bytes.push_back(Rd(reg::kHostBlockData));
      }
    }
    return bytes;
  }

  // A block write through the 32-byte buffer.
  Poll BlockWrite(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes, bool pec) {
    Wr(reg::kAuxControl, static_cast<uint8_t>(reg::kBlockBuffer | (pec ? reg::kAppendPec : 0)));
    static_cast<void>(Rd(reg::kHostControl));
    for (uint8_t byte : bytes) {
      Wr(reg::kHostBlockData, byte);
    }
    return Run(Write(address), command, kBlock, static_cast<uint8_t>(reg::kBlockBuffer | (pec ? reg::kAppendPec : 0)),
               static_cast<uint8_t>(bytes.size()));
  }

  // A block write byte by byte: the first byte before the start, each next
  // one after ByteDone; then ByteDone of the last byte is cleared and Done
  // awaited. Returns the final status; `byteDones` counts the ByteDone seen.
  Poll StreamedBlockWrite(uint8_t address, uint8_t command, const std::vector<uint8_t>& bytes, bool pec,
                          unsigned* byteDones) {
    *byteDones = 0;
    Wr(reg::kHostStatus, kAnyEnd | reg::kByteDone);
    Wr(reg::kAuxControl, pec ? reg::kAppendPec : 0);
    Wr(reg::kHostAddress, Write(address));
    Wr(reg::kHostCommand, command);
    Wr(reg::kHostData0, static_cast<uint8_t>(bytes.size()));
    Wr(reg::kHostBlockData, bytes.empty() ? 0 : bytes[0]);
    Wr(reg::kHostControl, reg::kStart | kBlock);
    for (size_t i = 1; i <= bytes.size(); i++) {
      Poll poll = WaitFor(kAnyEnd | reg::kByteDone);
      if (!poll.ended || (poll.status & reg::kByteDone) == 0) {
        return poll;
      }
      (*byteDones)++;
      if (i < bytes.size()) {
        Wr(reg::kHostBlockData, bytes[i]);
      }
      Wr(reg::kHostStatus, reg::kByteDone);
    }
    return WaitFor(kAnyEnd);
  }

 private:
  smbus::sim::SimPlatform& platform_;
  uint16_t base_;
};

}  // namespace smbus::test

#endif  // SMBUS_TESTS_SIM_MODEL_DRIVER_H_
