/*
 * Keeps one log file behind a mutex, so messages from several threads come out as whole lines.
 * Opening, closing and writing all take the same lock, and a null file pointer means that no log
 * is open.
 */
#include "import_log.h"

#include <string>

ImportLog& ImportLog::instance() {
  static ImportLog log;
  return log;
}

ImportLog::~ImportLog() { close(); }

bool ImportLog::open(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Opening again without a close must not leak the earlier file.
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void ImportLog::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool ImportLog::isOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

void ImportLog::line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

void importLogLine(std::string_view text) { ImportLog::instance().line(text); }

std::string printableName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // The backslash is escaped too, so a literal "\x41" in a name stays distinct from an escaped
    // byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
