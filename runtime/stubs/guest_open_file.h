// Open guest files as the fio calls see them: a host file, a memory-card
// file (written through a shadow, card_file_shadows.h), or a private copy of
// a rom0 file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "card_file_shadows.h"

class IPS2OpenFile {
 public:
  virtual ~IPS2OpenFile() = default;
  // Bytes transferred, or -1. A short count at the end of a file is a success.
  virtual int64_t read(void* buffer, uint64_t length) = 0;
  virtual int64_t write(const void* data, uint64_t length) = 0;
  // whence: 0 from the start, 1 from the current position, 2 from the end.
  // The new position, or -1.
  virtual int64_t seek(int64_t offset, int whence) = 0;
  // Ends the file's use before it is destroyed; false when what was written
  // could not be kept.
  virtual bool close() { return true; }
};

// Owns one binary stdio stream and closes it.
class HostOpenFile final : public IPS2OpenFile {
 public:
  explicit HostOpenFile(std::FILE* stream) : file_(stream) {}
  ~HostOpenFile() override;
  HostOpenFile(const HostOpenFile&) = delete;
  HostOpenFile& operator=(const HostOpenFile&) = delete;

  int64_t read(void* buffer, uint64_t length) override;
  int64_t write(const void* data, uint64_t length) override;
  // Offsets outside the signed 32-bit range fail without touching the stream.
  int64_t seek(int64_t offset, int whence) override;

 private:
  enum class LastTransfer { None, Read, Write };
  // An update stream may not turn from reading to writing (or back) without
  // a positioning call in between; the guest knows nothing of that rule.
  void switchTo(LastTransfer next);

  std::FILE* file_ = nullptr;
  LastTransfer last_ = LastTransfer::None;
};

// A memory-card file: what is written is put in place at close.
class CardOpenFile final : public IPS2OpenFile {
 public:
  explicit CardOpenFile(std::unique_ptr<ps2_stubs::CardFileHandle> file) : file_(std::move(file)) {}

  int64_t read(void* buffer, uint64_t length) override;
  int64_t write(const void* data, uint64_t length) override;
  // Offsets outside the signed 32-bit range fail, as for host files.
  int64_t seek(int64_t offset, int whence) override;
  bool close() override { return file_->close(); }

 private:
  std::unique_ptr<ps2_stubs::CardFileHandle> file_;
};

// Read-only bytes with a position.
class MemoryOpenFile final : public IPS2OpenFile {
 public:
  explicit MemoryOpenFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  int64_t read(void* buffer, uint64_t length) override;
  int64_t write(const void*, uint64_t) override { return -1; }
  // The new position must lie in [0, size]; otherwise -1 and it stays.
  int64_t seek(int64_t offset, int whence) override;

 private:
  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
};
