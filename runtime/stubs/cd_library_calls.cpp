/*
 * Answers the guest's CD calls from registered loose files first and from the configured disc
 * image for other sectors. A search turns a path into a start sector and size in a 32-byte record,
 * and a read given that sector finds the file again by its sector range. The drive position, last
 * error, cached image size and log counters sit in the one CdState; handlers that use it lock its
 * mutex first, because the helpers do not lock. With an image configured, the search override asks
 * the DiscImageReader instead.
 */
#include "cd_library_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <system_error>

#include "cd_loose_files.h"
#include "cd_path_model.h"
#include "disc_image_reader.h"
#include "guest_memory_access.h"
#include "guest_pointer.h"
#include "handler_registers.h"
#include "ps2_memory.h"
#include "runtime_log.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSectorBytes = 2048;
// Caps a count taken from reordered arguments at 16384 sectors (32 MiB). A buffer address misread
// as a count, such as 0x100000, lies above it, so that order is skipped.
constexpr uint32_t kMaxAlternateCount = 0x4000;
constexpr size_t kMaxGuestPath = 260;

// Counts each call and lets through the first firstLines, then every call whose earlier count is a
// multiple of 512: with 128, calls 1 to 128, then 513, 1025 and so on.
bool takeCappedLine(uint32_t& counter, uint32_t firstLines) {
  const uint32_t before = counter++;
  return before < firstLines || before % 512 == 0;
}

// The bytes a request may fill: its sectors, cut at the end of RDRAM.
uint64_t requestBytes(uint32_t count, uint32_t offset) {
  // The product is taken in 64 bits, so a 32-bit count cannot overflow it. The offset must already
  // be below the RDRAM size, as the masks in sceCdRead make it, or the subtraction would wrap.
  // Four sectors asked for 4096 bytes before the end give 4096, not 8192.
  return std::min<uint64_t>(uint64_t(count) * kSectorBytes, ps2_map::kRdramSize - offset);
}

std::string registerLine(const R5900Context* ctx, uint32_t a0, uint32_t a1, uint32_t a2) {
  std::ostringstream s;
  s << std::hex << "pc=0x" << ctx->pc << " ra=0x" << ps2_stubs::returnAddress(ctx) << " a0=0x" << a0
    << " a1=0x" << a1 << " a2=0x" << a2 << std::dec;
  return s.str();
}

// The three numbers index the args array of sceCdRead: {2, 1, 0} takes the sector from a2, the
// count from a1 and the buffer from a0. Table order matters, since the first order that reads
// successfully wins.
struct ArgumentOrder {
  const char* label;
  int sector;
  int count;
  int buffer;
};

// The other five ways of reading (sector, count, buffer) from a0, a1, a2.
constexpr ArgumentOrder kAlternateOrders[] = {
    {"a2/a1/a0", 2, 1, 0}, {"a0/a2/a1", 0, 2, 1}, {"a1/a0/a2", 1, 0, 2},
    {"a1/a2/a0", 1, 2, 0}, {"a2/a0/a1", 2, 0, 1},
};

}  // namespace

bool readHostFileAt(CdState& state, const fs::path& path, uint64_t offset, void* dst, uint64_t count) {
  // Tested before the count, so a null destination fails even when no bytes are asked for.
  if (!dst) {
    state.lastError = -1;
    return false;
  }
  if (count == 0) {
    state.lastError = 0;
    return true;
  }
  // Cleared before the file is opened, so a failed open leaves zeros and a short file leaves a
  // zero tail: 6144 bytes asked of a 5000-byte file end in 1144 zeros.
  std::memset(dst, 0, count);
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (file.is_open()) file.seekg(static_cast<std::streamoff>(offset));
  if (!file.is_open() || !file.good()) {
    state.lastError = -1;
    return false;
  }
  file.read(static_cast<char*>(dst), static_cast<std::streamsize>(count));
  // The stream is not checked after the read, because reaching the end of the file sets its fail
  // bit too; a short read counts as success.
  state.lastError = 0;
  return true;
}

