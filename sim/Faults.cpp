// Fault names and their text form.
#include "sim/Faults.h"

#include <array>
#include <charconv>
#include <utility>

namespace smbus::sim {

namespace {

// Turns fault plans into text and back, with one table serving both directions so that a name
// parses to the kind it was printed from. Parsing cuts the text at the first comma, then at the
// '@' before it, and resolves the name first because the default byte depends on the kind.
// Schedule and options then overwrite the defaults in the plan, and the first bad part ends the
// parse with nullopt. Formatting leaves out what parsing would fill in by default.
constexpr std::array<std::pair<FaultKind, const char*>, 9> kNames = {{
    {FaultKind::BusError, "bus-error"},
    {FaultKind::Nack, "nack"},
    {FaultKind::Hang, "hang"},
    {FaultKind::InUse, "in-use"},
    {FaultKind::Busy, "busy"},
    {FaultKind::BadPec, "bad-pec"},
    {FaultKind::NoByteDone, "no-byte-done"},
    {FaultKind::EndlessBlock, "endless-block"},
    {FaultKind::LateDeviceError, "late-device-error"},
}};

// The whole text must be one number: "12" and "0x1F" pass, while "12ab" stops early and fails,
// although 12 has by then been stored. A bare "0x" is too short for the prefix test and fails as
// decimal. Values too large for Number fail as well.
template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool Fail(std::string* error, std::string message) {
  if (error != nullptr) {
    *error = std::move(message);
  }
  return false;
}

}  // namespace

const char* FaultName(FaultKind kind) {
  for (const auto& [k, name] : kNames) {
    if (k == kind) {
      return name;
    }
  }
  return "?";
}

std::optional<FaultKind> FaultKindFromName(std::string_view name) {
  for (const auto& [kind, text] : kNames) {
    if (name == text) {
      return kind;
    }
  }
  return std::nullopt;
}

std::optional<FaultPlan> ParseFault(std::string_view text, std::string* error) {
  FaultPlan plan;
  // Kept for the messages, since text is narrowed to the bare name below.
  const std::string original(text);
  // Options after the first comma.
  std::string_view options;
  // Options are cut off first, so the search for '@' sees only the name and schedule.
  if (const size_t comma = text.find(','); comma != std::string_view::npos) {
    options = text.substr(comma + 1);
    text = text.substr(0, comma);
  }
  // NAME[@N][xC|+]
  std::string_view schedule;
  if (const size_t at = text.find('@'); at != std::string_view::npos) {
    schedule = text.substr(at + 1);
    text = text.substr(0, at);
    // Rejected here so that an empty schedule further down can only mean that no '@' was given.
    if (schedule.empty()) {
      Fail(error, "fault '" + original + "': '@' needs a transaction number");
      return std::nullopt;
    }
  }
  const std::optional<FaultKind> kind = FaultKindFromName(text);
  if (!kind) {
    Fail(error, "unknown fault '" + std::string(text) +
                    "' (bus-error, nack, hang, in-use, busy, bad-pec, no-byte-done, endless-block, late-device-error)");
    return std::nullopt;
  }
  plan.kind = *kind;
  // Must precede the options, so that an explicit byte=K, even byte=0, replaces this default.
  if (plan.kind == FaultKind::NoByteDone) {
    plan.byte = 1;
  }
  if (!schedule.empty()) {
    // A schedule without a suffix affects one transaction: "@3" gives at 3, count 1, whereas no
    // schedule leaves at 1, count 0.
    plan.count = 1;
    std::string_view number = schedule;
    if (number.back() == '+') {
      plan.count = 0;
      number.remove_suffix(1);
    } else if (const size_t x = number.find('x'); x != std::string_view::npos) {
      // For "@4x3" the count is 3 and the number left is "4", so transactions 4, 5 and 6 are
      // covered. A zero count is refused because 0 in the plan means without end.
      if (!ParseNumber(number.substr(x + 1), &plan.count) || plan.count == 0) {
        Fail(error, "fault '" + original + "': bad count after 'x'");
        return std::nullopt;
      }
      number = number.substr(0, x);
    }
    if (!ParseNumber(number, &plan.at) || plan.at == 0) {
      Fail(error, "fault '" + original + "': bad transaction number (1 is the first)");
      return std::nullopt;
    }
  }
  while (!options.empty()) {
    std::string_view option = options;
    if (const size_t comma = options.find(','); comma != std::string_view::npos) {
      option = options.substr(0, comma);
      options = options.substr(comma + 1);
    } else {
      options = {};
    }
    // Without '=' the whole option becomes the key and the value stays empty, which ParseNumber
    // refuses. A repeated key overwrites the earlier value.
    const size_t equals = option.find('=');
    const std::string_view key = option.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : option.substr(equals + 1);
    bool ok = false;
    if (key == "byte") {
      ok = ParseNumber(value, &plan.byte);
    } else if (key == "for") {
      ok = ParseNumber(value, &plan.durationUs);
    }
    if (!ok) {
      Fail(error, "fault '" + original + "': bad option '" + std::string(option) + "' (byte=K, for=MICROSECONDS)");
      return std::nullopt;
    }
  }
  return plan;
}

std::string FormatFault(const FaultPlan& plan) {
  std::string text = FaultName(plan.kind);
  // At 1 with count 0 is what a bare name parses to, so "nack@1+" comes back as "nack".
  if (!(plan.at == 1 && plan.count == 0)) {
    text += "@" + std::to_string(plan.at);
    if (plan.count == 0) {
      text += "+";
    } else if (plan.count != 1) {
      text += "x" + std::to_string(plan.count);
    }
  }
  // Must match the default ParseFault sets for this kind, or a plan would change on its way
  // through text.
  const uint32_t defaultByte = plan.kind == FaultKind::NoByteDone ? 1 : 0;
  if (plan.byte != defaultByte) {
    text += ",byte=" + std::to_string(plan.byte);
  }
  if (plan.durationUs != 0) {
    text += ",for=" + std::to_string(plan.durationUs);
  }
  return text;
}

}  // namespace smbus::sim
