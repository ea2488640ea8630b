// Reading the files the command line names. Only a regular file is opened
// for its contents (a directory, FIFO or device would block, fail or never
// end), and its size is checked before anything is read.
#ifndef SMBUS_TOOLS_INPUT_FILE_H_
#define SMBUS_TOOLS_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace smbus::tool {

// The contents of a regular file of at most `maxBytes` bytes, or the reason
// it cannot be had ("cannot read F: No such file or directory", "F is a
// directory, not a regular file", "F holds 600 bytes, more than 512").
std::variant<std::vector<std::uint8_t>, std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes);

// The same checks for a file only named here and read by another program
// (the emulator's image): the reason it cannot be had, or nothing.
std::optional<std::string> CheckRegularFile(const std::string& path);

}  // namespace smbus::tool

#endif  // SMBUS_TOOLS_INPUT_FILE_H_
