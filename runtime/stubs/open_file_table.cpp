/*
 * Turns guest file opens into file objects and keeps them in a descriptor table until the guest
 * closes them. An open first sorts the path by device: rom0 files become in-memory copies, while
 * other paths are mapped to the host and opened through stdio or, for the memory card, through a
 * shadow copy. That work runs without the table's lock, which is taken only to number and store
 * the finished object. Later reads, writes, seeks and closes find the object by descriptor and
 * work on it with the lock held.
 */
#include "open_file_table.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>

#include "kiln/iop/iop_device_path.h"
#include "rom0_file_system.h"

namespace fs = std::filesystem;
using namespace guest_open_flags;

// Access 2 with create (0x0202) gives "wb", while access 3 with create (0x0203) gives "r+b", which
// fails on a missing file; openHost and openCard handle that case. Access 0 ends up at "rb" like
// access 1.
const char* guestOpenMode(uint32_t flags) {
  const uint32_t access = flags & kAccessMask;
  if (access == 2) {
    // Append is tested before truncate here, so 0x0502 gives "ab" and keeps the old contents. With
    // access 3 the order is reversed: 0x0503 gives "w+b" and empties the file.
    if (flags & kAppend) return "ab";
    if (flags & (kCreate | kTruncate)) return "wb";
    return "r+b";
  }
  if (access == 3) {
    if (flags & kTruncate) return "w+b";
    if (flags & kAppend) return "a+b";
    return "r+b";
  }
  return "rb";
}

std::unique_ptr<IPS2OpenFile> OpenFileTable::openRom0(std::string_view relative, uint32_t flags,
                                                      const Rom0FileSystem& rom0) {
  // Access must be exactly 1, so flags of 0 are refused here although guestOpenMode would read
  // them as "rb".
  if ((flags & kAccessMask) != 1 || (flags & (kCreate | kTruncate))) return nullptr;
  std::vector<uint8_t> bytes;
  if (!rom0.lookup(relative, bytes)) return nullptr;
  return std::make_unique<MemoryOpenFile>(std::move(bytes));
}

std::unique_ptr<IPS2OpenFile> OpenFileTable::openHost(uint32_t kind, std::string_view guestPath, uint32_t flags,
                                                      const GuestHostRoots& roots) {
  // Truncate counts as writing even with read access, so 0x0401 is refused on a CD path.
  const bool writes = (flags & kAccessMask) >= 2 || (flags & kTruncate);
  // The CD root is the disc: like rom0, it is only ever read.
  if (kind == kiln::iop::kDeviceCdrom && (writes || (flags & kCreate))) return nullptr;
  fs::path host;
  if (!mapGuestPathToHost(guestPath, roots, host)) return nullptr;
  // "host0:" may map to the game folder; the files the game runs from stay.
  if (kind == kiln::iop::kDeviceHost && writes && isProtectedHostFile(host, roots)) return nullptr;

  std::error_code ec;
  // The link itself is examined, so a dangling link counts as existing. A missing path may set ec
  // too, which is why an error ends the open only when the type is not not_found.
  const fs::file_status status = fs::symlink_status(host, ec);
  bool exists = status.type() != fs::file_type::not_found;
  if (ec && exists) return nullptr;
  const bool card = kind == kiln::iop::kDeviceMemoryCard;
  // A file created through a shadow and not yet put in place must count as existing, or an
  // exclusive create would succeed twice.
  if (card && !exists) exists = ps2_stubs::CardFileShadows::processDefault().pendingNewFile(host);
  if (exists && (flags & kCreate) && (flags & kExclusive)) return nullptr;
  // A folder is not a file: stdio would open it here and fail every read.
  if (exists && fs::is_directory(host, ec)) return nullptr;

  const char* mode = guestOpenMode(flags);
  // The one creating case whose first mode, "r+b", cannot create: truncate already gives "w+b" and
  // append "a+b".
  const bool readWriteCreate = (flags & kAccessMask) == 3 && (flags & kCreate) && !(flags & (kAppend | kTruncate));
  if (card) return openCard(host, mode, exists, readWriteCreate, roots);
  std::FILE* stream = std::fopen(host.c_str(), mode);
  // The !exists test matters: "r+b" can also fail on an existing file, for example for lack of
  // permission, and "w+b" would then empty it.
  if (!stream && !exists && readWriteCreate) stream = std::fopen(host.c_str(), "w+b");
  if (!stream) return nullptr;
  return std::make_unique<HostOpenFile>(stream);
}

