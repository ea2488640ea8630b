// The file is opened without blocking (a FIFO would otherwise wait for a
// writer), checked with fstat on the descriptor that is then read (no window
// between the check and the read), and read up to one byte past the limit so
// that a file growing meanwhile is still refused.
#include "tools/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace smbus::tool {

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Opens a file for reading without blocking on a FIFO or taking a terminal.
int OpenForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Why the file open on fd is no regular file that can be read, or nothing
// (its status then in status).
std::optional<std::string> NotRegular(const Descriptor& fd, const std::string& path, struct stat& status) {
  if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0) {
    return "cannot read " + path + ": " + std::strerror(errno);
  }
  if (!S_ISREG(status.st_mode)) {
    const std::string kind = KindOf(status.st_mode);
    return path + " is " + kind + (kind.rfind("not", 0) == 0 ? "" : ", not a regular file");
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::vector<std::uint8_t>, std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  const Descriptor fd(OpenForReading(path));
  struct stat status {};
  if (auto refusal = NotRegular(fd, path, status)) {
    return *refusal;
  }
  const auto tooBig = [&](unsigned long long size) {
    return path + " holds " + std::to_string(size) + " bytes, more than " + std::to_string(maxBytes);
  };
  if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > maxBytes) {
    return tooBig(static_cast<unsigned long long>(status.st_size));
  }
  // A file whose size its status does not tell (those of /proc say 0) is
  // known only to hold more than was read: the read stops one byte past the
  // limit, and that byte count is not the file's size.
  const auto grew = [&]() { return path + " holds more than " + std::to_string(maxBytes) + " bytes"; };
  std::vector<std::uint8_t> bytes(maxBytes + 1);
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.Get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return "cannot read " + path + ": " + std::strerror(errno);
    }
    if (n == 0) {
      break;
    }
    have += static_cast<std::size_t>(n);
  }
  if (have > maxBytes) {
    return grew();
  }
  bytes.resize(have);
  return bytes;
}

std::optional<std::string> CheckRegularFile(const std::string& path) {
  const Descriptor fd(OpenForReading(path));
  struct stat status {};
  if (auto refusal = NotRegular(fd, path, status)) {
    return *refusal;
  }
  if (status.st_size == 0) {
    return path + " is empty";
  }
  return std::nullopt;
}

}  // namespace smbus::tool
