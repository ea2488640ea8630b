// Runs the built smbusctl executable as a user would: arguments, a line of
// standard input, and the exit status, standard output and standard error
// it leaves.
#ifndef SMBUS_TESTS_TOOL_TOOL_RUNNER_H_
#define SMBUS_TESTS_TOOL_TOOL_RUNNER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace smbus::test {

struct ToolRun {
  int exitStatus = -1;  // 128 + the signal where a signal ended the tool
  std::string out;
  std::string err;
};

// Where the tool's standard output goes.
enum class Stdout {
  Pipe,             // read by the test (ToolRun::out)
  Full,             // /dev/full: every write fails with ENOSPC
  Closed,           // descriptor 1 not open
  BrokenPipe,       // a pipe whose reader has gone, SIGPIPE left at its default
  BrokenPipeNoSig,  // the same with SIGPIPE ignored, as some shells and runners start programs
};

// SMBUSCTL_PATH is the executable's path, set by the build. `environment`
// entries (NAME=VALUE) replace or extend the test's own environment.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input = "",
                const std::vector<std::string>& environment = {}, Stdout output = Stdout::Pipe);

// Starts the tool with its standard streams on /dev/null and returns its
// process id, for a test that signals it; SIGINT, SIGTERM and SIGHUP are at
// their default in it.
pid_t StartTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);
// Waits for a tool StartTool began; the exit status as in ToolRun.
int WaitTool(pid_t pid);

// A file in a fresh temporary directory that lives as long as the object.
class TempFile {
 public:
  explicit TempFile(const std::string& contents);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_; }
  // Makes the file an executable script.
  void MakeExecutable() const;

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace smbus::test

#endif  // SMBUS_TESTS_TOOL_TOOL_RUNNER_H_
