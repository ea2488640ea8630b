// The SMBus host controller's register file: what each register access does
// to the registers themselves.
#include "sim/HostRegisterFile.h"

namespace smbus::sim {

const char* HostRegisterName(uint8_t offset) {
  switch (offset) {
    case reg::HostStatus: return "HostStatus";
    case reg::HostControl: return "HostControl";
    case reg::HostCommand: return "HostCommand";
    case reg::HostAddress: return "HostAddress";
    case reg::HostData0: return "HostData0";
    case reg::HostData1: return "HostData1";
    case reg::HostBlockData: return "HostBlockData";
    case reg::AuxStatus: return "AuxStatus";
    case reg::AuxControl: return "AuxControl";
    default: return nullptr;
  }
}

uint8_t HostRegisterFile::Read(uint8_t offset) {
  switch (offset) {
    case reg::HostStatus: {
      uint8_t value = regs_.hostStatus;
      if (startLatched_) {
        value = static_cast<uint8_t>((value & reg::InUse) | reg::HostBusy);
        startLatched_ = false;
      }
      // The semaphore: whoever reads it free now owns it.
      regs_.hostStatus |= reg::InUse;
      return value;
    }
    case reg::HostControl: regs_.blockIndex = 0; return static_cast<uint8_t>(regs_.hostControl & ~reg::Start);
    case reg::HostCommand: return regs_.hostCommand;
    case reg::HostAddress: return regs_.hostAddress;
    case reg::HostData0: return regs_.hostData0;
    case reg::HostData1: return regs_.hostData1;
    case reg::HostBlockData:
      if ((regs_.auxControl & reg::BlockBuffer) != 0) {
        const uint8_t value = regs_.blockBuffer[regs_.blockIndex];
        regs_.blockIndex = static_cast<uint8_t>((regs_.blockIndex + 1) % regs_.blockBuffer.size());
        return value;
      }
      return regs_.hostBlockData;
    case reg::AuxStatus: return regs_.auxStatus;
    case reg::AuxControl: return regs_.auxControl;
    default: return 0x00;
  }
}

void HostRegisterFile::Write(uint8_t offset, uint8_t value) {
  switch (offset) {
    case reg::HostStatus:
      regs_.hostStatus &= static_cast<uint8_t>(~(value & reg::WriteOneToClear));
      if ((value & reg::InUse) != 0) {
        regs_.hostStatus &= static_cast<uint8_t>(~reg::InUse);
      }
      break;
    case reg::HostControl: regs_.hostControl = value; break;
    case reg::HostCommand: regs_.hostCommand = value; break;
    case reg::HostAddress: regs_.hostAddress = value; break;
    case reg::HostData0: regs_.hostData0 = value; break;
    case reg::HostData1: regs_.hostData1 = value; break;
    case reg::HostBlockData:
      if ((regs_.auxControl & reg::BlockBuffer) != 0) {
        regs_.blockBuffer[regs_.blockIndex] = value;
        regs_.blockIndex = static_cast<uint8_t>((regs_.blockIndex + 1) % regs_.blockBuffer.size());
      } else {
        regs_.hostBlockData = value;
      }
      break;
    case reg::AuxStatus: regs_.auxStatus &= static_cast<uint8_t>(~(value & reg::CrcError)); break;
    case reg::AuxControl: regs_.auxControl = static_cast<uint8_t>(value & (reg::AppendPec | reg::BlockBuffer)); break;
    default: break;
  }
}

}  // namespace smbus::sim
