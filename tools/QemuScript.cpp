// Writing requests and reading answers of the test image's line protocol.
#include "tools/QemuScript.h"

#include <charconv>
#include <sstream>

#include "hostlib/EfiNames.h"
#include "hostlib/Printf.h"
#include "tools/Format.h"
namespace smbus::tool {

namespace {

// Empty stretches are skipped, so doubled or trailing spaces add no field. The views point into
// the caller's line, which must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t space = line.find(' ', at);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    if (end > at) {
      fields.push_back(line.substr(at, end - at));
    }
    at = end + 1;
  }
  return fields;
}

// Accepts a field only when from_chars consumes all of it: "1G" stops after the 1 and is refused,
// as are "0x10", an empty field and a value above max. The whole line is passed just for the
// message.
std::uint64_t HexField(std::string_view field, std::string_view line, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  if (field.empty() || error != std::errc{} || end != field.data() + field.size() || value > max) {
    throw PlatformError("the firmware test image answered with a malformed line: '" + std::string(line) + "'");
  }
  return value;
}

}  // namespace

std::string ScriptLine(const Step& step) {
  switch (step.kind) {
    case Step::Kind::Notify: return "n";
    case Step::Kind::ConfigRead: return smbus::Printf("c %x", step.configRegister);
    case Step::Kind::Execute: break;
  }
  std::string line = smbus::Printf("x %x %x %x %d ", static_cast<unsigned>(step.operation), step.address, step.command,
                                   step.pec ? 1 : 0);
  // Tests for presence, not for zero: a length of 0 is written as "0", a missing one as "-".
  line += step.length ? smbus::Printf("%zx", *step.length) : "-";
  for (std::uint8_t byte : step.buffer) {
    line += smbus::Printf(" %02x", byte);
  }
  return line;
}

std::string BuildScript(std::span<const Step> steps) {
  std::string script;
  for (const Step& step : steps) {
    script += ScriptLine(step) + "\n";
  }
  return script;
}

ImageReport ParseImageOutput(std::string_view output) {
  ImageReport report;
  std::istringstream lines{std::string(output)};
  std::string line;
  while (std::getline(lines, line)) {
    // getline removes only the newline; with a carriage return left on, "end" would not match
    // below.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // Everything after the end line is the emulator's, blank lines included.
    if (report.ended) {
      report.otherLines.push_back(line);
      continue;
    }
    if (line.rfind("# ", 0) == 0 || line == "#") {
      std::string text = line.size() > 2 ? line.substr(2) : "";
      if (report.answers.empty()) {
        report.bootLines.push_back(std::move(text));
      } else {
        // The note keeps how many answers came before it; with 2, the backend prints it ahead of
        // the answer at index 2.
        report.notes.push_back({report.answers.size(), std::move(text)});
      }
    } else if (line == "end") {
      report.ended = true;
    } else if (line == "r ERR") {
      // A refusal still takes a place among the answers, so later ones keep the index of their
      // step. It must be matched before the general "r " case, which would throw on its two
      // fields.
      report.answers.push_back({line, true, EFI_SUCCESS, std::nullopt, {}});
    } else if (line.rfind("r ", 0) == 0) {
      const auto fields = Fields(line);
      // The shortest accepted line has three fields, as in "r 00000000 -". "r 00000000 2 12 34"
      // gives length 2 and the values 0x12 and 0x34.
      if (fields.size() < 3 || fields[1].size() != 8) {
        throw PlatformError("the firmware test image answered with a malformed line: '" + line + "'");
      }
      ImageReport::Answer answer{line, false, EFI_SUCCESS, std::nullopt, {}};
      answer.status = smbus::StatusFromReport(static_cast<std::uint32_t>(HexField(fields[1], line, 0xFFFFFFFFu)));
      if (fields[2] != "-") {
        answer.length = static_cast<std::size_t>(HexField(fields[2], line, 0xFFFFFFFFu));
      }
      for (std::size_t i = 3; i < fields.size(); ++i) {
        answer.values.push_back(static_cast<std::uint32_t>(HexField(fields[i], line, 0xFFFFFFFFu)));
      }
      report.answers.push_back(std::move(answer));
    } else if (!line.empty()) {
      report.otherLines.push_back(line);
    }
  }
  return report;
}

StepResult ResultFor(const Step& step, const ImageReport::Answer& answer) {
  StepResult result;
  result.status = answer.status;
  result.length = answer.length;
  if (step.kind == Step::Kind::ConfigRead) {
    // A failed read is returned with its status and no configValue; a successful one must carry
    // exactly one value.
    if (answer.status == EFI_SUCCESS) {
      if (answer.values.size() != 1) {
        throw PlatformError("the firmware test image answered a configuration read with '" + answer.line + "'");
      }
      result.configValue = answer.values[0];
    }
    return result;
  }
  for (std::uint32_t value : answer.values) {
    // Answers hold 32-bit values because configuration reads share the format; without this check
    // the cast below would turn 0x100 into 0.
    if (value > 0xFF) {
      throw PlatformError("the firmware test image answered with a byte out of range: '" + answer.line + "'");
    }
    result.data.push_back(static_cast<std::uint8_t>(value));
  }
  return result;
}

}  // namespace smbus::tool
