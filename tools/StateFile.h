// The state file of --state: the devices of the simulated bus written out
// at the end of one run and read back at the start of the next, so that
// separate runs see one bus, as separate commands on real hardware do.
//
// The format is text, one record a line:
//
//   smbusctl state 1               the magic line and the format's version
//   platform sim                   the platform that wrote it
//   device 0x50 spd-eeprom-512     each device: its address and kind, in
//     memory 000 23110c02...       address order, followed by its fields:
//     page 000 00                  NAME OFFSET BYTES, at most 32 bytes a
//   ...                            line, each line going on where the last
//   end                            one of the field stopped; "end" closes it
//
// This file knows the layout only; what a device's fields mean and which
// sizes they have is the simulated backend's (tools/SimBackend.cpp), which
// refuses a file whose devices are not the command line's bus. Reading is
// bounded: a file larger than kMaxStateFileBytes, a field larger than
// kMaxStateFieldBytes and more than 128 devices are refused.
#ifndef SMBUS_TOOLS_STATE_FILE_H_
#define SMBUS_TOOLS_STATE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace smbus::tool {

inline constexpr std::size_t kMaxStateFileBytes = std::size_t{256} * 1024;
inline constexpr std::size_t kMaxStateFieldBytes = 4096;
inline constexpr std::size_t kMaxStateDevices = 128;

struct StateField {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct DeviceState {
  std::uint8_t address = 0;
  std::string kind;
  std::vector<StateField> fields;
  // The field of that name, or nullptr.
  const StateField* Find(std::string_view name) const;
};

struct BusState {
  std::string platform;
  std::vector<DeviceState> devices;
};

// The bus a state file describes, or the reason it is none ("line 3: ...").
std::variant<BusState, std::string> ParseStateFile(std::string_view text);
// The text of a state file; ParseStateFile reads it back to the same state.
std::string FormatStateFile(const BusState& state);

// Holds the advisory lock of a state file (an exclusive flock on FILE.lock
// beside it) from the load to the save, so that two runs on one file take
// their turns instead of one saving over the other's changes.
class StateLock {
 public:
  // Waits up to `waitSeconds` for the lock; `error` gets the reason where
  // it cannot be had.
  StateLock(const std::string& stateFile, unsigned waitSeconds, std::string* error);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The state file's contents: the bytes, nothing for a file that does not
// exist yet (a fresh bus), or the reason it cannot be read (a directory,
// FIFO, device, symbolic link or a file over the size limit).
std::variant<std::vector<std::uint8_t>, std::nullopt_t, std::string> ReadStateFile(const std::string& path);

// Writes the text to a temporary file in the state file's directory and
// renames it over the state file, so that a reader sees the old state or the
// new, never a part. The reason where it fails, else nothing.
std::optional<std::string> SaveStateFile(const std::string& path, const std::string& text);

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_STATE_FILE_H_
