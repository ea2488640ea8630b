// printf into a std::string: the simulator's trace lines and the tool's
// output formats. Short texts are formatted on the stack; a longer one is
// formatted again into a string of its length. A format error yields an
// empty string.
#ifndef SMBUS_HOSTLIB_PRINTF_H_
#define SMBUS_HOSTLIB_PRINTF_H_

#include <cstddef>
#include <cstdio>
#include <string>

namespace smbus {

template <typename... Args>
std::string Printf(const char* format, Args... args) {
  char buffer[256];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  if (length < 0) {
    return {};
  }
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    return std::string(buffer, static_cast<std::size_t>(length));
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  if (std::snprintf(text.data(), text.size() + 1, format, args...) != length) {
    return {};
  }
  return text;
}

}  // namespace smbus

#endif  // SMBUS_HOSTLIB_PRINTF_H_
