// The bus sides and back doors of the simulated devices.
#include "sim/Devices.h"

#include <stdexcept>

#include "sim/Crc.h"

namespace smbus::sim {

// ---- SerialEeprom ----------------------------------------------------------

SerialEeprom::SerialEeprom(unsigned pages) : pages_(pages == 2 ? 2 : 1), memory_(std::size_t{pages_} * 256u, 0xFF) {}

bool SerialEeprom::Start(bool read) {
  // A write cycle only begins at a stop: a repeated start drops written data.
  pending_.clear();
  writing_ = !read;
  // Only the flag is cleared: pointer_ keeps its value, which lets a read carry on from where the
  // last transaction left it.
  pointerSet_ = false;
  return true;
}

bool SerialEeprom::Write(uint8_t byte) {
  if (!pointerSet_) {
    pointer_ = byte;
    pointerSet_ = true;
    return true;
  }
  // Tested after the pointer byte, so a protected memory can still be addressed and read.
  if (writeProtected_) {
    return false;
  }
  pending_.push_back(byte);
  return true;
}

uint8_t SerialEeprom::Read(bool more) {
  static_cast<void>(more);
  const uint8_t byte = memory_[Offset(pointer_)];
  pointer_ = static_cast<uint8_t>(pointer_ + 1);
  return byte;
}

void SerialEeprom::Stop() {
  if (writing_ && !pending_.empty()) {
    // The 8-bit pointer wraps inside the page: three bytes written from 0xFE land at 0xFE, 0xFF
    // and 0x00.
    for (uint8_t byte : pending_) {
      memory_[Offset(pointer_)] = byte;
      pointer_ = static_cast<uint8_t>(pointer_ + 1);
    }
    commits_++;
  }
  Abort();
}

void SerialEeprom::Abort() {
  pending_.clear();
  writing_ = false;
  pointerSet_ = false;
}

std::string SerialEeprom::Describe() const {
  return pages_ == 2 ? "DDR4 SPD EEPROM (512 bytes, two pages)" : "serial EEPROM (256 bytes)";
}

void SerialEeprom::Load(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > memory_.size() || bytes.size() > memory_.size() - offset) {
    throw std::out_of_range("EEPROM image larger than the memory");
  }
  std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
}

// ---- SpdPageSelect ---------------------------------------------------------

bool SpdPageSelect::Start(bool read) {
  // The switch happens on the address byte itself, so a quick command with no data is enough and
  // no stop is awaited.
  if (!read) {
    // The command switches every serial-presence-detect memory on the bus;
    // a one-page memory has only page 0.
    bus_->ForEach([&](uint8_t, SmbusDevice& device) {
      if (auto* eeprom = dynamic_cast<SerialEeprom*>(&device)) {
        eeprom->SetPage(page_);
      }
    });
    return true;
  }
  return page_ == 0 && CurrentPage(*bus_) == 0;
}

bool SpdPageSelect::Write(uint8_t byte) {
  static_cast<void>(byte);
  return true;
}

uint8_t SpdPageSelect::Read(bool more) {
  static_cast<void>(more);
  return 0x00;
}

std::string SpdPageSelect::Describe() const {
  return page_ == 0 ? "DDR4 SPD page select (page 0)" : "DDR4 SPD page select (page 1)";
}

// The first two-page memory that ForEach visits speaks for the whole bus; with none present the
// page counts as 0.
unsigned SpdPageSelect::CurrentPage(const SmbusBus& bus) {
  unsigned page = 0;
  bool found = false;
  bus.ForEach([&](uint8_t, SmbusDevice& device) {
    auto* eeprom = dynamic_cast<SerialEeprom*>(&device);
    if (!found && eeprom != nullptr && eeprom->Pages() == 2) {
      page = eeprom->Page();
      found = true;
    }
  });
  return page;
}

// ---- SmbusTarget -----------------------------------------------------------

