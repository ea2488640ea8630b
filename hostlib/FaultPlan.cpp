// Fault names and their text form.
#include "hostlib/FaultPlan.h"

#include <array>
#include <charconv>
#include <utility>

#include "hostlib/Printf.h"

namespace smbus {

namespace {

// Converts fault plans between their text form and FaultPlan. ParseFault cuts the text at the
// first comma and then at the '@', looks up the name, and passes the schedule to ParseSchedule and
// each option to ParseOption, which fill in the same plan. The kind has to be known before the
// options are read, because it decides which of them are allowed. FormatFault goes the other way
// and leaves out what parsing would supply by default. Both directions share this table, and its
// order is the order in which messages list the names.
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

// The enumerator's value is the shift, so a set of kinds fits in one unsigned: NoByteDone is 6 and
// gives 0x40.
constexpr unsigned Bit(FaultKind kind) { return 1u << static_cast<unsigned>(kind); }

// The options after the name and schedule, and the kinds that take each.
enum class Key : std::uint8_t { Byte, For, Addr };
struct OptionKey {
  Key key;
  std::string_view name;
  unsigned kinds;
};
// Takes indexes this table by the Key value, so the rows must stay in the order of the
// enumerators. The last field is the set of kinds that accept the option.
constexpr std::array<OptionKey, 3> kKeys = {{
    {Key::Byte, "byte", Bit(FaultKind::BusError) | Bit(FaultKind::Nack) | Bit(FaultKind::NoByteDone)},
    {Key::For, "for", Bit(FaultKind::InUse) | Bit(FaultKind::Busy)},
    {Key::Addr, "addr", Bit(FaultKind::Nack) | Bit(FaultKind::BadPec)},
}};
constexpr bool Takes(Key key, FaultKind kind) { return (kKeys[static_cast<size_t>(key)].kinds & Bit(kind)) != 0; }
constexpr std::string_view kOptionsHelp = "byte=K, for=MICROSECONDS, addr=0xNN";

bool HasHexPrefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Takes a number, decimal or hex with 0x, from the front of `text`; false
// when none is there or it does not fit.
template <typename Number>
bool TakeNumber(std::string_view& text, Number* value) {
  int base = 10;
  std::string_view digits = text;
  if (HasHexPrefix(digits)) {
    digits.remove_prefix(2);
    base = 16;
  }
  // from_chars does not accept a 0x prefix itself, which is why it was removed above. A bare "0x"
  // leaves no digits and fails, as does a number too large for the type.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *value, base);
  if (error != std::errc() || end == digits.data()) {
    return false;
  }
  // Measured from the start of text, not of digits, so the prefix is consumed too: "0x10+"
  // advances by 4 and leaves "+".
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

// The whole of `text` as one number.
template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  // TakeNumber must run first, since it shortens the local view that empty() then tests: "5us"
  // leaves "us" and is refused.
  return TakeNumber(text, value) && text.empty();
}

// The result is false in every case, so a parser can report and leave in one return statement.
bool Fail(std::string* error, std::string message) {
  if (error != nullptr) {
    *error = std::move(message);
  }
  return false;
}

// NAME's schedule after the '@': N, NxC or N+.
bool ParseSchedule(std::string_view schedule, FaultPlan& plan, const std::string& original, std::string* error) {
  if (schedule.empty()) {
    return Fail(error, "fault '" + original + "': '@' needs a transaction number");
  }
  // On success schedule holds only what follows the number. "1x19" is not read as hex, because the
  // prefix needs a leading 0: it gives 1 and leaves "x19".
  if (!TakeNumber(schedule, &plan.at) || plan.at == 0) {
    return Fail(error, "fault '" + original + "': bad transaction number (1 is the first)");
  }
  // A bare @N means one transaction, unlike the plan's initial count of 0, which stands for no
  // limit.
  plan.count = 1;
  if (schedule == "+") {
    plan.count = 0;
  } else if (!schedule.empty() && schedule.front() == 'x') {
    // A count of 0 is refused because the plan would read it as unlimited. "3x4" gives at 3 and
    // count 4, covering transactions 3 to 6.
    if (!ParseNumber(schedule.substr(1), &plan.count) || plan.count == 0) {
      return Fail(error, "fault '" + original + "': bad count after 'x'");
    }
  } else if (!schedule.empty()) {
    return Fail(error, "fault '" + original + "': '" + std::string(schedule) +
                           "' after the transaction number (xC for C transactions, + for every one on)");
  }
  return true;
}

bool ParseOption(std::string_view option, unsigned& seen, FaultPlan& plan, const std::string& original,
                 std::string* error) {
  if (option.empty()) {
    return Fail(error, "fault '" + original + "': empty option (a ',' with nothing after it)");
  }
  // Without an '=', name becomes the whole option and value stays empty; the check after the key
  // lookup refuses that.
  const size_t equals = option.find('=');
  const std::string_view name = option.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? std::string_view{} : option.substr(equals + 1);
  const OptionKey* key = nullptr;
  for (const OptionKey& candidate : kKeys) {
    key = candidate.name == name ? &candidate : key;
  }
  if (key == nullptr || equals == std::string_view::npos) {
    return Fail(error, "fault '" + original + "': bad option '" + std::string(option) + "' (" +
                           std::string(kOptionsHelp) + ")");
  }
  const std::string keyName(key->name);
  if (!Takes(key->key, plan.kind)) {
    // Collects the names of the kinds that do take the option, so "hang,byte=1" is answered with
    // "bus-error, nack, no-byte-done".
    std::string takers;
    for (const auto& [kind, kindName] : kNames) {
      if ((key->kinds & Bit(kind)) != 0) {
        takers += (takers.empty() ? "" : ", ") + std::string(kindName);
      }
    }
    return Fail(error, "fault '" + original + "': " + FaultName(plan.kind) + " takes no " + keyName + "= (only " +
                           takers + ")");
  }
  // seen has one bit per key and is owned by ParseFault, so it carries over from one option to the
  // next.
  if ((seen & (1u << static_cast<unsigned>(key->key))) != 0) {
    return Fail(error, "fault '" + original + "': " + keyName + "= given twice");
  }
  seen |= 1u << static_cast<unsigned>(key->key);
  bool ok = false;
  switch (key->key) {
    case Key::Byte: ok = ParseNumber(value, &plan.byte); break;
    case Key::For: ok = ParseNumber(value, &plan.durationUs); break;
    case Key::Addr: {
      // An address is always hex, as every address the tool takes; the 0x
      // keeps it from reading as the decimal numbers beside it.
      std::uint32_t address = 0;
      // Parsed into 32 bits so that a value such as 0x151 reaches the range check and is refused,
      // not cut down to 8 bits.
      if (!HasHexPrefix(value) || !ParseNumber(value, &address) || address > 0x7F) {
        return Fail(error, "fault '" + original + "': bad option '" + std::string(option) +
                               "' (addr= takes a 7-bit address in hex with its 0x, 0x00-0x7f)");
      }
      plan.address = static_cast<std::uint8_t>(address);
      return true;
    }
  }
  // An empty value, as in "byte=", also ends here, since there are no digits to parse.
  if (!ok) {
    return Fail(error, "fault '" + original + "': bad option '" + std::string(option) + "' (" + keyName +
                           "= takes a number, decimal or hex with 0x)");
  }
  return true;
}

}  // namespace

const char* FaultName(FaultKind kind) {
  for (const auto& [k, name] : kNames) {
    if (k == kind) {
      return name;
    }
  }
  // Reached only for a value outside the table, such as a cast integer.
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

std::string FaultNameList() {
  std::string names;
  for (const auto& [kind, name] : kNames) {
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return names;
}

std::optional<FaultPlan> ParseFault(std::string_view text, std::string* error) {
  FaultPlan plan;
  // text is narrowed below, so the messages quote this full copy.
  const std::string original(text);
  // Options after the first comma.
  std::string_view options;
  bool hasOptions = false;
  // The comma is handled before the '@', so an '@' inside an option is never taken for a schedule.
  if (const size_t comma = text.find(','); comma != std::string_view::npos) {
    options = text.substr(comma + 1);
    text = text.substr(0, comma);
    hasOptions = true;
  }
  // NAME[@N[xC|+]]
  std::string_view schedule;
  // A separate flag tells "nack", which has no schedule, from "nack@", whose empty schedule is an
  // error.
  bool hasSchedule = false;
  if (const size_t at = text.find('@'); at != std::string_view::npos) {
    schedule = text.substr(at + 1);
    text = text.substr(0, at);
    hasSchedule = true;
  }
  const std::optional<FaultKind> kind = FaultKindFromName(text);
  if (!kind) {
    Fail(error, "unknown fault '" + std::string(text) + "' (" + FaultNameList() + ")");
    return std::nullopt;
  }
  plan.kind = *kind;
  // Set before the options are read, so that an explicit byte= overrides it.
  if (plan.kind == FaultKind::NoByteDone) {
    plan.byte = 1;
  }
  if (hasSchedule && !ParseSchedule(schedule, plan, original, error)) {
    return std::nullopt;
  }
  unsigned seen = 0;
  // The flag, not the emptiness of options, ends the loop: after "nack,byte=1," one more pass sees
  // an empty option and reports it.
  while (hasOptions) {
    std::string_view option = options;
    if (const size_t comma = options.find(','); comma != std::string_view::npos) {
      option = options.substr(0, comma);
      options = options.substr(comma + 1);
    } else {
      hasOptions = false;
    }
    if (!ParseOption(option, seen, plan, original, error)) {
      return std::nullopt;
    }
  }
  return plan;
}

std::string FormatFault(const FaultPlan& plan) {
  std::string text = FaultName(plan.kind);
  // First transaction 1 with no limit is what a name without '@' parses to, so nothing is written
  // for it.
  if (!(plan.at == 1 && plan.count == 0)) {
    text += "@" + std::to_string(plan.at);
    // A count of 1 gets no suffix, because a bare @N already means that.
    if (plan.count == 0) {
      text += "+";
    } else if (plan.count != 1) {
      text += "x" + std::to_string(plan.count);
    }
  }
  // Only the options the kind takes: what else a plan holds has no effect.
  const std::uint32_t defaultByte = plan.kind == FaultKind::NoByteDone ? 1 : 0;
  // For no-byte-done a byte of 0 differs from the default of 1, so it is written and survives
  // parsing again.
  if (Takes(Key::Byte, plan.kind) && plan.byte != defaultByte) {
    text += ",byte=" + std::to_string(plan.byte);
  }
  if (Takes(Key::For, plan.kind) && plan.durationUs != 0) {
    text += ",for=" + std::to_string(plan.durationUs);
  }
  // Tests whether an address is present, not its value, so address 0 is still written as
  // addr=0x00.
  if (Takes(Key::Addr, plan.kind) && plan.address) {
    text += smbus::Printf(",addr=0x%02x", *plan.address);
  }
  return text;
}

}  // namespace smbus
