/*
 * Reads an ISO9660 image through one shared stream. findFile and read take the mutex, let
 * openImage check or reopen the image, and then search or copy. A search starts at the root record
 * taken from the volume descriptor, loads one directory extent per path component and caches the
 * file it ends at. The private methods take no lock and rely on their caller's; those that read
 * also need the image open. The free functions at the end apply the process's reader to the
 * current image path.
 */
#include "disc_image_reader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "frame_log.h"
#include "runtime_paths.h"

namespace {

// Sector 16, byte 32768, is where ISO9660 volume descriptors begin.
constexpr uint64_t kDescriptorOffset = 16ull * kDiscSectorBytes;
constexpr size_t kRootRecordOffset = 156;
constexpr size_t kRecordFixedBytes = 33;  // everything before the identifier

// Built byte by byte, so neither the alignment of p nor the host's byte order matters.
uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

IsoDirRecord parseDirRecord(const uint8_t* bytes, size_t length) {
  IsoDirRecord r;
  // Too few bytes give the default record: sector 0, size 0, no name.
  if (length < kRecordFixedBytes) return r;
  // ISO9660 stores these numbers in both byte orders, little-endian first; offsets 2 and 10 are
  // the little-endian copies.
  r.lsn = readLe32(bytes + 2);
  r.size = readLe32(bytes + 10);
  r.isDirectory = (bytes[25] & 0x02) != 0;
  // The length byte comes from the image, so it is limited to the bytes at hand: with 34 bytes
  // given, the name has at most one.
  const size_t nameLength = std::min<size_t>(bytes[32], length - kRecordFixedBytes);
  r.name.assign(reinterpret_cast<const char*>(bytes + kRecordFixedBytes), nameLength);
  const size_t semicolon = r.name.find(';');
  if (semicolon != std::string::npos) r.name.resize(semicolon);
  return r;
}

std::vector<IsoDirRecord> parseDirectoryExtent(const uint8_t* bytes, size_t length) {
  std::vector<IsoDirRecord> records;
  size_t b = 0;
  while (b < length) {
    const uint8_t recordLength = bytes[b];
    if (recordLength < kRecordFixedBytes || recordLength > length - b) {
      // Directory records do not cross sectors. From b = 2000 this goes to 2048, and from a bad
      // record at 2048 to 4096, so the walk always advances.
      b = (b / kDiscSectorBytes + 1) * kDiscSectorBytes;
      continue;
    }
    records.push_back(parseDirRecord(bytes + b, recordLength));
    b += recordLength;
  }
  return records;
}

std::string uppercaseCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

DiscImageReader& DiscImageReader::instance() {
  // Never destroyed: the audio and movie threads may still read while the
  // process ends.
  static DiscImageReader* reader = new DiscImageReader();
  return *reader;
}

bool DiscImageReader::openImage(const std::filesystem::path& image) {
  // The path alone is not enough: a failed open or check leaves openPath_ set but the stream
  // closed, and the next call must try again.
  if (openPath_ == image && stream_.is_open()) return true;
  stream_.close();
  // Closing a stream that is not open sets its fail bit, so the state is cleared.
  stream_.clear();
  stream_.open(image, std::ios::in | std::ios::binary);
  openPath_ = image;
  // Cached records hold sectors of the image opened before and would point to wrong data in this
  // one.
  cache_.clear();
  imageBytes_ = 0;
  if (!stream_.is_open()) {
    stream_.close();
    return false;
  }
  stream_.clear();
  stream_.seekg(0, std::ios::end);
  const std::streamoff end = stream_.tellg();
  // tellg gives -1 on failure; the size then stays 0, and findInDirectory refuses every extent.
  imageBytes_ = end > 0 ? static_cast<uint64_t>(end) : 0;

  std::vector<uint8_t> descriptor(kDiscSectorBytes, 0);
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(kDescriptorOffset));
  stream_.read(reinterpret_cast<char*>(descriptor.data()), kDiscSectorBytes);
  // Only the standard identifier is checked; the descriptor type byte is not.
  if (!stream_.good() || std::memcmp(descriptor.data() + 1, "CD001", 5) != 0) {
    stream_.close();
    return false;
  }
  // The root record is 34 bytes: 33 fixed ones and a one-byte identifier.
  root_ = parseDirRecord(descriptor.data() + kRootRecordOffset, 34);
  return true;
}

// dst must have room for count * 2048 bytes. A read that meets the end of the image sets the fail
// bit, so a partly present last sector counts as a failure.
bool DiscImageReader::readSectors(uint64_t firstSector, uint64_t count, uint8_t* dst) {
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(firstSector * kDiscSectorBytes));
  stream_.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(count * kDiscSectorBytes));
  return stream_.good();
}