SmbusTarget::Kind SmbusTarget::KindOf(uint8_t command) {
  // The ranges bound the register arrays: subtracting 0x40 or 0x80 from a word or block command
  // gives an index of 0 to 31. 0x70-0x7F and 0xA0-0xBF fall through to None.
  if (command <= 0x3F) {
    return Kind::Byte;
  }
  if (command <= 0x5F) {
    return Kind::Word;
  }
  if (command <= 0x6F) {
    return Kind::ProcessCall;
  }
  if (command >= 0x80 && command <= 0x9F) {
    return Kind::Block;
  }
  if (command >= 0xC0) {
    return Kind::SendCode;
  }
  return Kind::None;
}

// Rotates the word left by three bits, then mixes in the command. Command 0x60 with word 0x8001
// rotates to 0x000C and answers 0x5A6C.
uint16_t SmbusTarget::ProcessCallAnswer(uint8_t command, uint16_t word) {
  return static_cast<uint16_t>(((word << 3) | (word >> 13)) ^ (0x5A00u | command));
}

std::span<const uint8_t> SmbusTarget::Block(uint8_t command) const {
  if (KindOf(command) != Kind::Block) {
    throw std::out_of_range("not a block command");
  }
  return blocks_[command - 0x80];
}

void SmbusTarget::SetBlock(uint8_t command, std::span<const uint8_t> bytes) {
  if (KindOf(command) != Kind::Block || bytes.size() > kBlockCapacity) {
    throw std::out_of_range("not a block command, or more than 32 bytes");
  }
  blocks_[command - 0x80].assign(bytes.begin(), bytes.end());
}

std::string SmbusTarget::Describe() const { return "SMBus target (every protocol, PEC)"; }

// Clears the transaction only; registers, selected_ and the counters survive, since this runs at
// each stop.
void SmbusTarget::Reset() {
  active_ = false;
  reading_ = false;
  refused_ = false;
  pecSeen_ = false;
  pec_ = 0;
  received_.clear();
  answer_.clear();
  answerIndex_ = 0;
}

// Needs a command byte in received_, as at(0) throws without one. A block write first expects just
// its count; once a count of 3 arrives the length becomes 4, the count byte included.
size_t SmbusTarget::DataLength() const {
  switch (KindOf(received_.at(0))) {
    case Kind::Byte: return 1;
    case Kind::Word:
    case Kind::ProcessCall: return 2;
    case Kind::Block: return received_.size() < 2 ? 1 : 1u + received_[1];
    case Kind::SendCode:
    case Kind::None: return 0;
  }
  return 0;
}

bool SmbusTarget::Start(bool read) {
  const uint8_t addressByte = static_cast<uint8_t>((Address() << 1) | (read ? 1 : 0));
  if (!read) {
    // A write start discards any message still in progress, so data followed by a repeated write
    // start is not committed.
    Reset();
    active_ = true;
    pec_ = PecUpdate(0, addressByte);
    return true;
  }
  if (!active_) {
    // Receive byte: answers the selected byte register.
    Reset();
    active_ = true;
    pec_ = PecUpdate(0, addressByte);
  } else {
    // After a repeated start the PEC runs on over the write address, the command and this read
    // address.
    pec_ = PecUpdate(pec_, addressByte);
  }
  reading_ = true;
  PrepareAnswer();
  // An empty answer means the bytes written before the read do not suit the command, so the read
  // address is refused.
  if (answer_.empty()) {
    Reset();
    return false;
  }
  return true;
}

