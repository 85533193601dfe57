/*
 * Answers the guest's CRI file calls from the disc image. Loading a partition reads an AFS
 * archive's entry and name tables into a slot, and opening a file by path or by partition and
 * index gives a handle that holds its byte range, sector position and state. Reads copy whole
 * sectors into guest RAM and finish before they return, so the state a guest polls is already
 * final. One mutex guards partitions and handles. The functions in ps2_stubs only move arguments
 * and results between guest registers and this class.
 */
#include "adxf_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cd_path_model.h"
#include "disc_image_reader.h"
#include "guest_memory_access.h"
#include "handler_registers.h"
#include "ps2_memory.h"

namespace {

constexpr uint64_t kSector = kDiscSectorBytes;
constexpr uint32_t kNameRecordBytes = 48;
// The name fills the first 32 bytes of a 48-byte record; the other 16 are skipped.
constexpr uint32_t kNameBytes = 32;
constexpr size_t kMaxGuestName = 260;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Rounds up, so one byte more than a sector counts as two and an empty file as none. The sum is
// done in 64 bits because a size near the 32-bit limit would wrap.
uint64_t sectorsOf(uint32_t size) { return (uint64_t(size) + kSector - 1) / kSector; }

bool namesEqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lowercaseCopy(a) == lowercaseCopy(b);
}

// Fills the entry and name lists of a partition whose header has been read.
// Counts and sizes come from the archive, so each is held against the
// archive's own length before anything is allocated for it.
void readArchiveTables(AfsPartition& p, uint32_t partition, const std::string& path, uint32_t count) {
  const uint64_t base = uint64_t(p.firstSector) * kSector;
  // Eight header bytes and eight per file, so 100 files end at 808. The 64-bit product keeps a
  // huge count from wrapping to a small value that would pass the check below.
  const uint64_t tableEnd = 8 + uint64_t(count) * 8;
  if (tableEnd > p.archiveBytes) {
    std::fprintf(stderr, "[cri] partition %u: %s: %u files do not fit in %u bytes\n", partition, path.c_str(),
                 count, p.archiveBytes);
    return;
  }
  std::vector<uint8_t> table(size_t(count) * 8);
  if (!discRead(base + 8, table.data(), table.size())) return;
  p.entries.resize(count);
  uint32_t clamped = 0;
  for (uint32_t i = 0; i < count; ++i) {
    AfsEntry& e = p.entries[i];
    e.offset = le32(&table[i * 8]);
    e.size = le32(&table[i * 8 + 4]);
    // An entry reaching past the archive keeps only the part inside it.
    const uint64_t room = e.offset < p.archiveBytes ? p.archiveBytes - e.offset : 0;
    if (e.size > room) {
      e.size = static_cast<uint32_t>(room);
      ++clamped;
    }
  }
  if (clamped) {
    std::fprintf(stderr, "[cri] partition %u: %s: %u entries cut to the archive's end\n", partition, path.c_str(),
                 clamped);
  }
  // Set before the names are read: from here on each early return leaves a partition that works by
  // index but has no names to search.
  p.loaded = true;

  uint8_t nameTable[8];
  if (!discRead(base + tableEnd, nameTable, sizeof nameTable)) return;
  const uint32_t nameOffset = le32(nameTable);
  const uint32_t nameSize = le32(nameTable + 4);
  const uint64_t needed = uint64_t(count) * kNameRecordBytes;
  if (nameOffset == 0 || nameSize < needed) return;
  if (nameOffset + needed > p.archiveBytes) {
    std::fprintf(stderr, "[cri] partition %u: %s: name table past the archive's end, names ignored\n", partition,
                 path.c_str());
    return;
  }
  // Only the first count records carry names; the rest of a longer table is
  // not read.
  std::vector<uint8_t> names(needed);
  if (!discRead(base + nameOffset, names.data(), names.size())) return;
  p.names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const char* record = reinterpret_cast<const char*>(&names[size_t(i) * kNameRecordBytes]);
    // A name that uses its full 32 bytes has no terminator, so the length is bounded. A record is
    // added for each entry, even if its name is empty, which keeps names[i] and entries[i] about
    // the same file.
    p.names.emplace_back(record, strnlen(record, kNameBytes));
  }
}

bool adxfLogEnabled() {
  // Looked up once, on the first call. The variable only has to exist; its value is not examined.
  static const bool enabled = std::getenv("BMQAC_ADXFLOG") != nullptr;
  return enabled;
}

}  // namespace

