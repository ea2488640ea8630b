// Runs the built smbusctl executable as a user would: arguments, a line of
// standard input, and the exit status, standard output and standard error
// it leaves.
#ifndef SMBUS_TESTS_TOOL_TOOL_RUNNER_H_
#define SMBUS_TESTS_TOOL_TOOL_RUNNER_H_

#include <string>
#include <vector>

namespace smbusctl_test {

struct ToolRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// SMBUSCTL_PATH is the executable's path, set by the build. `environment`
// entries (NAME=VALUE) replace or extend the test's own environment.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input = "",
                const std::vector<std::string>& environment = {});

// A file in a fresh temporary directory that lives as long as the object.
class TempFile {
 public:
  explicit TempFile(const std::string& contents);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace smbusctl_test

#endif  // SMBUS_TESTS_TOOL_TOOL_RUNNER_H_