// Builds the whole reply when the read starts. It stays empty if the count of written data bytes
// is wrong: a process call needs two, the other readable commands none.
void SmbusTarget::PrepareAnswer() {
  answer_.clear();
  answerIndex_ = 0;
  if (received_.empty()) {
    answer_.push_back(bytes_[selected_]);
  } else {
    const uint8_t command = received_[0];
    const size_t written = received_.size() - 1;
    switch (KindOf(command)) {
      case Kind::Byte:
        if (written == 0) {
          answer_.push_back(bytes_[command]);
        }
        break;
      case Kind::Word:
        if (written == 0) {
          const uint16_t word = words_[command - 0x40];
          answer_ = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
        }
        break;
      case Kind::ProcessCall:
        if (written == 2) {
          // The low byte comes first, so 0x34 then 0x12 makes 0x1234. The word is recorded here
          // because Stop skips transactions that ended in a read.
          lastProcessWord_ = static_cast<uint16_t>(received_[1] | (received_[2] << 8));
          const uint16_t answer = ProcessCallAnswer(command, lastProcessWord_);
          answer_ = {static_cast<uint8_t>(answer), static_cast<uint8_t>(answer >> 8)};
        }
        break;
      case Kind::Block:
        if (written == 0) {
          const std::vector<uint8_t>& block = blocks_[command - 0x80];
          answer_.push_back(static_cast<uint8_t>(block.size()));
          answer_.insert(answer_.end(), block.begin(), block.end());
        }
        break;
      case Kind::SendCode:
      case Kind::None: break;
    }
  }
  if (answer_.empty()) {
    return;
  }
  // Continues from the running PEC in a local copy, so the byte appended covers the address and
  // command bytes as well as the data.
  uint8_t pec = pec_;
  for (uint8_t byte : answer_) {
    pec = PecUpdate(pec, byte);
  }
  answer_.push_back(pec);
}

bool SmbusTarget::Write(uint8_t byte) {
  if (!active_ || reading_ || refused_) {
    return false;
  }
  if (received_.empty()) {
    if (KindOf(byte) == Kind::None) {
      refused_ = true;
      return false;
    }
  } else if (received_.size() - 1 < DataLength()) {
    // The count is checked as it arrives, before DataLength relies on it or the data can outgrow
    // the block.
    if (KindOf(received_[0]) == Kind::Block && received_.size() == 1 && byte > kBlockCapacity) {
      refused_ = true;
      return false;
    }
  } else if (!pecSeen_) {
    // One byte beyond the message: its PEC.
    if (byte != pec_) {
      pecRejects_++;
      refused_ = true;
      return false;
    }
    pecSeen_ = true;
    return true;
  } else {
    // A second extra byte spoils the message: refused_ makes Stop discard the write even though
    // its PEC matched.
    refused_ = true;
    return false;
  }
  received_.push_back(byte);
  pec_ = PecUpdate(pec_, byte);
  return true;
}

uint8_t SmbusTarget::Read(bool more) {
  static_cast<void>(more);
  // Reading past the data and PEC yields 0xFF without moving the index.
  return answerIndex_ < answer_.size() ? answer_[answerIndex_++] : 0xFF;
}

void SmbusTarget::Stop() {
  if (active_ && !reading_ && !refused_ && !received_.empty()) {
    const uint8_t command = received_[0];
    const size_t written = received_.size() - 1;
    // A message cut short fails this test and changes no register. For a block write it also
    // ensures that the count byte is present.
    const bool complete = written == DataLength();
    switch (KindOf(command)) {
      case Kind::Byte:
        if (complete) {
          bytes_[command] = received_[1];
          commits_++;
        } else if (written == 0 && !pecSeen_) {
          selected_ = command;  // a send byte
          commits_++;
        }
        break;
      case Kind::Word:
        if (complete) {
          words_[command - 0x40] = static_cast<uint16_t>(received_[1] | (received_[2] << 8));
          commits_++;
        }
        break;
      case Kind::ProcessCall:
        if (complete) {
          lastProcessWord_ = static_cast<uint16_t>(received_[1] | (received_[2] << 8));
          commits_++;
        }
        break;
      case Kind::Block:
        if (complete) {
          // Skips the command and count bytes. A count of 0 is a complete message and stores an
          // empty block.
          blocks_[command - 0x80].assign(received_.begin() + 2, received_.end());
          commits_++;
        }
        break;
      case Kind::SendCode:
        // Code 0xC5 selects byte register 5; the highest code, 0xFF, gives 63, the last one.
        selected_ = static_cast<uint8_t>(command - 0xC0);
        commits_++;
        break;
      case Kind::None: break;
    }
  }
  Reset();
}

void SmbusTarget::Abort() { Reset(); }

}  // namespace smbus::sim