std::string stripDevicePrefix(std::string_view name) {
  // Cuts at the first colon only, so "a:b:c" becomes "b:c", and a name without a colon is returned
  // whole.
  const size_t colon = name.find(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

AdxfFileSystem& AdxfFileSystem::instance() {
  // Never deleted, so it can still be used while other static objects are destroyed at exit.
  static AdxfFileSystem* fs = new AdxfFileSystem();
  return *fs;
}

void AdxfFileSystem::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  partitions_ = {};
  handles_ = {};
}

int AdxfFileSystem::handleIndex(uint32_t value) const {
  // The mask reduces the value to an offset in RDRAM, so an address with other high bits finds the
  // same handle. It relies on the RDRAM size being a power of two. A value below kHandleBase wraps
  // to a large number and fails the range test that follows.
  const uint32_t delta = (value & (ps2_map::kRdramSize - 1)) - kHandleBase;
  if (delta > 4095 || value % kHandleStride != 0) return -1;
  const uint32_t index = delta / kHandleStride;
  if (index >= kHandles || !handles_[index].used) return -1;
  return static_cast<int>(index);
}

// The caller must hold mutex_ for as long as it uses the pointer, since close and reset overwrite
// the slot.
AdxfHandle* AdxfFileSystem::usedHandle(uint32_t value) {
  const int index = handleIndex(value);
  return index < 0 ? nullptr : &handles_[index];
}

// Takes the lowest free slot and returns its guest address, or 0 when all are in use. The caller
// must hold mutex_.
uint32_t AdxfFileSystem::allocate(uint64_t start, uint32_t size) {
  for (uint32_t i = 0; i < kHandles; ++i) {
    if (handles_[i].used) continue;
    handles_[i] = AdxfHandle{true, start, size, 0, kStateIdle, 0};
    return kHandleBase + kHandleStride * i;
  }
  return 0;
}

int32_t AdxfFileSystem::loadPartition(uint32_t partition, const std::string& pathAsRead) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t lsn = 0;
  uint32_t bytes = 0;
  if (partition >= kPartitions || !discFindFile(stripDevicePrefix(pathAsRead), lsn, bytes)) {
    std::fprintf(stderr, "[cri] partition %u: %s not found\n", partition, pathAsRead.c_str());
    return -1;
  }
  AfsPartition& p = partitions_[partition];
  // The slot is emptied once the new file is found, so a load that fails later leaves it empty,
  // while a path that is not found leaves the old partition in place. Handles already open are
  // unaffected, because they carry their own start and size.
  p = AfsPartition{};
  uint8_t header[8];
  if (discRead(uint64_t(lsn) * kSector, header, sizeof header) && std::memcmp(header, "AFS", 3) == 0) {
    p.firstSector = lsn;
    p.archiveBytes = bytes;
    readArchiveTables(p, partition, pathAsRead, le32(header + 4));
    // Also drops the sector and length stored above, so a slot is either fully loaded or in its
    // default state.
    if (!p.loaded) p = AfsPartition{};
  }
  std::fprintf(stderr, "[cri] partition %u: %s, %zu files\n", partition, pathAsRead.c_str(), p.entries.size());
  return p.loaded ? 0 : -1;
}

int32_t AdxfFileSystem::partitionState(uint32_t partition) {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is no state for loading in progress: loadPartition holds the lock until it is done. An
  // index out of range reads as failed too.
  return partition < kPartitions && partitions_[partition].loaded ? kStateComplete : kStateFailed;
}

uint32_t AdxfFileSystem::openPath(const std::string& pathAsRead) {
  uint32_t lsn = 0;
  uint32_t bytes = 0;
  // The lookup touches neither partitions nor handles, so it runs before the lock is taken.
  if (!discFindFile(stripDevicePrefix(pathAsRead), lsn, bytes)) {
    std::fprintf(stderr, "[cri] ADXF_Open: %s not found\n", pathAsRead.c_str());
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return allocate(uint64_t(lsn) * kSector, bytes);
}

uint32_t AdxfFileSystem::openAfs(uint32_t partition, uint32_t file, uint32_t* entrySize) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared before any check, so the caller reads 0 bytes on each failing path, including the one
  // where no handle is free.
  if (entrySize) *entrySize = 0;
  if (partition >= kPartitions) return 0;
  const AfsPartition& p = partitions_[partition];
  if (!p.loaded || file >= p.entries.size()) return 0;
  const AfsEntry& e = p.entries[file];
  const uint32_t h = allocate(uint64_t(p.firstSector) * kSector + e.offset, e.size);
  if (h && entrySize) *entrySize = e.size;
  return h;
}

