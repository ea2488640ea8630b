// The fuzz target of the test image's request-script parser
// (firmware/image/Requests.cpp, built for the host): the input is a script,
// run line by line against a recording SMBus PPI, configuration PPI and
// permanent-memory installer. A second reading of the same script, written
// here independently with the standard library, says what every line must
// give: no response for an empty or comment line, "r ERR" and no call for a
// malformed one, else exactly the call the line asks for and its response
// built from what the call returned. The console output and the calls must
// match that reading exactly; any difference prints the line and aborts.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/image/Console.h"
#include "firmware/image/Requests.h"
#include "include/PeiServices.h"
#include "include/SmbusPpi.h"

// The image's console, on the host: the text is collected for the check
// (the formatting is the image's own, ConsoleFormat.cpp).
namespace {
std::string gConsole;
}  // namespace

namespace Console {
VOID Put(char Character) { gConsole.push_back(Character); }
}  // namespace Console

namespace {

constexpr UINT32 kPciAddress = 0x001F0300;
constexpr size_t kBufferBytes = Requests::BufferBytes;

// One Execute call as the recording PPI saw it.
struct Call {
  UINTN address = 0;
  UINTN command = 0;
  uint32_t operation = 0;
  BOOLEAN pec = FALSE;
  bool hasLength = false;
  UINTN length = 0;
  std::vector<uint8_t> buffer;  // the 256 bytes handed over
  bool operator==(const Call&) const = default;
};

std::vector<Call> gCalls;
unsigned gInstalls = 0;

// What the recording PPI answers, a function of the call alone: a status
// chosen by the command's low bits, a *Length moved by the operation, and
// buffer bytes within the new length. Command 0xEE writes one byte past the
// 256-byte buffer, as a faulty module would; the runner must say so.
struct Answer {
  EFI_STATUS status;
  UINTN length;
};

Answer AnswerFor(const Call& call) {
  static constexpr EFI_STATUS kStatuses[] = {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_TIMEOUT};
  const EFI_STATUS status = kStatuses[call.command & 3];
  const UINTN length = (call.length + call.operation) % 300;
  return {status, length};
}

uint8_t AnsweredByte(size_t index, const Call& call) { return static_cast<uint8_t>(index * 13 + call.address); }

EFI_STATUS EFIAPI RecordExecute(EFI_PEI_SERVICES**, EFI_PEI_SMBUS_PPI*, EFI_SMBUS_DEVICE_ADDRESS address,
                                EFI_SMBUS_DEVICE_COMMAND command, EFI_SMBUS_OPERATION operation, BOOLEAN pec,
                                UINTN* length, VOID* buffer) {
  if ((length == nullptr) != (buffer == nullptr)) {
    std::fprintf(stderr, "Execute got only one of Length and Buffer\n");
    std::abort();
  }
  Call call;
  call.address = address;
  call.command = command;
  call.operation = static_cast<uint32_t>(operation);
  call.pec = pec;
  call.hasLength = length != nullptr;
  call.length = length != nullptr ? *length : 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (bytes != nullptr) {
    call.buffer.assign(bytes, bytes + kBufferBytes);
  }
  gCalls.push_back(call);
  const Answer answer = AnswerFor(call);
  if (length != nullptr) {
    *length = answer.length;
    for (size_t i = 0; i < std::min<size_t>(answer.length, kBufferBytes); i++) {
      bytes[i] = AnsweredByte(i, call);
    }
    if (command == 0xEE) {
      bytes[kBufferBytes] = 0x00;
    }
  }
  return answer.status;
}

EFI_STATUS EFIAPI Unused() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI PciRead(EFI_PEI_SERVICES**, EFI_PEI_PCI_CFG2_PPI*, EFI_PEI_PCI_CFG_PPI_WIDTH width, UINT64 address,
                          VOID* buffer) {
  if (width != EfiPeiPciCfgWidthUint32 || (address & 3) != 0 || (address & ~UINT64{0xFF}) != kPciAddress) {
    return EFI_INVALID_PARAMETER;
  }
  *static_cast<UINT32*>(buffer) = static_cast<UINT32>(address * 0x01000193u);
  return EFI_SUCCESS;
}

EFI_STATUS InstallMemory() { return gInstalls++ == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }

EFI_PEI_SMBUS_PPI gSmbus = {&RecordExecute, reinterpret_cast<EFI_PEI_SMBUS_PPI_ARP_DEVICE>(&Unused),
                            reinterpret_cast<EFI_PEI_SMBUS_PPI_GET_ARP_MAP>(&Unused),
                            reinterpret_cast<EFI_PEI_SMBUS_PPI_NOTIFY>(&Unused)};
EFI_PEI_PCI_CFG2_PPI gPciCfg = {&PciRead, nullptr, nullptr, 0};
EFI_PEI_SERVICES gTable{};
EFI_PEI_SERVICES* gTablePointer = &gTable;
EFI_PEI_SERVICES** CurrentServices() { return &gTablePointer; }

// ---- the independent reading ----------------------------------------------

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) {
      break;
    }
    const size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

