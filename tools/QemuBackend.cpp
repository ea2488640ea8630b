// The emulator backend: the module runs as real IA-32 code on the emulator's
// q35 machine, either inside the firmware test image (--platform qemu: the
// plan goes to the image as one script, a multiboot module) or in the PEI
// phase of the virtual-machine firmware (--platform pei: the module and a
// request module sit in that firmware's PEI volume, and the plan goes in
// through the emulator's firmware-configuration interface). Both answer in
// the same line protocol on the debug console and leave through the ISA
// debug-exit port once they have printed their last line.
//
// SIGINT, SIGTERM and SIGHUP are held back while a plan runs: one that
// arrives stops the emulator, the temporary directory is removed, and the
// signal then ends the tool as it would have.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "generated/firmware/EmulatorMachine.h"
#include "hostlib/EfiNames.h"
#include "tools/Backend.h"
#include "tools/Format.h"
#include "tools/QemuScript.h"

namespace smbus::tool {

namespace {

namespace fs = std::filesystem;

// Replaces the placeholder token in a machine argument with its value.
void Fill(std::string& argument, std::string_view token, const std::string& value) {
  if (const auto at = argument.find(token); at != std::string::npos) {
    argument.replace(at, token.size(), value);
  }
}

#ifndef SMBUSCTL_DEFAULT_IMAGE
#define SMBUSCTL_DEFAULT_IMAGE ""
#endif
#ifndef SMBUSCTL_DEFAULT_PEI_IMAGE
#define SMBUSCTL_DEFAULT_PEI_IMAGE ""
#endif
#ifndef SMBUSCTL_PEI_VARIABLES
#define SMBUSCTL_PEI_VARIABLES ""
#endif
#ifndef SMBUSCTL_DEFAULT_PEI_IMAGE_X64
#define SMBUSCTL_DEFAULT_PEI_IMAGE_X64 ""
#endif
#ifndef SMBUSCTL_PEI_VARIABLES_X64
#define SMBUSCTL_PEI_VARIABLES_X64 ""
#endif

// A private directory for the script and the console output, removed with
// everything in it when the run ends.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/smbusctl.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      throw PlatformError("cannot create a temporary directory under " + pattern);
    }
    path_ = pattern;
  }
  ~TempDir() { Remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }
  void Remove() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  fs::path path_;
};

// The signals that end the tool, blocked for as long as the object lives so
// that the wait for the emulator can take them (sigtimedwait) and clean up
// first. The emulator starts with the mask the tool had.
class HeldSignals {
 public:
  HeldSignals() {
    sigemptyset(&set_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&set_, signal);
    }
    sigprocmask(SIG_BLOCK, &set_, &previous_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  const sigset_t& Set() const { return set_; }
  const sigset_t& Previous() const { return previous_; }

 private:
  sigset_t set_{};
  sigset_t previous_{};
};

// A held signal that arrived while the emulator ran; it has been stopped.
struct Interrupted {
  int signal;
};

// Ends the tool with `signal` as its default action would have, once the
// caller has cleaned up.
[[noreturn]] void EndBySignal(int signal) {
  static_cast<void>(std::signal(signal, SIG_DFL));
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // An unblocked signal a process sends itself arrives before kill returns.
  static_cast<void>(::kill(::getpid(), signal));
  std::_Exit(128 + signal);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsExecutable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path); }