void AdxfFileSystem::close(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Frees the slot, and the next open may give out the same value again. An unknown handle is
  // ignored.
  if (AdxfHandle* h = usedHandle(handle)) *h = AdxfHandle{};
}

int32_t AdxfFileSystem::readNw(uint8_t* rdram, uint32_t handle, uint32_t count, uint32_t destination) {
  // Alignment is tested before the handle, so a misaligned buffer gives -3 whatever the handle is,
  // and the handle's state does not change.
  if (destination % 64 != 0) return -3;
  std::lock_guard<std::mutex> lock(mutex_);
  AdxfHandle* h = usedHandle(handle);
  if (!h || static_cast<int32_t>(count) < 0) return -1;
  const uint64_t total = sectorsOf(h->size);
  const uint64_t left = total > h->position ? total - h->position : 0;
  // Cuts the request to what is left: a file of three sectors at position 2 asked for four gives n
  // = 1. At the end n is 0, nothing is copied and the state becomes complete.
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
  bool ok = true;
  if (n != 0) {
    const uint32_t offset = destination & (ps2_map::kRdramSize - 1);
    // Whole sectors are copied, so the last one also brings the bytes that follow the file's end
    // on the disc. The guest buffer has to have room for n full sectors, not just for the file's
    // size.
    const uint64_t bytes = uint64_t(n) * kSector;
    // The range is checked in 64 bits before the disc is read, so a copy that would run past the
    // end of RDRAM is refused as a whole.
    ok = rdram && bytes + offset <= ps2_map::kRdramSize &&
         discRead(h->start + uint64_t(h->position) * kSector, rdram + offset, bytes);
  }
  // The position advances and n is returned even when the copy failed; the failure shows only in
  // the handle's state.
  h->position += n;
  h->state = ok ? kStateComplete : kStateFailed;
  return static_cast<int32_t>(n);
}

void AdxfFileSystem::stop(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No read is ever pending here, so stopping only resets the state. The position stays, and a
  // later read goes on from it.
  if (AdxfHandle* h = usedHandle(handle)) h->state = kStateIdle;
}

int32_t AdxfFileSystem::seek(uint32_t handle, int32_t offset, uint32_t origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdxfHandle* h = usedHandle(handle);
  if (!h) return -1;
  const int64_t total = static_cast<int64_t>(sectorsOf(h->size));
  // Offsets count sectors. Origin 0 is the start, 1 the current position, and any other value the
  // end.
  const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(h->position) : total;
  // With ten sectors and position 4, an offset of -6 from the current position gives 0, and +3
  // from the end gives 10. The 64-bit sum cannot overflow before it is clamped.
  const int64_t p = std::clamp<int64_t>(base + offset, 0, total);
  h->position = static_cast<uint32_t>(p);
  return static_cast<int32_t>(p);
}

int32_t AdxfFileSystem::sizeInSectors(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const AdxfHandle* h = usedHandle(handle);
  return h ? static_cast<int32_t>(sectorsOf(h->size)) : -1;
}

int32_t AdxfFileSystem::handleState(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const AdxfHandle* h = usedHandle(handle);
  return h ? static_cast<int32_t>(h->state) : kStateFailed;
}

bool AdxfFileSystem::entryLocation(uint32_t partition, uint32_t file, DiscExtent& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (partition >= kPartitions) return false;
  const AfsPartition& p = partitions_[partition];
  if (!p.loaded || file >= p.entries.size()) return false;
  // The offset is absolute on the disc, while an entry's own offset counts from the start of its
  // archive. The size is the one already cut to the archive's end.
  out = {uint64_t(p.firstSector) * kSector + p.entries[file].offset, p.entries[file].size};
  return true;
}

bool AdxfFileSystem::findByName(std::string_view name, DiscExtent& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Partitions are searched by slot number and entries in archive order, so the first match wins
  // if a name occurs twice.
  for (const AfsPartition& p : partitions_) {
    if (!p.loaded) continue;
    for (size_t i = 0; i < p.names.size(); ++i) {
      if (!namesEqualIgnoringCase(p.names[i], name)) continue;
      out = {uint64_t(p.firstSector) * kSector + p.entries[i].offset, p.entries[i].size};
      return true;
    }
  }
  return false;
}

