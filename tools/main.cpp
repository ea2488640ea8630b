// smbusctl: explores an SMBus through the SMBus PEI module, in the manner of
// the common I2C command-line tools. Every transaction is a call of the
// module's Execute, found the way a consumer finds it, on the simulated
// platform or inside the firmware test image under the emulator.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "hostlib/Printf.h"
#include "tools/Backend.h"
#include "tools/Commands.h"
#include "tools/Format.h"
#include "tools/Options.h"
#include "tools/Script.h"

namespace {

using namespace smbus::tool;

// Standard output, buffered here and written with write(2), so that the
// reason of the first write that fails is kept, whichever output operation
// met it: a text longer than the buffer fails inside the operation that
// writes it, long before the final flush.
class StandardOutput : public std::streambuf {
 public:
  StandardOutput() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  ~StandardOutput() override { Drain(); }

  // errno of the first write that failed, 0 while none has.
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (Drain() != 0) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain(); }

 private:
  // Writes what is buffered; what a failed write could not take is dropped.
  int Drain() {
    const char* next = pbase();
    int result = 0;
    while (next < pptr()) {
      const ssize_t written = ::write(STDOUT_FILENO, next, static_cast<size_t>(pptr() - next));
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        if (error_ == 0) {
          error_ = written < 0 ? errno : EIO;
        }
        result = -1;
        break;
      }
      next += written;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return result;
  }

  std::array<char, 8192> buffer_{};
  int error_ = 0;
};

// Standard output is checked before the tool ends: a full disk, a closed
// descriptor or a reader that went away is a failure with its reason, never
// a silent success.
int FinishOutput(int status, const StandardOutput& output) {
  std::cout.flush();
  if (std::cout.good()) {
    return status;
  }
  const int error = output.Error();
  std::cerr << "smbusctl: cannot write standard output" << (error != 0 ? std::string(": ") + std::strerror(error) : "")
            << "\n";
  return kExitOutput;
}

// "get: ", or nothing before a command is known.
std::string Where(const Invocation& invocation) {
  return invocation.command == CommandKind::None ? std::string() : std::string(CommandName(invocation.command)) + ": ";
}

std::unique_ptr<Backend> MakeBackend(const Options& options) {
  return options.platform != Platform::Sim ? MakeQemuBackend(options, std::cout, std::cerr)
                                           : MakeSimBackend(options, std::cout, std::cerr);
}

int Run(const std::vector<std::string>& arguments, Invocation& invocation) {
  auto parsed = ParseArguments(arguments);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::cerr << "smbusctl: " << error->what() << "\n" << Usage(error->Command());
    return kExitUsage;
  }
  invocation = std::move(std::get<Invocation>(parsed));
  if (invocation.help) {
    std::cout << Help(invocation.command);
    return kExitSuccess;
  }
  if (invocation.version) {
    std::cout << VersionLine() << "\n";
    return kExitSuccess;
  }
  try {
    if (invocation.script) {
      return RunScript(arguments, invocation, MakeBackend, std::cin, std::cout, std::cerr);
    }
    // Every argument was checked while parsing; building a backend touches
    // nothing (a --state file is locked and loaded), and the confirmation
    // comes before the module is dispatched.
    const std::unique_ptr<Backend> backend = MakeBackend(invocation.options);
    if (!ConfirmRiskyWrite(invocation, std::cin, std::cerr)) {
      return kExitUsage;
    }
    const int status = RunCommand(invocation, *backend, std::cout, std::cerr);
    if (invocation.options.time) {
      if (const auto ns = backend->ElapsedNanoseconds()) {
        std::cout << smbus::Printf("time: %llu.%03llu ms on the simulated bus\n",
                                   static_cast<unsigned long long>(*ns / 1'000'000),
                                   static_cast<unsigned long long>(*ns / 1'000 % 1'000));
      } else {
        std::cout << backend->TimeNote() << "\n";
      }
    }
    backend->Finish();
    return status;
  } catch (const StateError& error) {
    // An unfit state file is refused as an unfit --eeprom file is.
    std::cerr << "smbusctl: " << error.what() << "\n" << Usage(invocation.command);
    return kExitUsage;
  } catch (const PlatformError& error) {
    std::cout.flush();
    std::cerr << "smbusctl: " << CommandName(invocation.command) << ": " << error.what() << "\n";
    return kExitPlatform;
  }
}

}  // namespace

int main(int argc, char** argv) {
  StandardOutput output;
  std::streambuf* const original = std::cout.rdbuf(&output);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  Invocation invocation;
  int status = kExitPlatform;
  // Nothing a command throws reaches std::terminate: it ends the run with
  // its reason and the platform's exit status.
  try {
    status = Run(arguments, invocation);
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "smbusctl: " << Where(invocation) << "internal error: " << error.what() << "\n";
    status = kExitPlatform;
  } catch (...) {
    std::cout.flush();
    std::cerr << "smbusctl: " << Where(invocation) << "internal error\n";
    status = kExitPlatform;
  }
  status = FinishOutput(status, output);
  std::cout.rdbuf(original);
  return status;
}