// The component must come upper-cased and without a version suffix, as lookupPath prepares it,
// since only the record's name is folded here.
bool DiscImageReader::findInDirectory(const IsoDirRecord& dir, std::string_view component,
                                      IsoDirRecord& out) {
  // Rounded up to whole sectors in 64 bits: 2049 bytes give 4096, and a size near 4 GiB does not
  // wrap.
  const uint64_t extentBytes = (uint64_t(dir.size) + kDiscSectorBytes - 1) / kDiscSectorBytes * kDiscSectorBytes;
  if (extentBytes == 0) return false;
  // The extent's size comes from the image: one that runs past the image's
  // end cannot be read, so it is refused before anything is allocated for it.
  if (uint64_t(dir.lsn) * kDiscSectorBytes + extentBytes > imageBytes_) return false;
  std::vector<uint8_t> extent(extentBytes);
  if (!readSectors(dir.lsn, extentBytes / kDiscSectorBytes, extent.data())) return false;

  uint64_t b = 0;
  // Records must start within the directory's stated size, while the check below lets them end
  // anywhere in the rounded buffer.
  while (b < dir.size) {
    const uint8_t length = extent[b];
    // A zero length ends the records of this sector. A record too short to
    // hold its fields, or running past the data read, is treated the same
    // way, so the scan never leaves the buffer.
    if (length == 0 || length < kRecordFixedBytes || b + length > extent.size()) {
      b = (b / kDiscSectorBytes + 1) * kDiscSectorBytes;
      continue;
    }
    IsoDirRecord record = parseDirRecord(extent.data() + b, length);
    if (uppercaseCopy(record.name) == component) {
      out = std::move(record);
      return true;
    }
    b += length;
  }
  return false;
}

void DiscImageReader::cutToImage(std::string_view path, IsoDirRecord& file) const {
  const uint64_t start = uint64_t(file.lsn) * kDiscSectorBytes;
  // With a 10240-byte image, a file at sector 4 starts at 8192 and keeps at most 2048 bytes. One
  // that starts at or past the end keeps none.
  const uint64_t inside = start < imageBytes_ ? imageBytes_ - start : 0;
  if (file.size <= inside) return;
  std::fprintf(stderr,
               "[bmqac:cd] %.*s runs past the end of the disc image (sector %u, %u bytes, image %" PRIu64
               " bytes): cut to %" PRIu64 " bytes\n",
               static_cast<int>(path.size()), path.data(), file.lsn, file.size, imageBytes_, inside);
  // The cast loses nothing, because inside is below the 32-bit size here.
  file.size = static_cast<uint32_t>(inside);
}

bool DiscImageReader::lookupPath(std::string_view path, IsoDirRecord& out) {
  // The key folds case only, so "A/B" and "A\B" are cached apart. Failed searches are not cached
  // and walk the directories again.
  const std::string key = uppercaseCopy(path);
  if (auto it = cache_.find(key); it != cache_.end()) {
    out = it->second;
    return true;
  }
  IsoDirRecord cur = root_;
  size_t pos = 0;
  while (pos <= key.size()) {
    size_t end = key.find_first_of("\\/", pos);
    if (end == std::string::npos) end = key.size();
    std::string_view component(key.data() + pos, end - pos);
    if (size_t semicolon = component.find(';'); semicolon != std::string_view::npos) {
      component = component.substr(0, semicolon);
    }
    // Empty components come from leading or doubled separators and are skipped. ".." is looked up
    // like any name; the parent entry's name is the byte 0x01, so it does not match.
    if (!component.empty() && component != ".") {
      if (!cur.isDirectory) return false;
      IsoDirRecord next;
      if (!findInDirectory(cur, component, next)) return false;
      cur = std::move(next);
    }
    pos = end + 1;
  }
  if (cur.isDirectory) return false;
  // Cutting before the cache is filled means later hits get the shortened size without another
  // warning.
  cutToImage(path, cur);
  cache_.emplace(key, cur);
  out = std::move(cur);
  return true;
}

bool DiscImageReader::findFile(const std::filesystem::path& image, std::string_view path,
                               IsoDirRecord& out) {
  if (image.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!openImage(image)) return false;
  return lookupPath(path, out);
}

bool DiscImageReader::read(const std::filesystem::path& image, uint64_t offset, void* dst,
                           uint64_t count) {
  if (image.empty() || (!dst && count != 0)) return false;
  // Both values become signed stream types below, and larger ones could turn negative there.
  if (count > uint64_t(std::numeric_limits<std::streamsize>::max()) ||
      offset > uint64_t(std::numeric_limits<std::streamoff>::max())) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!openImage(image)) return false;
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(offset));
  stream_.read(static_cast<char*>(dst), static_cast<std::streamsize>(count));
  return stream_.good();
}

size_t DiscImageReader::cachedLookupCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_.size();
}

bool discFindFile(const std::string& path, uint32_t& lsn, uint32_t& size) {
  const std::filesystem::path image = runtimePaths().cdImage;
  IsoDirRecord record;
  // On failure lsn and size keep the caller's values.
  if (!DiscImageReader::instance().findFile(image, path, record)) return false;
  lsn = record.lsn;
  size = record.size;
  return true;
}

bool discRead(uint64_t offset, void* dst, uint64_t count) {
  const std::filesystem::path image = runtimePaths().cdImage;
  const bool logging = frameLogEnabled();
  const double started = logging ? perfElapsedMs() : 0.0;
  const bool ok = DiscImageReader::instance().read(image, offset, dst, count);
  // Logged for failed reads too, with the count asked for; the time includes waiting for the
  // reader's mutex.
  if (logging) frameLogEvent("disc", static_cast<uint32_t>(count), 0, perfElapsedMs() - started);
  return ok;
}
