// Script mode: the lines parsed up front, then the commands run on one
// backend. On the emulator a batching backend gathers every command's first
// plan, runs them in one boot and hands each command its answers.
#include "tools/Script.h"

#include <iterator>
#include <sstream>

#include "hostlib/Printf.h"
#include "tools/Commands.h"
#include "tools/InputFile.h"

namespace smbus::tool {

namespace {

// Thrown by the recording backend once it has a command's first plan: the
// command goes no further in the recording pass.
struct PlanRecorded {};

// Stands in for the emulator during the recording pass. Run never reaches the observer: it keeps
// the steps and throws, which abandons the command at the point where it would need answers.
class RecordingBackend final : public Backend {
 public:
  void Run(std::span<const Step> steps, RunObserver&) override {
    // Copied before the throw, because the span only views steps that the unwinding may destroy.
    plan.assign(steps.begin(), steps.end());
    recorded = true;
    throw PlanRecorded{};
  }
  std::optional<std::uint64_t> ElapsedNanoseconds() const override { return std::nullopt; }

  std::vector<Step> plan;
  // Kept apart from the plan, since an empty plan does not tell whether Run was called.
  bool recorded = false;
};

// Collects the answers of the one boot that runs every first plan.
class Collector final : public RunObserver {
 public:
  void OnBoot(const BootReport& report) override { boot = report; }
  bool OnResult(std::size_t index, const Step&, const StepResult& result) override {
    // Grows to fit the index, so a step that got no answer stays an empty optional or lies beyond
    // the end; RunScript treats both as no answer.
    if (results.size() <= index) {
      results.resize(index + 1);
    }
    results[index] = result;
    return true;
  }
  BootReport boot;
  std::vector<std::optional<StepResult>> results;
};

// One command's view of the emulator in a script: its first plan answered
// from the shared boot, any later plan run on the emulator itself.
class ReplayBackend final : public Backend {
 public:
  // The real backend and the boot report are held by reference and must outlive this object; the
  // plan and the results are its own.
  ReplayBackend(Backend& real, const BootReport& boot, std::vector<Step> plan,
                std::vector<std::optional<StepResult>> results)
      : real_(real), boot_(boot), plan_(std::move(plan)), results_(std::move(results)) {}

  void Run(std::span<const Step> steps, RunObserver& observer) override {
    if (replayed_) {
      real_.Run(steps, observer);
      return;
    }
    replayed_ = true;
    // The command runs a second time here, after the recording pass, and answers are matched to
    // steps by position alone. A different number of steps would pair them wrongly, so it throws;
    // the contents of the steps are not compared.
    if (steps.size() != plan_.size()) {
      throw PlatformError("a script command planned differently when it ran than when it was recorded");
    }
    observer.OnBoot(boot_);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (!results_.at(i)) {
        throw PlatformError("the emulator gave no answer to a script command's step " + std::to_string(i + 1));
      }
      // A false return ends the replay early. The steps after it have already run in the shared
      // boot; their answers are just not delivered.
      if (!observer.OnResult(i, steps[i], *results_[i])) {
        break;
      }
    }
  }
  std::optional<std::uint64_t> ElapsedNanoseconds() const override { return real_.ElapsedNanoseconds(); }
  std::string TimeNote() const override { return real_.TimeNote(); }

 private:
  Backend& real_;
  const BootReport& boot_;
  std::vector<Step> plan_;
  std::vector<std::optional<StepResult>> results_;
  bool replayed_ = false;
};

// The script's text, or nothing with the reason in `error`.
std::optional<std::string> ReadScript(const std::string& file, std::istream& in, std::string* error) {
  if (file == "-") {
    std::string text;
    char chunk[4096];
    // The last, partly filled chunk makes read fail while gcount is still above zero. With 5000
    // bytes the first read gives 4096, the second fails with 904, and the third has none and ends
    // the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
      // Checked after each chunk, so endless input is cut off at no more than one chunk past the
      // limit.
      if (text.size() > kMaxScriptBytes) {
        *error = "standard input holds more than " + std::to_string(kMaxScriptBytes) + " bytes";
        return std::nullopt;
      }
    }
    return text;
  }
  auto contents = ReadRegularFile(file, kMaxScriptBytes);
  // A string in the variant is the reason for failure; the byte vector is the contents.
  if (auto* why = std::get_if<std::string>(&contents)) {
    *error = *why;
    return std::nullopt;
  }
  const auto& bytes = std::get<std::vector<std::uint8_t>>(contents);
  return std::string(bytes.begin(), bytes.end());
}

void PrintTime(const Backend& backend, std::ostream& out) {
  if (const auto ns = backend.ElapsedNanoseconds()) {
    // Whole milliseconds, then three digits of microseconds, cut off and not rounded: 1234567 ns
    // prints as 1.234 ms.
    out << smbus::Printf("time: %llu.%03llu ms on the simulated bus\n",
                         static_cast<unsigned long long>(*ns / 1'000'000),
                         static_cast<unsigned long long>(*ns / 1'000 % 1'000));
  } else {
    out << backend.TimeNote() << "\n";
  }
}

}  // namespace

