// The tool's side of the request language of the firmware test image
// (described once, in firmware/image/Requests.h): the steps of a command
// written as request lines, one a line, into the file the image receives as
// a multiboot module (or the request module through the emulator's
// firmware-configuration interface), and the image's debug-console output
// read back into answers, notes and its boot lines.
#ifndef SMBUS_TOOLS_QEMU_SCRIPT_H_
#define SMBUS_TOOLS_QEMU_SCRIPT_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/Backend.h"

namespace smbus::tool {

std::string ScriptLine(const Step& step);
std::string BuildScript(std::span<const Step> steps);

struct ImageReport {
  std::vector<std::string> bootLines;  // before the first answer, without the "# " prefix
  // "# " lines between answers (a reset, guard bytes overwritten): the text
  // and the number of answers before it.
  struct Note {
    std::size_t after;
    std::string text;
  };
  std::vector<Note> notes;
  struct Answer {
    std::string line;  // as printed, for the trace
    bool malformed = false;
    EFI_STATUS status = EFI_SUCCESS;
    std::optional<std::size_t> length;
    std::vector<std::uint32_t> values;  // the fields after LEN
  };
  std::vector<Answer> answers;
  bool ended = false;
  std::vector<std::string> otherLines;
};

// Parses the debug-console output; a result line that does not follow the
// protocol throws PlatformError.
ImageReport ParseImageOutput(std::string_view output);

// The result of one step from its answer: buffer bytes for a transaction,
// the dword for a configuration read. Throws PlatformError where the answer
// does not fit the step.
StepResult ResultFor(const Step& step, const ImageReport::Answer& answer);

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_QEMU_SCRIPT_H_
