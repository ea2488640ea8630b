// The fuzz target of smbusctl's command line (smbus::tool::ParseArguments): the
// input is an argument vector, its arguments separated by NUL bytes. Every
// vector must be answered with an invocation or with a refusal that gives
// its reason; nothing else may come out of the parser (an exception of
// another kind, a crash, a hang). An accepted invocation may hold only what
// the tool says it takes: addresses 0x08 to 0x77 (0x00 to 0x7f with -a), a
// detect range in order, a register range in order, the values of set and
// call within their mode, SPD addresses 0x50 to 0x57, a bus clock of 10 kHz
// to 1 MHz, EEPROM images of 1 to 512 bytes at 0x50 to 0x57, faults that
// read back from their own text form; a script (--script) in place of a
// command, and --keep-going only with one. Any breach prints the arguments and
// aborts. (The parser only reads the files an input names, regular files
// of bounded size; libFuzzer's own paths may be relative, so the target
// stays in the folder it was started in.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "hostlib/FaultPlan.h"
#include "tools/Options.h"

namespace {

using smbus::tool::CommandKind;
using smbus::tool::Invocation;
using smbus::tool::Mode;

std::vector<std::string> gArguments;

[[noreturn]] void Breach(const std::string& what) {
  std::fprintf(stderr, "\nBREACH: %s\n  arguments:", what.c_str());
  for (const std::string& argument : gArguments) {
    std::fprintf(stderr, " '%s'", argument.c_str());
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) {
    Breach(std::string("accepted ") + what);
  }
}

void CheckInvocation(const Invocation& inv) {
  if (inv.help || inv.version) {
    return;
  }
  Check(!inv.keepGoing || inv.script, "--keep-going without --script");
  // A script stands instead of a command: its lines are parsed when it is read.
  if (inv.script) {
    Check(inv.command == CommandKind::None && !inv.script->empty(), "a script with a command, or an empty name");
    return;
  }
  Check(inv.command != CommandKind::None, "without a command");
  const bool all = inv.options.allAddresses;
  const auto inRange = [all](uint32_t address) { return all ? address <= 0x7F : address >= 0x08 && address <= 0x77; };
  switch (inv.command) {
    case CommandKind::Detect:
      Check(inRange(inv.first) && inRange(inv.last) && inv.first <= inv.last, "a detect range out of range or order");
      break;
    case CommandKind::Get:
    case CommandKind::Dump: Check(inRange(inv.address), "an address out of range"); break;
    case CommandKind::Set: {
      Check(inRange(inv.address), "an address out of range");
      const uint32_t max = inv.mode == Mode::WordData ? 0xFFFF : 0xFF;
      for (uint32_t value : inv.values) {
        Check(value <= max, "a value too large for its mode");
      }
      Check(inv.mode != Mode::Block || (!inv.values.empty() && inv.values.size() <= 32),
            "a block of 0 or more than 32 bytes");
      break;
    }
    case CommandKind::Call:
      Check(inRange(inv.address), "an address out of range");
      Check(inv.values.size() == 1 && inv.values[0] <= 0xFFFF, "a process call without one word");
      break;
    case CommandKind::Spd:
      for (uint8_t address : inv.spdAddresses) {
        Check(address >= 0x50 && address <= 0x57, "an SPD address outside 0x50-0x57");
      }
      break;
    default: break;
  }
  Check(inv.firstRegister <= inv.lastRegister, "a register range out of order");
  if (inv.options.busClockHz) {
    Check(*inv.options.busClockHz >= 10000 && *inv.options.busClockHz <= 1000000, "a bus clock outside 10 kHz-1 MHz");
  }
  for (const auto& eeprom : inv.options.eeproms) {
    Check(eeprom.address >= 0x50 && eeprom.address <= 0x57, "an EEPROM outside 0x50-0x57");
    Check(!eeprom.bytes.empty() && eeprom.bytes.size() <= 512, "an EEPROM image of 0 or more than 512 bytes");
  }
  for (const auto& fault : inv.options.faults) {
    const auto again = smbus::ParseFault(smbus::FormatFault(fault));
    Check(again && *again == fault, "a fault that does not read back from its text form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gArguments.clear();
  std::string argument;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      gArguments.push_back(argument);
      argument.clear();
    } else {
      argument.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) {
    gArguments.push_back(argument);
  }
  try {
    const auto parsed = smbus::tool::ParseArguments(gArguments);
    if (const auto* refusal = std::get_if<smbus::tool::UsageError>(&parsed)) {
      if (std::string(refusal->what()).empty()) {
        Breach("refused without a reason");
      }
    } else {
      CheckInvocation(std::get<Invocation>(parsed));
    }
  } catch (const std::exception& e) {
    Breach(std::string("the parser threw: ") + e.what());
  } catch (...) {
    Breach("the parser threw something that is not an exception");
  }
  return 0;
}
