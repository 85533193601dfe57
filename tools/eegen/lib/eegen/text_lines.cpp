/*
 * Loads line-based input and cuts it into numbered lines of blank-separated fields. readInputLines
 * chains readInputText and splitInputLines, passing the path on as the display name so that a bad
 * line is reported by file and number. File and line errors are thrown as InputError, while
 * parseNumber returns nullopt and leaves the reporting to its caller.
 */
#include "eegen/text_lines.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "eegen/elf_reader.h"

namespace eegen {

void failAt(const std::string& file, int line, const std::string& message) {
  throw InputError(file + ":" + std::to_string(line) + ": " + message);
}

std::vector<InputLine> splitInputLines(std::string_view text, const std::string& displayName) {
  std::vector<InputLine> lines;
  int number = 0;
  size_t pos = 0;
  // "<=" lets empty text run one pass; the break at the end of the text stops the loop.
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    // Counts dropped lines too, so numbers match the file.
    ++number;
    if (line.find('\0') != std::string_view::npos) failAt(displayName, number, "the line holds a NUL byte");
    InputLine parsed;
    parsed.number = number;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      std::string_view comment = line.substr(hash + 1);
      const size_t first = comment.find_first_not_of(" \t\r");
      comment = first == std::string_view::npos ? std::string_view() : comment.substr(first);
      // For an empty comment find_last_not_of returns npos, and npos + 1 wraps to 0.
      comment = comment.substr(0, comment.find_last_not_of(" \t\r") + 1);
      parsed.comment = std::string(comment);
      line = line.substr(0, hash);
    }
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      // Trailing blanks leave j equal to i, which must not add an empty field.
      if (j > i) parsed.fields.emplace_back(line.substr(i, j - i));
      i = j;
    }
    if (!parsed.fields.empty()) lines.push_back(std::move(parsed));
    if (eol == text.size()) break;
    pos = eol + 1;
  }
  return lines;
}

std::string readInputText(const std::string& path) {
  // Binary mode keeps the measured size equal to the bytes read.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot open " + path);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw InputError("cannot read " + path);
  if (static_cast<uint64_t>(size) > kMaxInputFileSize) {
    throw InputError(path + " is larger than " + std::to_string(kMaxInputFileSize) + " bytes");
  }
  in.seekg(0);
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), size);
  // A short read sets the fail state, so partial text is never returned.
  if (!in) throw InputError("cannot read " + path);
  return text;
}

std::vector<InputLine> readInputLines(const std::string& path) { return splitInputLines(readInputText(path), path); }

bool looksNumeric(std::string_view field) { return !field.empty() && field[0] >= '0' && field[0] <= '9'; }

std::optional<uint32_t> parseNumber(std::string_view field) {
  int base = 10;
  // A bare "0x" stays decimal and is rejected at the 'x'.
  if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
    field.remove_prefix(2);
    base = 16;
  }
  if (field.empty()) return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, base);
  // "12ab" stops early and 4294967296 overflows; both give nullopt.
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace eegen
