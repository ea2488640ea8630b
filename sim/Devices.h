// The devices of the simulated bus.
//
// SerialEeprom is a serial-presence-detect style memory: 256 bytes per page,
// an 8-bit pointer set by the first byte of a write, data bytes stored from
// the pointer when the stop comes, reads from the pointer that advance it
// (wrapping inside the page). Send byte therefore sets the pointer, receive
// byte reads at it, quick commands are acknowledged, and block commands do
// what they do to such a memory: a block write stores its count byte and then
// its data from the command offset; a block read returns the byte at the
// command offset as the count, followed by the bytes after it. It does not
// know PEC: a PEC byte written to it is stored as data, and a PEC byte read
// from it is simply the next byte. The two-page kind (512 bytes) switches page
// on the DDR4 page-select commands.
//
// SpdPageSelect answers at one of the two page-select addresses (0x36 selects
// page 0, 0x37 page 1): a write to it (quick, send byte or write byte, any
// bytes) is acknowledged and switches every memory on the bus to its page
// (the page select knows the memories; the generic device interface knows
// nothing of pages). A
// read at 0x36 is acknowledged only while page 0 is selected, a read at 0x37
// never, as the DDR4 read-page-address command behaves.
//
// SmbusTarget supports every SMBus protocol. Its commands:
//   0x00-0x3F  byte registers: write byte / read byte (one data byte)
//   0x40-0x5F  word registers: write word / read word (low byte first)
//   0x60-0x6F  process call: takes a word and answers ProcessCallAnswer(command, word)
//   0x80-0x9F  block registers of up to 32 bytes: block write / block read
//   0xC0-0xFF  send-byte codes: a send byte of code C selects byte register
//              C - 0xC0 for receive byte (a send byte of 0x00-0x3F, with no
//              data byte following, selects that register too)
// Receive byte answers the selected byte register. Any other command byte is
// not acknowledged, nor is a data byte beyond what the command takes (other
// than one PEC byte), nor a block count above 32. A write may carry a PEC byte
// after its data; the target checks it over the whole transaction and refuses
// (does not acknowledge) a wrong one, and a write is committed only at a stop
// after a complete, valid message. A read answers a PEC byte after its data
// when the host reads on.
#ifndef SMBUS_SIM_DEVICES_H_
#define SMBUS_SIM_DEVICES_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/SmbusBus.h"

namespace smbus::sim {

class SerialEeprom : public CopyableDevice<SerialEeprom> {
 public:
  // pages: 1 (256 bytes) or 2 (512 bytes, the DDR4 kind). Fresh contents are
  // 0xFF, as an erased memory reads.
  explicit SerialEeprom(unsigned pages = 1);

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read(bool more) override;
  void Stop() override;
  void Abort() override;
  std::string Describe() const override;

  // Back door.
  void Load(std::span<const uint8_t> bytes, size_t offset = 0);
  std::span<const uint8_t> Contents() const { return memory_; }
  uint8_t At(size_t offset) const { return memory_.at(offset); }
  unsigned Pages() const { return pages_; }
  unsigned Page() const { return page_; }
  void SetPage(unsigned page) { page_ = page % pages_; }
  uint8_t Pointer() const { return pointer_; }
  void SetPointer(uint8_t pointer) { pointer_ = pointer; }
  bool WriteProtected() const { return writeProtected_; }
  // A write-protected memory refuses every data byte written to it.
  void SetWriteProtected(bool protect) { writeProtected_ = protect; }
  // Number of stops that committed written data.
  unsigned Commits() const { return commits_; }

 private:
  size_t Offset(uint8_t pointer) const { return page_ * 256u + pointer; }

  unsigned pages_;
  unsigned page_ = 0;
  std::vector<uint8_t> memory_;
  uint8_t pointer_ = 0;
  bool writing_ = false;
  bool pointerSet_ = false;
  std::vector<uint8_t> pending_;
  bool writeProtected_ = false;
  unsigned commits_ = 0;
};

class SpdPageSelect : public CopyableDevice<SpdPageSelect> {
 public:
  SpdPageSelect(SmbusBus& bus, unsigned page) : bus_(&bus), page_(page) {}

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read(bool more) override;
  void Stop() override {}
  std::string Describe() const override;

  // Page currently selected on the bus, as the last page-select command left it.
  static unsigned CurrentPage(const SmbusBus& bus);

 private:
  SmbusBus* bus_;  // a pointer, so that a copy can be assigned back
  unsigned page_;
};

class SmbusTarget : public CopyableDevice<SmbusTarget> {
 public:
  static constexpr size_t kBlockCapacity = 32;

  SmbusTarget() = default;

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read(bool more) override;
  void Stop() override;
  void Abort() override;
  std::string Describe() const override;

  // What a process call to `command` answers for `word`.
  static uint16_t ProcessCallAnswer(uint8_t command, uint16_t word);

  // Back door.
  uint8_t ByteRegister(uint8_t index) const { return bytes_.at(index); }
  void SetByteRegister(uint8_t index, uint8_t value) { bytes_.at(index) = value; }
  uint16_t WordRegister(uint8_t index) const { return words_.at(index); }
  void SetWordRegister(uint8_t index, uint16_t value) { words_.at(index) = value; }
  // Block register of a command in 0x80-0x9F.
  std::span<const uint8_t> Block(uint8_t command) const;
  void SetBlock(uint8_t command, std::span<const uint8_t> bytes);
  uint8_t SelectedRegister() const { return selected_; }
  void SetSelectedRegister(uint8_t index) { selected_ = index; }
  // The last word a process call delivered.
  uint16_t LastProcessCallWord() const { return lastProcessWord_; }
  // Writes refused because their PEC byte was wrong, and writes committed.
  unsigned PecRejects() const { return pecRejects_; }
  unsigned Commits() const { return commits_; }

 private:
  enum class Kind : uint8_t { None, Byte, Word, ProcessCall, Block, SendCode };
  static Kind KindOf(uint8_t command);
  // Data bytes the command takes after the command byte (for a block write,
  // once its count is known).
  size_t DataLength() const;
  void PrepareAnswer();
  void Reset();

  std::array<uint8_t, 64> bytes_{};
  std::array<uint16_t, 32> words_{};
  std::array<std::vector<uint8_t>, 32> blocks_{};
  uint8_t selected_ = 0;
  uint16_t lastProcessWord_ = 0;
  unsigned pecRejects_ = 0;
  unsigned commits_ = 0;

  // The transaction in progress.
  bool active_ = false;
  bool reading_ = false;
  bool refused_ = false;
  bool pecSeen_ = false;
  uint8_t pec_ = 0;                // running PEC over every byte of the transaction
  std::vector<uint8_t> received_;  // command byte and data written
  std::vector<uint8_t> answer_;    // data bytes to send, PEC appended
  size_t answerIndex_ = 0;
};

}  // namespace smbus::sim

#endif  // SMBUS_SIM_DEVICES_H_
