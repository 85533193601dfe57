#include "replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool writeAll(int fd, const uint8_t* p, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Closes the temporary file and renames it over the target, or removes it.
bool finish(int fd, bool ok, const fs::path& temporary, const fs::path& target) {
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return ok;
}

}  // namespace

fs::path temporaryPathFor(const fs::path& target) {
  fs::path temporary = target;
  temporary += ".part";
  return temporary;
}

bool replaceFileContents(const fs::path& target, const void* bytes, size_t count) {
  if (target.empty() || (!bytes && count != 0)) return false;
  const fs::path temporary = temporaryPathFor(target);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, static_cast<const uint8_t*>(bytes), count);
  return finish(fd, ok, temporary, target);
}

bool replaceFileWithCopy(const fs::path& target, const fs::path& source, uint64_t expectedBytes) {
  if (target.empty() || source.empty()) return false;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const fs::path temporary = temporaryPathFor(target);
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // Copied in chunks with plain reads: the count that arrives is what is
  // compared with the size expected, so a source that ends early (a disc
  // image cut short while it was being copied) is never renamed into place.
  std::vector<uint8_t> chunk(1u << 20);
  uint64_t copied = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeAll(out, chunk.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    copied += static_cast<uint64_t>(n);
  }
  ::close(in);
  if (copied != expectedBytes) ok = false;
  return finish(out, ok, temporary, target);
}
