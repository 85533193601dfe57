/*
 * Every read seeks first, so size() and readAt() work in any order; both need an open file.
 */
#include "elf_file.h"

#include <cstdint>

namespace elf_file {

int64_t ElfFile::size() {
  if (fseeko(file_.get(), 0, SEEK_END) != 0) return -1;
  return int64_t(ftello(file_.get()));
}

bool ElfFile::readAt(uint64_t offset, void* out, size_t bytes) {
  // off_t is signed, so a larger offset could turn negative in the cast.
  if (offset > uint64_t(INT64_MAX)) return false;
  if (fseeko(file_.get(), off_t(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, bytes, file_.get()) == bytes;
}

}  // namespace elf_file