bool cdImageSizeInSectors(CdState& state, uint64_t& sectors) {
  const fs::path image = runtimePaths().cdImage;
  if (image.empty()) return false;
  // The size is asked of the host again when the path changed or the last query failed, so an
  // image that appears later is picked up. A valid size stays cached while the path is the same,
  // even if the file grows.
  if (!state.imageValid || state.imageSizePath != image) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(image, ec);
    state.imageValid = !ec;
    state.imageSize = ec ? -1 : static_cast<int64_t>(size);
    state.imageSizePath = image;
  }
  if (!state.imageValid) return false;
  // Rounds down: a partial last sector does not count, so 4100 bytes make 2 sectors.
  sectors = static_cast<uint64_t>(state.imageSize) / kSectorBytes;
  return true;
}

bool cdIsReadableLbn(CdState& state, uint32_t lbn) {
  // Registered files come first here and in cdReadSectors, so both judge a sector by the same
  // source. An image whose size cannot be read makes no sector readable.
  if (state.fileContaining(lbn)) return true;
  uint64_t sectors = 0;
  return cdImageSizeInSectors(state, sectors) && lbn < sectors;
}

bool cdReadSectors(CdState& state, uint32_t lbn, uint32_t count, uint8_t* dst, uint64_t bytes) {
  // The sector difference is widened before the multiplication, since 2097152 sectors already make
  // 2^32 bytes. With a base of 1000, sector 1003 reads from offset 6144.
  if (const CdRegisteredFile* file = state.fileContaining(lbn)) {
    // The request's end is not held against the file's range: bytes past the
    // file's end read as zero.
    return readHostFileAt(state, file->hostPath, uint64_t(lbn - file->baseLbn) * kSectorBytes, dst, bytes);
  }
  const fs::path image = runtimePaths().cdImage;
  if (!image.empty()) {
    uint64_t sectors = 0;
    // An image request must fit as a whole: of 100 sectors, 98 with count 2 passes and with count
    // 3 fails. The first test also catches sector 100 with count 0. When the size is unknown the
    // read is still tried, and readHostFileAt sets the error.
    if (cdImageSizeInSectors(state, sectors) && (lbn >= sectors || uint64_t(lbn) + count > sectors)) {
      state.lastError = -1;
      return false;
    }
    return readHostFileAt(state, image, uint64_t(lbn) * kSectorBytes, dst, bytes);
  }
  std::fprintf(stderr,
               "sceCdRead unresolved LBN 0x%x sectors=%u (no mapped file and no configured CD image)\n",
               lbn, count);
  state.lastError = -1;
  return false;
}

bool fillCdFileRecord(uint8_t* rdram, uint32_t address, std::string_view guestPath,
                      const CdRegisteredFile& file) {
  if (!rdram) return false;
  uint8_t* record = guestSpan(rdram, address, 32);
  if (!record) return false;
  const std::string normalized = normalizeCdPath(guestPath);
  const size_t slash = normalized.rfind('/');
  const std::string name = stripVersionSuffix(slash == std::string::npos ? normalized : normalized.substr(slash + 1));
  std::memset(record, 0, 32);
  std::memcpy(record + 0, &file.baseLbn, 4);
  std::memcpy(record + 4, &file.bytes, 4);
  // Copies at most 15 bytes, so the cleared 16th byte ends the name. The name comes from the
  // guest's path, not the host file, and the last 8 bytes of the record stay zero.
  std::memcpy(record + 8, name.data(), std::min<size_t>(name.size(), 15));
  return true;
}

namespace ps2_stubs {

void cdInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  CdState& state = CdState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.initialized = true;
  state.lastError = 0;
  setV0Whole(ctx, 1);
}

void cdSetMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  CdState& state = CdState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.mode = argU32(ctx, 0);
  setV0Whole(ctx, 1);
}

void sceCdRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  CdState& state = CdState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  const uint32_t args[3] = {argU32(ctx, 0), argU32(ctx, 1), argU32(ctx, 2)};
  const uint32_t lbn = args[0];
  const uint32_t count = args[1];
  // The mask drops the address bits above RDRAM and keeps the offset below its size, which
  // requestBytes relies on.
  const uint32_t offset = args[2] & (ps2_map::kRdramSize - 1);
  const uint64_t bytes = requestBytes(count, offset);

  // A zero count succeeds without touching memory or checking the sector, and still moves the
  // position to lbn.
  if (count == 0 || (rdram && cdReadSectors(state, lbn, count, rdram + offset, bytes))) {
    state.streamingLbn = lbn + count;
    setV0Whole(ctx, 1);
    return;
  }

  // A readable first sector means the request was meant as given and failed;
  // otherwise the caller may have passed the arguments in another order.
  if (rdram && !cdIsReadableLbn(state, lbn)) {
    // For a0=0x100000, a1=4, a2=200 on an image of 5000 sectors, the given order starts beyond the
    // image; the first alternate reads 4 sectors from 200 into 0x100000.
    for (const ArgumentOrder& order : kAlternateOrders) {
      const uint32_t altLbn = args[order.sector];
      const uint32_t altCount = args[order.count];
      if (altCount > kMaxAlternateCount || !cdIsReadableLbn(state, altLbn)) continue;
      const uint32_t altOffset = args[order.buffer] & (ps2_map::kRdramSize - 1);
      if (altCount != 0 &&
          !cdReadSectors(state, altLbn, altCount, rdram + altOffset, requestBytes(altCount, altOffset))) {
        continue;
      }
      if (state.counters.alternateReads < 16) {
        ++state.counters.alternateReads;
        RUNTIME_LOG("[sceCdRead] recovered with alternate args " << order.label << " ("
                                                                 << registerLine(ctx, args[0], args[1], args[2])
                                                                 << ")\n");
      }
      state.streamingLbn = altLbn + altCount;
      setV0Whole(ctx, 1);
      return;
    }
  }

  // The failed request's own buffer is cleared, so the guest finds zeros there and not old data.
  if (rdram) std::memset(rdram + offset, 0, bytes);
  if (state.counters.unresolvedReads < 32) {
    ++state.counters.unresolvedReads;
    std::fprintf(stderr, "[sceCdRead] unresolved request %s\n", registerLine(ctx, args[0], args[1], args[2]).c_str());
  }
  setV0Whole(ctx, 0);
}

void cdSeek(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  CdState& state = CdState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  const uint32_t lbn = argU32(ctx, 0);
  const CdRegisteredFile* file = state.fileContaining(lbn);
  state.streamingLbn = lbn;
  // Only the position and its limit change; no host file is touched, and an unreadable sector is
  // accepted too. The limit is exclusive: base 1000 with 3 sectors gives 1003.
  state.endLbn = file ? file->baseLbn + file->sectors : kNoEndLbn;
  setV0Whole(ctx, 1);
}

void cdGetLastError(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  CdState& state = CdState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Reading the error does not clear it; it stays until a later call sets it.
  setV0Whole(ctx, state.lastError);
}

void sceCdSearchFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  CdState& state = CdState::instance();
  std::lock_guard<std::mutex> lock(state.mutex);
  const uint32_t recordAddress = argU32(ctx, 0);
  const uint32_t pathAddress = argU32(ctx, 1);
  const std::string path = readGuestString(rdram, nullptr, pathAddress, kMaxGuestPath);
  const std::string normalized = normalizeCdPath(path);

  // Decided once per search, so the success line further down is logged only for a search whose
  // opening line was.
  const bool opened = takeCappedLine(state.counters.searches, 128);
  if (opened) {
    RUNTIME_LOG("[sceCdSearchFile] pc=0x" << std::hex << ctx->pc << " ra=0x" << returnAddress(ctx)
                                          << " file=0x" << recordAddress << " pathAddr=0x" << pathAddress
                                          << std::dec << " path=\"" << printableCopy(path) << "\"\n");
  }

  if (path.empty()) {
    if (takeCappedLine(state.counters.emptyPaths, 64)) {
      std::ostringstream preview;
      preview << std::hex;
      // Each byte is resolved on its own, so a preview that runs into unmapped memory shows 0
      // there.
      for (uint32_t i = 0; i < 16; ++i) {
        const uint8_t* p = guestPointer(rdram, pathAddress + i);
        preview << (i ? " " : "") << unsigned(p ? *p : 0);
      }
      std::fprintf(stderr, "[sceCdSearchFile] empty path at 0x%x preview=%s ra=0x%x\n", pathAddress,
                   preview.str().c_str(), returnAddress(ctx));
    }
    state.lastError = -1;
    setV0Whole(ctx, 0);
    return;
  }
  if (normalized.empty()) {
    if (takeCappedLine(state.counters.emptyNormalizedPaths, 64)) {
      std::fprintf(stderr, "sceCdSearchFile failed: %s (normalized path is empty, root: %s)\n",
                   printableCopy(path).c_str(), cdHostRoot().string().c_str());
    }
    state.lastError = -1;
    setV0Whole(ctx, 0);
    return;
  }

  CdRegisteredFile file;
  // cdResolveLooseFile sets lastError on its failures, so this branch only logs and returns 0. The
  // repeat count starts again at 1 when the failing path differs from the last one.
  if (!cdResolveLooseFile(state, path, file)) {
    CdLogCounters& c = state.counters;
    if (c.lastFailedPath != path) {
      c.lastFailedPath = path;
      c.failedRepeats = 1;
    } else {
      ++c.failedRepeats;
    }
    if (c.failedRepeats <= 16 || c.failedRepeats % 512 == 0) {
      std::fprintf(stderr, "sceCdSearchFile failed: %s (root: %s, repeat=%u)\n", printableCopy(path).c_str(),
                   cdHostRoot().string().c_str(), c.failedRepeats);
    }
    setV0Whole(ctx, 0);
    return;
  }
  // The file is registered by now and keeps its sectors even if the record cannot be written; the
  // position below moves only after a full success.
  if (!fillCdFileRecord(rdram, recordAddress, path, file)) {
    state.lastError = -1;
    setV0Whole(ctx, 0);
    return;
  }
  state.streamingLbn = file.baseLbn;
  state.endLbn = file.baseLbn + file.sectors;
  if (opened) {
    RUNTIME_LOG("[sceCdSearchFile:ok] path=\"" << printableCopy(path) << "\"" << std::hex << " lsn=0x"
                                               << file.baseLbn << " size=0x" << file.bytes << " sectors=0x"
                                               << file.sectors << std::dec << "\n");
  }
  setV0Whole(ctx, 1);
}

void sceCdSearchFileOverride(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const fs::path image = runtimePaths().cdImage;
  // Handed over without holding the CD state's mutex, because sceCdSearchFile locks it itself and
  // std::mutex must not be locked twice by one thread.
  if (image.empty()) {
    sceCdSearchFile(rdram, ctx, runtime);
    return;
  }
  const uint32_t recordAddress = argU32(ctx, 0);
  const std::string path = readMaskedRdramString(rdram, argU32(ctx, 1), kMaxGuestPath);
  IsoDirRecord found;
  // The reader's lock is released before guest memory is written.
  if (!DiscImageReader::instance().findFile(image, path, found)) {
    std::fprintf(stderr, "[bmqac:cd] search failed: %s\n", path.c_str());
    setV0Whole(ctx, 0);
    return;
  }
  // Same layout as fillCdFileRecord: sector at 0, size at 4, name at 8 with at most 15 bytes.
  // Starting from zeros ends the name and leaves the last 8 bytes clear.
  uint8_t record[32] = {};
  std::memcpy(record + 0, &found.lsn, 4);
  std::memcpy(record + 4, &found.size, 4);
  std::memcpy(record + 8, found.name.data(), std::min<size_t>(found.name.size(), 15));
  writeMaskedRdramBytes(rdram, recordAddress, record, sizeof record);
  std::fprintf(stderr, "[bmqac:cd] %s -> lsn %u size %u\n", path.c_str(), found.lsn, found.size);
  setV0Whole(ctx, 1);
}

}  // namespace ps2_stubs
