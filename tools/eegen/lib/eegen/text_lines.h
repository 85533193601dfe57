// Helpers of the generator's line-based input files (binding list, config):
// one entry per line, fields separated by blanks, '#' starts a comment.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace eegen {

// A bad line of an input file; the message names the file and line.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct InputLine {
  int number = 0;                   // 1-based
  std::vector<std::string> fields;  // at least one
  std::string comment;              // after the '#', without surrounding blanks
};

// Reads a whole file (at most kMaxInputFileSize bytes) and splits it into
// lines with fields; blank and comment-only lines are dropped. Throws
// InputError when the file cannot be read, is too large, or a line holds a
// NUL.
std::string readInputText(const std::string& path);
std::vector<InputLine> readInputLines(const std::string& path);
std::vector<InputLine> splitInputLines(std::string_view text, const std::string& displayName);

inline constexpr size_t kMaxInputFileSize = 16u * 1024 * 1024;

// "0x"-prefixed hexadecimal or decimal, the whole field, fitting 32 bits.
std::optional<uint32_t> parseNumber(std::string_view field);
// True when the field is written as a number (starts with a digit).
bool looksNumeric(std::string_view field);

[[noreturn]] void failAt(const std::string& file, int line, const std::string& message);

}  // namespace eegen
