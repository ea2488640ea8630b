// smbusctl: explores an SMBus through the SMBus PEI module, in the manner of
// the common I2C command-line tools. Every transaction is a call of the
// module's Execute, found the way a consumer finds it, on the simulated
// platform or inside the firmware test image under the emulator.
#include <iostream>
#include <string>
#include <vector>

#include "Backend.h"
#include "Commands.h"
#include "Format.h"
#include "Options.h"

int main(int argc, char** argv) {
  using namespace smbusctl;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  Invocation invocation;
  try {
    invocation = ParseCommandLine(arguments);
  } catch (const UsageError& error) {
    std::cerr << "smbusctl: " << error.what() << "\n" << Usage(error.Command());
    return kExitUsage;
  }
  if (invocation.help) {
    std::cout << Help(invocation.command);
    return kExitSuccess;
  }
  try {
    // Building the backend checks the platform options (device files, fault
    // descriptions) without touching the bus; the confirmation comes after.
    std::unique_ptr<Backend> backend;
    try {
      backend = invocation.options.platform != Platform::Sim
                    ? MakeQemuBackend(invocation.options, std::cout, std::cerr)
                    : MakeSimBackend(invocation.options, std::cout, std::cerr);
    } catch (const UsageError& error) {
      std::cerr << "smbusctl: " << error.what() << "\n" << Usage(invocation.command);
      return kExitUsage;
    }
    if (!ConfirmRiskyWrite(invocation, std::cin, std::cerr)) {
      return kExitUsage;
    }
    const int status = RunCommand(invocation, *backend, std::cout, std::cerr);
    if (invocation.options.time) {
      if (const auto ns = backend->ElapsedNanoseconds()) {
        std::cout << Printf("time: %llu.%03llu ms on the simulated bus\n",
                            static_cast<unsigned long long>(*ns / 1'000'000),
                            static_cast<unsigned long long>(*ns / 1'000 % 1'000));
      } else {
        std::cout << backend->TimeNote() << "\n";
      }
    }
    return status;
  } catch (const PlatformError& error) {
    std::cout.flush();
    std::cerr << "smbusctl: " << CommandName(invocation.command) << ": " << error.what() << "\n";
    return kExitPlatform;
  }
}