// The modes and their fallback as for host files, on a shadow of the card.
std::unique_ptr<IPS2OpenFile> OpenFileTable::openCard(const fs::path& host, std::string_view mode, bool exists,
                                                      bool readWriteCreate, const GuestHostRoots& roots) {
  if (!exists) {
    std::error_code ec;
    if (!fs::is_directory(host.parent_path(), ec)) return nullptr;
    // The mode is switched before the open, not after a failed try as for host files, since exists
    // already tells which one applies.
    if (mode == "r+b" && readWriteCreate) mode = "w+b";
  }
  std::unique_ptr<ps2_stubs::CardFileHandle> file = ps2_stubs::CardFileShadows::processDefault().open(
      roots.mcRoot, host, ps2_stubs::cardOpenModeFor(mode, exists));
  if (!file) return nullptr;
  return std::make_unique<CardOpenFile>(std::move(file));
}

int32_t OpenFileTable::open(std::string_view guestPath, uint32_t flags, const GuestHostRoots& roots,
                            const Rom0FileSystem& rom0) {
  const kiln::iop::IopDevicePath parsed = kiln::iop::parseIopDevicePath(guestPath);
  if (parsed.kind == kiln::iop::kDeviceInvalid) return -1;
  std::unique_ptr<IPS2OpenFile> file = parsed.kind == kiln::iop::kDeviceRom
                                           ? openRom0(parsed.rest, flags, rom0)
                                           : openHost(parsed.kind, guestPath, flags, roots);
  if (!file) return -1;

  std::lock_guard lock(lock_);
  // The first open gets 3, the next 4. After 2147483647 is handed out, nextFd_ holds 2147483648
  // and later opens fail instead of wrapping round.
  const int64_t fd = std::max<int64_t>(nextFd_, kFirstDescriptor);
  if (fd > std::numeric_limits<int32_t>::max()) return -1;  // every descriptor has been handed out
  nextFd_ = fd + 1;
  entries_[static_cast<int32_t>(fd)] = Entry{std::move(file), parsed.device, std::string(guestPath)};
  return static_cast<int32_t>(fd);
}

int32_t OpenFileTable::close(int32_t fd) {
  std::lock_guard lock(lock_);
  const auto it = entries_.find(fd);
  if (it == entries_.end()) return -1;
  // A card file puts what was written in place here; when it cannot, the
  // guest hears of it. The descriptor is gone either way.
  const bool kept = it->second.file->close();
  entries_.erase(it);  // closes a host stream
  return kept ? 0 : -1;
}

// The caller holds lock_, and the pointer is good only while it does, because close may erase the
// entry afterwards.
IPS2OpenFile* OpenFileTable::findLocked(int32_t fd) {
  const auto it = entries_.find(fd);
  return it == entries_.end() ? nullptr : it->second.file.get();
}

int64_t OpenFileTable::read(int32_t fd, void* buffer, uint64_t length) {
  // Held through the transfer so that a close on another thread cannot destroy the file midway;
  // write and seek do the same.
  std::lock_guard lock(lock_);
  IPS2OpenFile* file = findLocked(fd);
  return file ? file->read(buffer, length) : -1;
}

int64_t OpenFileTable::write(int32_t fd, const void* data, uint64_t length) {
  std::lock_guard lock(lock_);
  IPS2OpenFile* file = findLocked(fd);
  return file ? file->write(data, length) : -1;
}

int64_t OpenFileTable::seek(int32_t fd, int64_t offset, int whence) {
  std::lock_guard lock(lock_);
  IPS2OpenFile* file = findLocked(fd);
  return file ? file->seek(offset, whence) : -1;
}

// Rows are copies in the map's unspecified order, not sorted by descriptor.
std::vector<OpenFileSnapshotRow> OpenFileTable::snapshot() const {
  std::lock_guard lock(lock_);
  std::vector<OpenFileSnapshotRow> rows;
  rows.reserve(entries_.size());
  for (const auto& [fd, entry] : entries_) rows.push_back({fd, entry.device, entry.path});
  return rows;
}
