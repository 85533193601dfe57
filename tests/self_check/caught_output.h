// What a check prints to its stream, caught in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class CaughtOutput {
 public:
  CaughtOutput() : file_(open_memstream(&buffer_, &size_)) {}
  ~CaughtOutput() {
    // Closing comes before the free, because the stream may still write to and move the buffer
    // until then.
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  CaughtOutput(const CaughtOutput&) = delete;
  CaughtOutput& operator=(const CaughtOutput&) = delete;
  std::FILE* file() { return file_; }
  std::string text() {
    // buffer_ and size_ are only current after a flush or a close.
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  // Declared last, so that buffer_ and size_ are initialized before open_memstream fills them in.
  std::FILE* file_;
};