// Stops at the first bad line and returns its error in place of the commands, so RunScript starts
// nothing from a script that has a mistake anywhere.
std::variant<std::vector<ScriptCommand>, UsageError> ParseScript(const std::vector<std::string>& toolArguments,
                                                                 std::string_view text) {
  std::vector<ScriptCommand> commands;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // A last line without a newline needs its own case: npos + 1 wraps to 0, nothing would be
    // removed and the loop would not end.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Counted before blank lines are skipped, so messages give the line's number in the script.
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (line.find('\0') != std::string_view::npos) {
      return UsageError(where + "a NUL byte; a script is text", CommandKind::None);
    }
    const auto words = ScriptWords(line);
    if (words.empty()) {
      continue;
    }
    auto parsed = ParseScriptCommand(toolArguments, words);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
      return UsageError(where + error->what(), error->Command());
    }
    Invocation& inv = std::get<Invocation>(parsed);
    if (inv.help || inv.version) {
      return UsageError(where + "-h and -V are not commands", CommandKind::None);
    }
    // Standard input may be the script itself: a script cannot answer.
    if (AsksConfirmation(inv)) {
      return UsageError(where + "a write to " + smbus::Printf("0x%02x", inv.address) +
                            " asks for confirmation, which a script cannot give; add -y",
                        inv.command);
    }
    commands.push_back({lineNumber, std::move(inv)});
  }
  return commands;
}

// On the emulator the commands run twice: once against a recorder to collect their first plans,
// then again with the answers of the shared boot. The simulator skips the first pass. Returns the
// status of the first command that failed, or success.
int RunScript(const std::vector<std::string>& toolArguments, const Invocation& invocation,
              const BackendFactory& makeBackend, std::istream& in, std::ostream& out, std::ostream& err) {
  const std::string& file = *invocation.script;
  std::string why;
  const auto text = ReadScript(file, in, &why);
  if (!text) {
    err << "smbusctl: --script: " << why << "\n" << Usage(CommandKind::None);
    return kExitUsage;
  }
  auto parsed = ParseScript(toolArguments, *text);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    err << "smbusctl: --script " << file << ": " << error->what() << "\n" << Usage(error->Command());
    return kExitUsage;
  }
  const auto& commands = std::get<std::vector<ScriptCommand>>(parsed);

  const std::unique_ptr<Backend> backend = makeBackend(invocation.options);
  // The emulator: every command's first plan, in one boot.
  const bool batch = invocation.options.platform != Platform::Sim;
  // Both are indexed like the commands. Without batching the flags stay false and the second loop
  // runs each command directly on the backend.
  std::vector<std::vector<Step>> plans(commands.size());
  std::vector<bool> planned(commands.size(), false);
  Collector collector;
  if (batch) {
    std::vector<Step> all;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      RecordingBackend recorder;
      // Whatever a command prints while being recorded is dropped, because it runs again below
      // with the real streams.
      std::ostringstream discarded;
      try {
        RunCommand(commands[i].invocation, recorder, discarded, discarded);
      } catch (const PlanRecorded&) {
      }
      // A command that returned without calling Run stays unplanned and goes to the real backend
      // in the second pass.
      planned[i] = recorder.recorded;
      plans[i] = std::move(recorder.plan);
      // Plans are joined in command order; the offset in the second pass relies on this to find
      // each command's answers.
      all.insert(all.end(), plans[i].begin(), plans[i].end());
    }
    if (!all.empty()) {
      backend->Run(all, collector);
    }
  }

  int first = kExitSuccess;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    int status = kExitSuccess;
    const Invocation& inv = commands[i].invocation;
    try {
      if (batch && planned[i]) {
        std::vector<std::optional<StepResult>> results;
        for (std::size_t s = 0; s < plans[i].size(); ++s) {
          // With plans of 2 and 3 steps, the second command starts at offset 2 and takes results 2
          // to 4. An index past the collected results becomes an empty optional, which the replay
          // reports if it gets to that step.
          results.push_back(offset + s < collector.results.size() ? collector.results[offset + s] : std::nullopt);
        }
        // Moved on before the command runs, so a failure under keepGoing does not shift the
        // answers of the commands after it.
        offset += plans[i].size();
        ReplayBackend replay(*backend, collector.boot, plans[i], std::move(results));
        status = RunCommand(inv, replay, out, err);
      } else {
        status = RunCommand(inv, *backend, out, err);
      }
    } catch (const PlatformError& error) {
      // Flushed first so that the command's own output comes ahead of the error when both streams
      // go to the same place.
      out.flush();
      err << "smbusctl: " << CommandName(inv.command) << ": " << error.what() << "\n";
      status = kExitPlatform;
    }
    if (status != kExitSuccess) {
      err << "smbusctl: --script " << file << ": line " << commands[i].line << " failed (exit status " << status
          << ")\n";
      // Later failures do not replace the first one's status.
      if (first == kExitSuccess) {
        first = status;
      }
      // A platform failure ends the script even with keepGoing set; other failures end it only
      // without.
      if (!invocation.keepGoing || status == kExitPlatform) {
        break;
      }
    }
  }
  // Reached after an early break too, so the time is also printed for a script that failed.
  if (invocation.options.time) {
    PrintTime(*backend, out);
  }
  backend->Finish();
  return first;
}

}  // namespace smbus::tool