std::optional<uint32_t> Hex(std::string_view field) {
  if (field.empty() || field.size() > 8 ||
      !std::all_of(field.begin(), field.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(std::stoul(std::string(field), nullptr, 16));
}

// The status as the image's answer line gives it: eight digits, the error
// bit as bit 31 (kept here apart from the image's console, as this reading's
// own).
std::string Status(EFI_STATUS status) {
  const unsigned reported = (static_cast<unsigned>(status) & 0x7FFFFFFFu) | (EFI_ERROR(status) ? 0x80000000u : 0u);
  char text[16];
  std::snprintf(text, sizeof text, "r %08x", reported);
  return text;
}

// The call a transfer line asks for, or nothing when the line is malformed.
std::optional<Call> TransferCall(const std::vector<std::string_view>& f) {
  if (f.size() < 6) {
    return std::nullopt;
  }
  const auto op = Hex(f[1]);
  const auto address = Hex(f[2]);
  const auto command = Hex(f[3]);
  const auto pec = Hex(f[4]);
  if (!op || !address || !command || !pec || *pec > 1) {
    return std::nullopt;
  }
  Call call;
  call.operation = *op;
  call.address = *address;
  call.command = *command;
  call.pec = static_cast<BOOLEAN>(*pec);
  call.hasLength = f[5] != "-";
  if (call.hasLength) {
    const auto length = Hex(f[5]);
    if (!length) {
      return std::nullopt;
    }
    call.length = *length;
  }
  const size_t bytes = f.size() - 6;
  if (bytes > 0 && (!call.hasLength || bytes > kBufferBytes)) {
    return std::nullopt;
  }
  if (call.hasLength) {
    call.buffer.assign(kBufferBytes, 0);
    for (size_t i = 0; i < bytes; i++) {
      const auto byte = Hex(f[6 + i]);
      if (!byte || *byte > 0xFF) {
        return std::nullopt;
      }
      call.buffer[i] = static_cast<uint8_t>(*byte);
    }
  }
  return call;
}

// The response lines of one line, and the call it makes.
void Expect(std::string_view line, std::string& out, std::vector<Call>& calls, unsigned& installs) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (line.size() > Requests::MaximumLineLength) {
    out += "r ERR\n";
    return;
  }
  const std::vector<std::string_view> f = Fields(line);
  if (f.empty() || f[0][0] == '#') {
    return;
  }
  if (f[0] == "x") {
    const std::optional<Call> call = TransferCall(f);
    if (!call) {
      out += "r ERR\n";
      return;
    }
    calls.push_back(*call);
    const Answer answer = AnswerFor(*call);
    if (call->hasLength && call->command == 0xEE) {
      out += "# the module wrote past the 256-byte buffer\n";
    }
    out += Status(answer.status);
    if (!call->hasLength) {
      out += " -\n";
      return;
    }
    char text[16];
    std::snprintf(text, sizeof text, " %x", static_cast<unsigned>(answer.length));
    out += text;
    if (answer.status == EFI_SUCCESS) {
      for (size_t i = 0; i < std::min<size_t>(answer.length, kBufferBytes); i++) {
        std::snprintf(text, sizeof text, " %02x", AnsweredByte(i, *call));
        out += text;
      }
    }
    out += "\n";
  } else if (f[0] == "n" && f.size() == 1) {
    out += Status(installs++ == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER) + " -\n";
  } else if (f[0] == "c" && f.size() == 2 && Hex(f[1]) && *Hex(f[1]) <= 0xFF) {
    const uint32_t reg = *Hex(f[1]);
    if ((reg & 3) != 0) {
      out += Status(EFI_INVALID_PARAMETER) + " -\n";
    } else {
      char text[32];
      std::snprintf(text, sizeof text, " - %08x\n", static_cast<unsigned>((kPciAddress | reg) * 0x01000193u));
      out += Status(EFI_SUCCESS) + text;
    }
  } else {
    out += "r ERR\n";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gTable.PciCfg = &gPciCfg;
  gConsole.clear();
  gCalls.clear();
  gInstalls = 0;
  const Requests::TARGET target = {&gSmbus, kPciAddress, &InstallMemory, &CurrentServices};
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  Requests::RunScript(target, script.data(), static_cast<UINT32>(script.size()));

  std::string expected;
  std::vector<Call> calls;
  unsigned installs = 0;
  size_t start = 0;
  while (start < script.size()) {
    const size_t end = std::min(script.find('\n', start), script.size());
    const size_t before = expected.size();
    const size_t callsBefore = calls.size();
    Expect(script.substr(start, end - start), expected, calls, installs);
    if (gConsole.compare(0, expected.size(), expected) != 0 || calls.size() > gCalls.size() ||
        !std::equal(calls.begin() + static_cast<ptrdiff_t>(callsBefore), calls.end(),
                    gCalls.begin() + static_cast<ptrdiff_t>(callsBefore))) {
      std::fprintf(stderr, "\nBREACH at the line \"%.*s\" (%zu bytes):\n  expected \"%s\"\n  got      \"%s\"\n",
                   static_cast<int>(std::min<size_t>(end - start, 200)), script.data() + start, end - start,
                   expected.substr(before).c_str(), gConsole.substr(before, 400).c_str());
      std::abort();
    }
    start = end + 1;
  }
  if (gConsole != expected || gCalls.size() != calls.size()) {
    std::fprintf(stderr, "\nBREACH: the script gave output or calls beyond its lines\n");
    std::abort();
  }
  return 0;
}
