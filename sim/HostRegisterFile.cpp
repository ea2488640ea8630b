// The SMBus host controller's register file: what each register access does
// to the registers themselves.
#include "sim/HostRegisterFile.h"

namespace smbus::sim {

// Models the side effects of register access on one shared HostRegisters value. Reads are not
// passive: a status read takes the semaphore and uses up the start latch, and a control read
// rewinds the block position. Reads and writes of block data advance that same position, so
// software has to read HostControl before it goes through the buffer from the start. Offsets
// without a register have no name, read as zero and drop writes.
const char* HostRegisterName(uint8_t offset) {
  switch (offset) {
    case reg::kHostStatus: return "HostStatus";
    case reg::kHostControl: return "HostControl";
    case reg::kHostCommand: return "HostCommand";
    case reg::kHostAddress: return "HostAddress";
    case reg::kHostData0: return "HostData0";
    case reg::kHostData1: return "HostData1";
    case reg::kHostBlockData: return "HostBlockData";
    case reg::kAuxStatus: return "AuxStatus";
    case reg::kAuxControl: return "AuxControl";
    default: return nullptr;
  }
}

uint8_t HostRegisterFile::Read(uint8_t offset) {
  switch (offset) {
    case reg::kHostStatus: {
      // Copied before InUse is set below, so the reader sees whether the semaphore was free before
      // this read took it.
      uint8_t value = regs_.hostStatus;
      // The latch alters only the value returned, and only once: with 0x42 stored (InUse and Done)
      // this read gives 0x41 and the next gives 0x42.
      if (startLatched_) {
        value = static_cast<uint8_t>((value & reg::kInUse) | reg::kHostBusy);
        startLatched_ = false;
      }
      // The semaphore: whoever reads it free now owns it.
      regs_.hostStatus |= reg::kInUse;
      return value;
    }
    case reg::kHostControl: regs_.blockIndex = 0; return static_cast<uint8_t>(regs_.hostControl & ~reg::kStart);
    case reg::kHostCommand: return regs_.hostCommand;
    case reg::kHostAddress: return regs_.hostAddress;
    case reg::kHostData0: return regs_.hostData0;
    case reg::kHostData1: return regs_.hostData1;
    case reg::kHostBlockData:
      if ((regs_.auxControl & reg::kBlockBuffer) != 0) {
        const uint8_t value = regs_.blockBuffer[regs_.blockIndex];
        // The modulo keeps the index within the 32 bytes: after 31 comes 0.
        regs_.blockIndex = static_cast<uint8_t>((regs_.blockIndex + 1) % regs_.blockBuffer.size());
        return value;
      }
      return regs_.hostBlockData;
    case reg::kAuxStatus: return regs_.auxStatus;
    case reg::kAuxControl: return regs_.auxControl;
    default: return 0x00;
  }
}

void HostRegisterFile::Write(uint8_t offset, uint8_t value) {
  switch (offset) {
    case reg::kHostStatus:
      // HostBusy is outside the clear mask, so software cannot clear it: writing 0x02 over 0x43
      // leaves 0x41.
      regs_.hostStatus &= static_cast<uint8_t>(~(value & reg::kWriteOneToClear));
      // InUse is not part of kWriteOneToClear and is released separately, so clearing the result
      // bits alone keeps the semaphore held.
      if ((value & reg::kInUse) != 0) {
        regs_.hostStatus &= static_cast<uint8_t>(~reg::kInUse);
      }
      break;
    // Stored with Start included; Read masks that bit out.
    case reg::kHostControl: regs_.hostControl = value; break;
    case reg::kHostCommand: regs_.hostCommand = value; break;
    case reg::kHostAddress: regs_.hostAddress = value; break;
    case reg::kHostData0: regs_.hostData0 = value; break;
    case reg::kHostData1: regs_.hostData1 = value; break;
    case reg::kHostBlockData:
      if ((regs_.auxControl & reg::kBlockBuffer) != 0) {
        regs_.blockBuffer[regs_.blockIndex] = value;
        regs_.blockIndex = static_cast<uint8_t>((regs_.blockIndex + 1) % regs_.blockBuffer.size());
      } else {
        regs_.hostBlockData = value;
      }
      break;
    case reg::kAuxStatus: regs_.auxStatus &= static_cast<uint8_t>(~(value & reg::kCrcError)); break;
    case reg::kAuxControl:
      // Only the two modelled bits are kept, so writing 0xFF reads back as 0x03.
      regs_.auxControl = static_cast<uint8_t>(value & (reg::kAppendPec | reg::kBlockBuffer));
      break;
    default: break;
  }
}

}  // namespace smbus::sim
