// The fuzz target of smbusctl's --eeprom: an EEPROM image of any size and
// content, written to a file and given as --eeprom ADDR=FILE (the first
// input byte chooses ADDR among 0x50 to 0x57, the rest is the image). An
// image of 1 to 512 bytes must be accepted with exactly its bytes, any other
// size refused with its reason. An accepted one is then loaded into the
// simulated platform as the tool does, and bytes read through the module's
// Execute must be the image's (from both pages where it has two), and past
// its end the memory's previous contents: the default SPD at 0x50 and 0x51,
// erased (0xFF) elsewhere.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "sim/SimPlatform.h"
#include "tools/Backend.h"
#include "tools/Options.h"

namespace {

using smbus::tool::Step;
using smbus::tool::StepResult;

[[noreturn]] void Breach(const std::string& what, uint8_t address, size_t size) {
  std::fprintf(stderr, "\nBREACH: --eeprom 0x%02x= an image of %zu bytes: %s\n", address, size, what.c_str());
  std::abort();
}

// The results of a plan, in order.
class Collect final : public smbus::tool::RunObserver {
 public:
  void OnBoot(const smbus::tool::BootReport&) override {}
  bool OnResult(std::size_t, const Step&, const StepResult& result) override {
    results.push_back(result);
    return true;
  }
  std::vector<StepResult> results;
};

// The image's file: a memory file of the process, a regular file as the
// tool requires, named through /proc, and gone with the process.
int gImage = -1;
std::string ImageFile() {
  gImage = memfd_create("eeprom-image", 0);
  if (gImage < 0) {
    std::abort();
  }
  return "/proc/self/fd/" + std::to_string(gImage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = ImageFile();
  const auto address = static_cast<uint8_t>(0x50 + (size > 0 ? data[0] % 8 : 0));
  const std::span<const uint8_t> image = size > 0 ? std::span(data + 1, size - 1) : std::span<const uint8_t>();
  if (ftruncate(gImage, 0) != 0 ||
      pwrite(gImage, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size())) {
    std::abort();
  }
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", address);
  const auto parsed = smbus::tool::ParseArguments({"--eeprom", std::string(text) + "=" + file, "get", text, "0"});
  const bool fits = !image.empty() && image.size() <= 512;
  if (const auto* refusal = std::get_if<smbus::tool::UsageError>(&parsed)) {
    if (fits) {
      Breach(std::string("refused: ") + refusal->what(), address, image.size());
    }
    if (std::string(refusal->what()).find("--eeprom") == std::string::npos) {
      Breach(std::string("refused without naming --eeprom: ") + refusal->what(), address, image.size());
    }
    return 0;
  }
  if (!fits) {
    Breach("accepted", address, image.size());
  }
  const smbus::tool::Invocation& inv = std::get<smbus::tool::Invocation>(parsed);
  if (inv.options.eeproms.size() != 1 || inv.options.eeproms[0].address != address ||
      !std::equal(image.begin(), image.end(), inv.options.eeproms[0].bytes.begin(),
                  inv.options.eeproms[0].bytes.end())) {
    Breach("accepted with other bytes or at another address", address, image.size());
  }

  // Through the module: a read byte at the first and last offsets of each
  // page the image reaches and just past its end, with the page selected
  // first (page select 0x36 or 0x37, as for DDR4 SPD).
  const bool spd = address <= 0x51;
  const std::array<uint8_t, 512> before = smbus::sim::DefaultSpdImage(address - 0x50u);
  std::vector<Step> plan;
  std::vector<std::pair<size_t, uint8_t>> expected;  // step index, byte
  const auto readAt = [&](size_t offset) {
    if (offset >= 512 || (offset >= 256 && image.size() <= 256 && !spd)) {
      return;  // past a one-page memory
    }
    plan.push_back(Step::Execute(EfiSmbusWriteByte, offset < 256 ? 0x36 : 0x37, 0, false, 1, {0}));
    plan.push_back(Step::Execute(EfiSmbusReadByte, address, static_cast<uint8_t>(offset), false, 1));
    expected.emplace_back(plan.size() - 1, offset < image.size() ? image[offset] : spd ? before[offset] : 0xFF);
  };
  for (size_t offset : {size_t{0}, image.size() / 2, image.size() - 1, image.size(), size_t{255}, size_t{256}}) {
    readAt(offset);
  }
  std::ostringstream trace;
  std::ostringstream notes;
  const auto backend = smbus::tool::MakeSimBackend(inv.options, trace, notes);
  Collect results;
  backend->Run(plan, results);
  if (results.results.size() != plan.size()) {
    Breach("the plan did not run to its end", address, image.size());
  }
  for (const auto& [index, byte] : expected) {
    const StepResult& r = results.results[index];
    if (r.status != EFI_SUCCESS || r.data.empty() || r.data[0] != byte) {
      Breach("read 0x" + std::to_string(plan[index].command) + " of page " +
                 std::to_string(plan[index - 1].address - 0x36) + " gave status " + std::to_string(r.status) +
                 ", not the byte " + std::to_string(byte),
             address, image.size());
    }
  }
  return 0;
}