std::optional<fs::path> FindOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return IsExecutable(program) ? std::optional<fs::path>(program) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (IsExecutable(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// The last `count` non-empty lines of `text`, each on a line of its own and
// indented: what the emulator said before it stopped.
std::string Tail(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  std::string tail;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    tail += "\n  " + lines[i];
  }
  return tail;
}

class QemuBackend final : public Backend {
 public:
  QemuBackend(const Options& options, std::ostream& trace, std::ostream& notes)
      : options_(options), trace_(trace), notes_(notes), pei_(options.platform == Platform::Pei) {}

  void Run(std::span<const Step> steps, RunObserver& observer) override {
    const auto qemu = FindOnPath(options_.qemu);
    if (!qemu && options_.qemuGiven) {
      throw PlatformError(
          "--qemu " + options_.qemu +
          (options_.qemu.find('/') != std::string::npos ? " is not an executable file" : ": no such program on PATH"));
    }
    if (!qemu) {
      throw PlatformError(options_.qemu +
                          " is not installed (or not on PATH); install it with "
                          "'apt-get install qemu-system-x86', or name it with --qemu PATH");
    }
    const fs::path image = ImagePath();
    // An image named with --image was checked while parsing; one that has
    // gone since, or the default one, is reported here.
    if (image.empty() || !fs::is_regular_file(image)) {
      const std::string what = (pei_ ? "the flash image " : "the firmware test image ") +
                               (image.empty() ? std::string("(no default location)") : image.string());
      if (!options_.image.empty()) {
        throw PlatformError(what + " named with --image is missing or not a regular file");
      }
      throw PlatformError(what + " is missing; the host build makes it " +
                          (pei_ ? "where the virtual-machine firmware is installed (apt-get install ovmf-ia32) " : "") +
                          "(cmake --build --preset default), or name one with --image FILE");
    }
    const HeldSignals held;
    TempDir dir;
    const fs::path variables = dir.Path() / "variables.fd";
    if (pei_) {
      // --arch x64: the 2 MiB image of package ovmf, whose PEI phase is X64.
      const bool x64 = options_.arch == Arch::X64;
      const std::string store = x64 ? SMBUSCTL_PEI_VARIABLES_X64 : SMBUSCTL_PEI_VARIABLES;
      std::error_code error;
      if (!fs::copy_file(store, variables, error)) {
        throw PlatformError("the virtual-machine firmware's variable store " + store +
                            " cannot be copied (apt-get install " + (x64 ? "ovmf" : "ovmf-ia32") +
                            "): " + error.message());
      }
    }
    const fs::path script = dir.Path() / "script.txt";
    const fs::path console = dir.Path() / "console.txt";
    const fs::path log = dir.Path() / "qemu.log";
    // --after-memory: one "n" ahead of the command's steps, answered first.
    std::vector<Step> all;
    if (options_.afterMemory) {
      all.push_back(Step::Notify());
    }
    all.insert(all.end(), steps.begin(), steps.end());
    const std::size_t skip = all.size() - steps.size();
    std::ofstream(script) << BuildScript(all);

    const auto started = std::chrono::steady_clock::now();
    int exitStatus = 0;
    try {
      exitStatus = Spawn(*qemu, image, script, console, log, variables, held);
    } catch (const Interrupted& interrupted) {
      dir.Remove();
      EndBySignal(interrupted.signal);
    }
    wallMilliseconds_ +=
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

    const ImageReport report = ParseImageOutput(ReadFile(console));
    BootReport boot;
    for (const auto& line : report.bootLines) {
      boot.events.push_back(line);
      // "entry: r 00000000": what the module's entry returned.
      constexpr std::string_view kEntry = "entry: r ";
      if (line.rfind(kEntry, 0) == 0 && line.size() == kEntry.size() + 8) {
        boot.entryStatus =
            smbus::StatusFromReport(static_cast<std::uint32_t>(std::stoul(line.substr(kEntry.size()), nullptr, 16)));
      }
    }
    if (options_.trace) {
      for (const auto& line : report.bootLines) {
        trace_ << "[qemu] # " << line << "\n";
      }
    }
    if (skip > 0 && report.answers.size() >= skip) {
      const auto& answer = report.answers.front();
      if (options_.trace) {
        trace_ << "[qemu] > n\n[qemu] < " << answer.line << "\n";
      }
      if (answer.malformed || answer.status != EFI_SUCCESS) {
        throw PlatformError("installing permanent memory failed: '" + answer.line + "'");
      }
    }
    observer.OnBoot(boot);
    auto note = report.notes.begin();
    auto showNotes = [&](std::size_t answered) {
      for (; note != report.notes.end() && note->after <= answered; ++note) {
        notes_ << "smbusctl: the test image reports: " << note->text << "\n";
      }
    };
    for (std::size_t i = 0; i < steps.size() && i + skip < report.answers.size(); ++i) {
      showNotes(i + skip);
      const auto& answer = report.answers[i + skip];
      if (options_.trace) {
        trace_ << "[qemu] > " << ScriptLine(steps[i]) << "\n[qemu] < " << answer.line << "\n";
      }
      if (answer.malformed) {
        throw PlatformError("the firmware test image refused script line " + std::to_string(i + 1) + ": '" +
                            ScriptLine(steps[i]) + "'");
      }
      const StepResult result = ResultFor(steps[i], answer);
      observer.OnResult(i, steps[i], result);
    }
    showNotes(report.answers.size());
    if (report.answers.size() < all.size() || !report.ended) {
      const std::string detail = Tail(ReadFile(log), 5);
      throw PlatformError("the firmware test image stopped after " + std::to_string(report.answers.size()) + " of " +
                          std::to_string(all.size()) + " requests" + (report.ended ? "" : " without its end line") +
                          " (emulator exit status " + std::to_string(exitStatus) + ")" +
                          (detail.empty() ? "" : "; the emulator's last output:" + detail));
    }
  }

  std::optional<std::uint64_t> ElapsedNanoseconds() const override { return std::nullopt; }

  std::string TimeNote() const override {
    return "time: the emulator keeps no simulated bus clock; the run took " + std::to_string(wallMilliseconds_) +
           " ms of wall-clock time, emulator start included";
  }

 private:
  fs::path ImagePath() const {
    if (!options_.image.empty()) {
      return options_.image;
    }
    if (const char* env = std::getenv("SMBUSCTL_IMAGE"); env && *env) {
      return env;
    }
    if (!pei_) {
      return SMBUSCTL_DEFAULT_IMAGE;
    }
    return options_.arch == Arch::X64 ? SMBUSCTL_DEFAULT_PEI_IMAGE_X64 : SMBUSCTL_DEFAULT_PEI_IMAGE;
  }

  // The machine and how the plan reaches the code: a multiboot kernel and
  // module for the test image; the flash image, a copy of the variable store
  // and a firmware-configuration file for the PEI phase.
  std::vector<std::string> MachineArguments(const fs::path& image, const fs::path& script, const fs::path& variables,
                                            const fs::path& console) const {
    if (!pei_) {
      // The test image's machine is the one the emulator tests check
      // (generated/firmware/EmulatorMachine.h is made from
      // firmware/image/emulator-machine.txt); only the image, the script and
      // the console are this run's own.
      std::vector<std::string> args(std::begin(kEmulatorMachine), std::end(kEmulatorMachine));
      for (const std::string& own : {std::string("-kernel"), image.string(), std::string("-initrd"), script.string(),
                                     std::string("-debugcon"), "file:" + console.string()}) {
        args.push_back(own);
      }
      return args;
    }
    // The virtual-machine firmware's machine is the one the real-foundation
    // tests boot (firmware/companions/emulator-machine.txt, with {code} and
    // {variables} standing for this run's flash image and variable store);
    // the request file and the console are this run's own. The request
    // module prints on the debug console's default port.
    std::vector<std::string> args;
    for (std::string argument : kPeiMachine) {
      Fill(argument, "{code}", image.string());
      Fill(argument, "{variables}", variables.string());
      args.push_back(std::move(argument));
    }
    for (const std::string& own : {std::string("-fw_cfg"), "name=opt/smbusctl/requests,file=" + script.string(),
                                   std::string("-debugcon"), "file:" + console.string()}) {
      args.push_back(own);
    }
    return args;
  }

  // Runs the emulator to its end or to the timeout; returns its exit status
  // (the image's debug-exit value times two plus one), -1 when it was killed.
  int Spawn(const fs::path& qemu, const fs::path& image, const fs::path& script, const fs::path& console,
            const fs::path& log, const fs::path& variables, const HeldSignals& held) {
    std::vector<std::string> args = {qemu.string()};
    for (auto& argument : MachineArguments(image, script, variables, console)) {
      args.push_back(std::move(argument));
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setsigmask(&attributes, &held.Previous());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, qemu.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      throw PlatformError("cannot start " + qemu.string() + ": " + std::strerror(spawned));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.qemuTimeoutSeconds);
    int status = 0;
    while (true) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        throw PlatformError("the emulator did not finish within " + std::to_string(options_.qemuTimeoutSeconds) +
                            " s and was stopped");
      }
      // Up to 5 ms for one of the held signals, then look again.
      const timespec poll = {0, 5'000'000};
      const int signal = sigtimedwait(&held.Set(), nullptr, &poll);
      if (signal > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        throw Interrupted{signal};
      }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const Options& options_;
  std::ostream& trace_;
  std::ostream& notes_;
  const bool pei_;
  long long wallMilliseconds_ = 0;
};

}  // namespace

std::unique_ptr<Backend> MakeQemuBackend(const Options& options, std::ostream& trace, std::ostream& notes) {
  return std::make_unique<QemuBackend>(options, trace, notes);
}

}  // namespace smbus::tool
