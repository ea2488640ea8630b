// The line protocol between smbusctl and the firmware test image. The tool
// writes one request per line into a file the image receives as a multiboot
// module; the image dispatches the module, runs each request through the
// SMBus PPI's Execute and reports on the debug console:
//   request  x OP ADDR CMD PEC LEN [B0 B1 ...]   (LEN '-' for NULL Length and Buffer)
//            n                                   (deliver the permanent-memory notification)
//            c REG                               (read a configuration dword of the controller)
//   answer   r STATUS LEN [B0 ...]                (STATUS 8 hex digits; on success the buffer)
//            r STATUS - V                         (a configuration read: V the dword)
//            r ERR                                (the line was malformed)
//            # text                               (what the image's start reported)
//            end
// Numbers are hex without 0x, fields separated by single spaces.
#ifndef SMBUS_TOOLS_QEMU_SCRIPT_H_
#define SMBUS_TOOLS_QEMU_SCRIPT_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Backend.h"

namespace smbusctl {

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

}  // namespace smbusctl

#endif  // SMBUS_TOOLS_QEMU_SCRIPT_H_
