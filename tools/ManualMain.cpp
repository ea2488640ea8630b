// smbusctl-manual: writes smbusctl's manual page ("man") or its bash
// completion ("bash-completion") to standard output. The build runs it to
// make the files that cmake --install puts beside the tool.
#include <iostream>
#include <string_view>

#include "tools/Manual.h"

int main(int argc, char** argv) {
  const std::string_view what = argc == 2 ? argv[1] : "";
  if (what == "man") {
    std::cout << smbus::tool::ManPage();
  } else if (what == "bash-completion") {
    std::cout << smbus::tool::BashCompletion();
  } else {
    std::cerr << "usage: smbusctl-manual man|bash-completion\n";
    return 1;
  }
  std::cout.flush();
  return std::cout.good() ? 0 : 1;
}
