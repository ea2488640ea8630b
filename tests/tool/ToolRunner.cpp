// The runner behind the command-line tests: the tool runs in a child process
// with its standard streams on pipes, so a test sees exactly what a user's
// terminal or script would.
#include "tests/tool/ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace smbus::test {

namespace {

// Runs the tool with posix_spawn in two ways: RunTool connects it to three pipes and sees it
// through to its end, while StartTool leaves it running on /dev/null for WaitTool to collect.
// RunTool depends on its order: the child's descriptors are planned, the tool is spawned, the
// parent drops its copies of the child's pipe ends, input is sent and closed, both outputs are
// drained together, and then the process is reaped. TempFile supplies files on disk for the tool
// to work on and deletes them with the object.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe(fds) != 0) {
      throw std::runtime_error("pipe");
    }
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  void CloseEnd(int which) {
    if (fds[which] >= 0) {
      close(fds[which]);
    }
    // The -1 keeps the destructor and a second call from closing the number again, when it may
    // already belong to another descriptor.
    fds[which] = -1;
  }
};

// argv for the tool and the test's environment with `environment` laid over
// it; the strings live in the object.
struct Command {
  static std::vector<std::string> WithProgram(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {SMBUSCTL_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }

  std::vector<std::string> strings;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  Command(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
      : strings(WithProgram(arguments)), env(environment) {
    // Pointers are taken once the vector has stopped growing: a reallocation moves the strings,
    // and short ones may hold their characters inside the object. The same holds for `env` below.
    for (auto& a : strings) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      // The "=" belongs to the comparison. With PATH=/x given, an inherited PATH is dropped, but
      // an inherited PAT stays because "PAT=" does not begin "PATH=/x".
      if (std::none_of(environment.begin(), environment.end(),
                       [&](const std::string& given) { return given.rfind(name + "=", 0) == 0; })) {
        env.push_back(entry);
      }
    }
    for (auto& entry : env) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
  }
};

// Follows the shell convention: a tool ended by SIGTERM (15) gives 143.
int ExitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input,
                const std::vector<std::string>& environment, Stdout output) {
  Command command(arguments, environment);
  Pipe in, out, err;
  // No reader from the start: the tool's first write to the pipe fails.
  if (output == Stdout::BrokenPipe || output == Stdout::BrokenPipeNoSig) {
    out.CloseEnd(0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
  switch (output) {
    case Stdout::Pipe:
    case Stdout::BrokenPipe:
    case Stdout::BrokenPipeNoSig: posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1); break;
    case Stdout::Full: posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0); break;
    case Stdout::Closed: posix_spawn_file_actions_addclose(&actions, 1); break;
  }
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  // File actions run in the child in the order they were added, so the pipe ends close after the
  // dup2 calls have copied them. A child that kept the write end of its own input would never see
  // end of file there.
  for (Pipe* p : {&in, &out, &err}) {
    for (int fd : p->fds) {
      if (fd >= 0) {
        posix_spawn_file_actions_addclose(&actions, fd);
      }
    }
  }
  // An ignored signal stays ignored across exec; a default one is reset.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (output != Stdout::BrokenPipeNoSig) {
    sigaddset(&defaults, SIGPIPE);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // The child inherits the ignored state from here, and the attributes above turn it back to the
  // default in all modes but BrokenPipeNoSig. The result does not depend on how the test itself
  // was started.
  sigaction(SIGPIPE, &ignore, &previous);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, command.argv[0], &actions, &attributes, command.argv.data(), command.envp.data());
  sigaction(SIGPIPE, &previous, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    throw std::runtime_error(std::string("cannot start ") + command.argv[0]);
  }
  // While the parent held a write end of out or err, reads from that pipe could not reach end of
  // file and the loop below would not finish.
  in.CloseEnd(0);
  out.CloseEnd(1);
  err.CloseEnd(1);
  // The input is one short answer; it fits in the pipe.
  if (!input.empty() && write(in.fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("write to the tool's input");
  }
  // Ends the tool's input; with an empty `input` it sees end of file at once.
  in.CloseEnd(1);

  ToolRun run;
  // poll skips negative descriptors. In the two broken-pipe modes out.fds[0] is -1, so `open`
  // starts at 1 and only err is read.
  std::array<pollfd, 2> fds = {{{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks = {&run.out, &run.err};
  int open = 0;
  for (const auto& fd : fds) {
    open += fd.fd >= 0 ? 1 : 0;
  }
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A writer that closes without leaving data may raise POLLHUP alone; the read then returns 0
      // and retires the stream.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }
  int status = 0;
  // Waiting comes after draining, since a tool blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  run.exitStatus = ExitStatusOf(status);
  return run;
}

pid_t StartTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  Command command(arguments, environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  // The signal mask is inherited too. A signal blocked in the test would stay pending in the tool,
  // so the child starts with an empty mask.
  sigset_t unblocked;
  sigemptyset(&unblocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &unblocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, command.argv[0], &actions, &attributes, command.argv.data(), command.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    throw std::runtime_error(std::string("cannot start ") + command.argv[0]);
  }
  return pid;
}

// Blocks until the tool ends and reaps it, after which the system may reuse the pid.
int WaitTool(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return ExitStatusOf(status);
}

TempFile::TempFile(const std::string& contents) {
  std::string pattern = (std::filesystem::temp_directory_path() / "smbusctl-test.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the real directory name.
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("mkdtemp");
  }
  dir_ = pattern;
  path_ = dir_ + "/file.bin";
  // The temporary stream closes at the end of the statement, so the contents are written out
  // before the constructor returns.
  std::ofstream(path_, std::ios::binary) << contents;
}

void TempFile::MakeExecutable() const { std::filesystem::permissions(path_, std::filesystem::perms::owner_all); }

TempFile::~TempFile() {
  // With an error_code, a failed removal is dropped instead of thrown from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace smbus::test
