// Reading and writing the state file: the line format, the lock beside the
// file and the save through a temporary file renamed over it.
#include "tools/StateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "hostlib/Printf.h"
#include "tools/InputFile.h"

namespace smbus::tool {

namespace {

// Turns the text of a state file into a BusState and back, and looks after the file on disk.
// ReadStateFile yields the bytes, ParseStateFile checks them line by line and stops at the first
// fault with a reason, FormatStateFile writes the same grammar, and SaveStateFile puts the result
// in place. The lock lasts as long as its StateLock object. Neither the read nor the save takes
// it, so a caller that changes the state has to hold one from before the read until after the
// save.
constexpr std::string_view kMagic = "smbusctl state ";
constexpr std::string_view kVersion = "1";
constexpr std::size_t kBytesPerLine = 32;
constexpr std::size_t kMaxNameLength = 32;

bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool IsName(std::string_view text) {
  return !text.empty() && text.size() <= kMaxNameLength && std::all_of(text.begin(), text.end(), IsNameChar);
}

// Accepts exactly `digits` hex digits. from_chars stops quietly at the first character it can't
// use, so the length and the end are both checked: "1g" parses as 1 but ends one character early
// and is refused.
std::optional<unsigned> HexNumber(std::string_view text, std::size_t digits) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.size() != digits || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "a b c" split at single spaces; empty words (two spaces) are kept, so
// that a malformed line is refused rather than read loosely.
std::vector<std::string_view> Words(std::string_view line) {
  // The words are views into the line, and there is at least one even for an empty line, so
  // callers may read words[0] unchecked.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (true) {
    const std::size_t space = line.find(' ', at);
    words.push_back(line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
    if (space == std::string_view::npos) {
      return words;
    }
    at = space + 1;
  }
}

}  // namespace

// The result points into `fields` and is good only until that container changes; null means no
// such field.
const StateField* DeviceState::Find(std::string_view name) const {
  for (const auto& field : fields) {
    if (field.name == name) {
      return &field;
    }
  }
  return nullptr;
}

std::variant<BusState, std::string> ParseStateFile(std::string_view text) {
  BusState state;
  std::size_t lineNumber = 0;
  bool ended = false;
  bool magicSeen = false;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    // Compares only as many characters as there are, so a file cut off inside the magic, such as
    // "smbus", is reported below as cut short, while a foreign file is named as such even if it
    // has no newline.
    if (!magicSeen && text.substr(0, std::min(text.size(), kMagic.size())) !=
                          kMagic.substr(0, std::min(text.size(), kMagic.size()))) {
      return std::string("not a smbusctl state file (its first line is not 'smbusctl state 1')");
    }
    if (newline == std::string_view::npos) {
      return "line " + std::to_string(lineNumber + 1) + " has no end of line (the file is cut short)";
    }
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (!magicSeen) {
      if (line.substr(0, kMagic.size()) != kMagic) {
        return std::string("not a smbusctl state file (its first line is not 'smbusctl state 1')");
      }
      // The rest of the line must equal the version exactly: "10" or "1 " is refused.
      if (line.substr(kMagic.size()) != kVersion) {
        return "a state file of version '" + std::string(line.substr(kMagic.size(), 16)) +
               "'; this smbusctl reads version 1";
      }
      magicSeen = true;
      continue;
    }
    if (ended) {
      return where + "text after the 'end' line";
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    // Notes are dropped here, so they don't survive a parse followed by a format. An empty line is
    // no note and is refused further down.
    if (!line.empty() && line[0] == '#') {
      continue;
    }
    // A field line begins with spaces, so its words[0] is empty and a field that is itself named
    // "platform" or "device" isn't mistaken for one of those lines.
    const auto words = Words(line);
    if (words[0] == "platform") {
      if (words.size() != 2 || !IsName(words[1])) {
        return where + "not 'platform NAME'";
      }
      if (!state.platform.empty() || !state.devices.empty()) {
        return where + "the platform is named once, before the devices";
      }
      state.platform = std::string(words[1]);
      continue;
    }
    if (words[0] == "device") {
      if (state.platform.empty()) {
        return where + "a device before the 'platform' line";
      }
      if (words.size() != 3 || words[1].size() != 4 || words[1].substr(0, 2) != "0x" || !IsName(words[2])) {
        return where + "not 'device 0xNN KIND'";
      }
      const auto address = HexNumber(words[1].substr(2), 2);
      if (!address || *address > 0x7F) {
        return where + "the address " + std::string(words[1]) + " is not a 7-bit address";
      }
      // Addresses must rise strictly, which rules out duplicates too: after 0x50, both 0x50 and
      // 0x4f are refused.
      if (!state.devices.empty() && *address <= state.devices.back().address) {
        return where + "device " + std::string(words[1]) + " out of address order";
      }
      if (state.devices.size() >= kMaxStateDevices) {
        return where + "more than " + std::to_string(kMaxStateDevices) + " devices";
      }
      state.devices.push_back({static_cast<std::uint8_t>(*address), std::string(words[2]), {}});
      continue;
    }
    // A field line: two spaces, NAME OFFSET BYTES.
    if (line.substr(0, 2) != "  " || state.devices.empty()) {
      return where + "'" + std::string(line.substr(0, 40)) + "' is not a platform, device, field or end line";
    }
    const auto fieldWords = Words(line.substr(2));
    if (fieldWords.size() < 2 || fieldWords.size() > 3 || !IsName(fieldWords[0])) {
      return where + "not a field line ('  NAME OFFSET BYTES')";
    }
    const auto offset = HexNumber(fieldWords[1], 3);
    if (!offset) {
      return where + "the offset '" + std::string(fieldWords[1].substr(0, 16)) + "' is not three hex digits";
    }
    // Two words stand for a field without bytes. A trailing space after the offset makes an empty
    // third word, which is refused.
    const std::string_view hex = fieldWords.size() == 3 ? fieldWords[2] : std::string_view();
    if (hex.size() % 2 != 0 || hex.size() > 2 * kBytesPerLine || (hex.empty() && fieldWords.size() == 3)) {
      return where + "the bytes are not 1 to " + std::to_string(kBytesPerLine) + " pairs of hex digits";
    }
    DeviceState& device = state.devices.back();
    StateField* field = nullptr;
    for (auto& f : device.fields) {
      if (f.name == fieldWords[0]) {
        field = &f;
      }
    }
    // A name met before continues that field, so long fields can span lines; a repeat that brings
    // no bytes is a duplicate.
    if (field == nullptr) {
      device.fields.push_back({std::string(fieldWords[0]), {}});
      field = &device.fields.back();
    } else if (hex.empty()) {
      return where + "field '" + field->name + "' given twice";
    }
    // The offset must equal the bytes gathered so far, which catches lost, repeated and swapped
    // lines. A field of 40 bytes has 32 at 000 and the other 8 at 020.
    if (*offset != field->bytes.size()) {
      return where + "field '" + field->name + "' goes on at " + smbus::Printf("%03x", *offset) + " where " +
             smbus::Printf("%03zx", field->bytes.size()) + " belongs";
    }
    if (field->bytes.size() + hex.size() / 2 > kMaxStateFieldBytes) {
      return where + "field '" + field->name + "' holds more than " + std::to_string(kMaxStateFieldBytes) + " bytes";
    }
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const auto byte = HexNumber(hex.substr(i, 2), 2);
      if (!byte) {
        return where + "'" + std::string(hex.substr(i, 2)) + "' is not a hex byte";
      }
      field->bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
  }
  if (!magicSeen) {
    return std::string("empty; not a smbusctl state file");
  }
  // A file cut exactly at a line boundary has no unfinished line to give it away; only the absent
  // 'end' shows it.
  if (!ended) {
    return "cut short after line " + std::to_string(lineNumber) + " (no 'end' line)";
  }
  if (state.platform.empty()) {
    return std::string("no 'platform' line");
  }
  return state;
}

// Nothing is checked here: names, address order and sizes must already meet ParseStateFile's
// rules, or the text can't be read back.
std::string FormatStateFile(const BusState& state) {
  std::string text = std::string(kMagic) + std::string(kVersion) + "\n";
  text += "platform " + state.platform + "\n";
  for (const auto& device : state.devices) {
    text += smbus::Printf("device 0x%02x ", device.address) + device.kind + "\n";
    for (const auto& field : device.fields) {
      // The loop below writes nothing for an empty field, so without this line the field would
      // vanish on the next read.
      if (field.bytes.empty()) {
        text += "  " + field.name + " 000\n";
      }
      for (std::size_t at = 0; at < field.bytes.size(); at += kBytesPerLine) {
        text += "  " + field.name + smbus::Printf(" %03zx ", at);
        for (std::size_t i = at; i < std::min(field.bytes.size(), at + kBytesPerLine); ++i) {
          text += smbus::Printf("%02x", field.bytes[i]);
        }
        text += "\n";
      }
    }
  }
  text += "end\n";
  return text;
}

// The lock sits on a file of its own because a save replaces the state file, and a lock on that
// would stay with the replaced one. On failure `*error` is set and fd_ is -1; on success `*error`
// is left alone.
StateLock::StateLock(const std::string& stateFile, unsigned waitSeconds, std::string* error) {
  const std::string lockFile = stateFile + ".lock";
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = "cannot open the lock file " + lockFile + ": " + std::strerror(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  // flock has no timeout, so it is tried without blocking every 5 ms. The deadline is looked at
  // only after a failed try, so a wait of 0 still makes one attempt.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      *error = errno == EWOULDBLOCK
                   ? "another smbusctl has held " + lockFile + " for " + std::to_string(waitSeconds) + " s"
                   : "cannot lock " + lockFile + ": " + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Closing the descriptor releases the lock. The lock file stays: if it were removed, one process
// could hold the old file while another locked a new one.
StateLock::~StateLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Gives the bytes, nullopt when nothing exists at the path, or the reason for a failure, so a
// missing file can be told from an unreadable one.
std::variant<std::vector<std::uint8_t>, std::nullopt_t, std::string> ReadStateFile(const std::string& path) {
  struct stat link {};
  // lstat looks at the link itself, so a dangling link is refused as a link and not taken for a
  // missing file.
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return "cannot read " + path + ": " + std::strerror(errno);
  }
  // The save renames a new file over the path; over a symbolic link that
  // would replace the link, not the file it names, so a link is refused.
  if (S_ISLNK(link.st_mode)) {
    return path + " is a symbolic link; name the state file itself";
  }
  auto contents = ReadRegularFile(path, kMaxStateFileBytes);
  if (auto* why = std::get_if<std::string>(&contents)) {
    std::string reason = std::move(*why);
    return reason;
  }
  std::vector<std::uint8_t> bytes = std::move(std::get<std::vector<std::uint8_t>>(contents));
  return bytes;
}

std::optional<std::string> SaveStateFile(const std::string& path, const std::string& text) {
  // The temporary file shares the directory because rename can't cross file systems. mkstemp
  // overwrites the X's in place, so the string then holds the real name.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    return "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
  }
  std::size_t written = 0;
  int error = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error = errno;
      break;
    }
    // write may take only part of the text; the loop goes on from there.
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the path naming an
  // incomplete file.
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  // The descriptor is closed after a failure too, but the first error is the one kept.
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  // Until the rename succeeds the old state file is untouched, so a failure costs only the
  // temporary file.
  if (error != 0) {
    ::unlink(temporary.c_str());
    return "cannot save " + path + ": " + std::strerror(error);
  }
  return std::nullopt;
}

}  // namespace smbus::tool