bool AdxfFileSystem::readPartitionFile(uint32_t partition, std::string_view name, std::vector<uint8_t>& buffer) {
  DiscExtent extent;
  {
    // The lock covers only the search. The extent is a copy, so the disc read below can run
    // without blocking other calls, even if the partition is reloaded meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (partition >= kPartitions) return false;
    const AfsPartition& p = partitions_[partition];
    if (!p.loaded) return false;
    auto it = std::find_if(p.names.begin(), p.names.end(),
                           [&](const std::string& n) { return namesEqualIgnoringCase(n, name); });
    if (it == p.names.end()) return false;
    const AfsEntry& e = p.entries[it - p.names.begin()];
    extent = {uint64_t(p.firstSector) * kSector + e.offset, e.size};
  }
  // The buffer is resized before the read, so after a failed read it has the file's size but not
  // its contents; callers must go by the result.
  buffer.resize(extent.size);
  return discRead(extent.offset, buffer.data(), buffer.size());
}

AfsPartition AdxfFileSystem::partition(uint32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, entries and names included, so the caller can look at it
  // while other threads go on changing the slots.
  return index < kPartitions ? partitions_[index] : AfsPartition{};
}

AdxfHandle AdxfFileSystem::handle(uint32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < kHandles ? handles_[index] : AdxfHandle{};
}

bool afsEntryLocation(uint32_t partition, uint32_t file, DiscExtent& out) {
  return AdxfFileSystem::instance().entryLocation(partition, file, out);
}

bool afsFindByName(std::string_view name, DiscExtent& out) {
  return AdxfFileSystem::instance().findByName(name, out);
}

bool readPartitionFile(uint32_t partition, std::string_view name, std::vector<uint8_t>& buffer) {
  return AdxfFileSystem::instance().readPartitionFile(partition, name, buffer);
}

namespace ps2_stubs {

namespace {

std::string readCriGuestString(const uint8_t* rdram, uint32_t address) {
  return readMaskedRdramString(rdram, address, kMaxGuestName);
}

}  // namespace

void adxfLoadPartition(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const std::string path = readCriGuestString(rdram, argU32(ctx, 1));
  setV0Low64(ctx, AdxfFileSystem::instance().loadPartition(argU32(ctx, 0), path));
}

void adxfPartitionState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  setV0Low64(ctx, AdxfFileSystem::instance().partitionState(argU32(ctx, 0)));
}

void ADXF_Open(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const std::string path = readCriGuestString(rdram, argU32(ctx, 0));
  // A MIPS register holds a 32-bit result sign-extended, so the handle passes through int32_t
  // before it is widened.
  setV0Low64(ctx, int32_t(AdxfFileSystem::instance().openPath(path)));
}

void adxfOpenAfs(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  const uint32_t partition = argU32(ctx, 0);
  const uint32_t file = argU32(ctx, 1);
  uint32_t bytes = 0;
  const uint32_t h = AdxfFileSystem::instance().openAfs(partition, file, &bytes);
  if (adxfLogEnabled()) {
    std::fprintf(stderr, "[adxf] OpenAfs pt %u file %u -> h %x (%u bytes) ra %08x\n", partition, file, h, bytes,
                 returnAddress(ctx));
  }
  setV0Low64(ctx, int32_t(h));
}

// Sets no result, so the guest's v0 keeps what it held before the call.
void adxfCloseHandle(uint8_t*, R5900Context* ctx, PS2Runtime*) { AdxfFileSystem::instance().close(argU32(ctx, 0)); }

void adxfReadNw(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const uint32_t h = argU32(ctx, 0);
  const uint32_t count = argU32(ctx, 1);
  const uint32_t destination = argU32(ctx, 2);
  if (adxfLogEnabled()) {
    std::fprintf(stderr, "[adxf] ReadNw h %x nsct %u buf %x ra %08x\n", h, count, destination, returnAddress(ctx));
    // Only reports the refusal. The decision is made in readNw, so the two alignment tests have to
    // stay the same.
    if (destination % 64 != 0) std::fprintf(stderr, "[adxf]   refused: buffer not 64-byte aligned\n");
  }
  setV0Low64(ctx, AdxfFileSystem::instance().readNw(rdram, h, count, destination));
}

void adxfStop(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  AdxfFileSystem::instance().stop(argU32(ctx, 0));
  // Reports 0 even for a handle that is not open.
  setV0Low64(ctx, 0);
}

void adxfSeek(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  // The register value is taken as signed, so that 0xFFFFFFFF means one sector back.
  setV0Low64(ctx, AdxfFileSystem::instance().seek(argU32(ctx, 0), static_cast<int32_t>(argU32(ctx, 1)),
                                                      argU32(ctx, 2)));
}

void adxfSizeInSectors(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  setV0Low64(ctx, AdxfFileSystem::instance().sizeInSectors(argU32(ctx, 0)));
}

void adxfHandleState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  setV0Low64(ctx, AdxfFileSystem::instance().handleState(argU32(ctx, 0)));
}

}  // namespace ps2_stubs
