/*
 * Carries out read, write and seek for the three kinds of open guest file. Host files go to a
 * stdio stream, card files pass their calls on to a card handle after checking the arguments, and
 * memory files copy out of their own byte vector. A failure is reported as -1, and a read that
 * meets the end of the file gives a short count.
 */
#include "guest_open_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

HostOpenFile::~HostOpenFile() {
  if (file_) std::fclose(file_);
}

void HostOpenFile::switchTo(LastTransfer next) {
  // Seeking by 0 from the current position moves nothing but lets the stream change direction.
  if (last_ != LastTransfer::None && last_ != next) std::fseek(file_, 0, SEEK_CUR);
  last_ = next;
}

int64_t HostOpenFile::read(void* buffer, uint64_t length) {
  if ((!buffer && length > 0) || !file_) return -1;
  if (length == 0) return 0;
  switchTo(LastTransfer::Read);
  const size_t n = std::fread(buffer, 1, length, file_);
  // A short count without the error flag is the end of the file. The flag is cleared so that it
  // cannot make a later short transfer look failed.
  if (n < length && std::ferror(file_)) {
    std::clearerr(file_);
    return -1;
  }
  return static_cast<int64_t>(n);
}

int64_t HostOpenFile::write(const void* data, uint64_t length) {
  if ((!data && length > 0) || !file_) return -1;
  if (length == 0) return 0;
  switchTo(LastTransfer::Write);
  const size_t n = std::fwrite(data, 1, length, file_);
  if (n < length && std::ferror(file_)) {
    std::clearerr(file_);
    return -1;
  }
  return static_cast<int64_t>(n);
}

int64_t HostOpenFile::seek(int64_t offset, int whence) {
  if (!file_) return -1;
  if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max()) return -1;
  if (std::fseek(file_, static_cast<long>(offset), whence) != 0) return -1;
  // A successful seek already allows either direction, so the next transfer needs no extra
  // positioning.
  last_ = LastTransfer::None;
  const long position = std::ftell(file_);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int64_t CardOpenFile::read(void* buffer, uint64_t length) {
  if (!buffer && length > 0) return -1;
  return file_->read(buffer, length);
}

int64_t CardOpenFile::write(const void* data, uint64_t length) {
  if (!data && length > 0) return -1;
  return file_->write(data, length);
}

int64_t CardOpenFile::seek(int64_t offset, int whence) {
  if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max()) return -1;
  return file_->seek(offset, whence);
}

int64_t MemoryOpenFile::read(void* buffer, uint64_t length) {
  if (!buffer && length > 0) return -1;
  const uint64_t size = bytes_.size();
  // With 10 bytes, position 8 and length 5, this copies 2; at the end it gives 0.
  const uint64_t n = position_ >= size ? 0 : std::min<uint64_t>(length, size - position_);
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<int64_t>(n);
}

int64_t MemoryOpenFile::seek(int64_t offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case 0:
      base = 0;
      break;
    case 1:
      base = static_cast<int64_t>(position_);
      break;
    case 2:
      base = static_cast<int64_t>(bytes_.size());
      break;
    default:
      return -1;
  }
  int64_t target = 0;
  // The position may equal the size, where reads give 0 bytes.
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > static_cast<int64_t>(bytes_.size())) return -1;
  position_ = static_cast<uint64_t>(target);
  return target;
}
