// The guest's open file descriptors of the fio calls. Descriptors start at 3
// and only grow, so a closed descriptor never comes back during a run and
// nothing keyed by descriptor (the VAG capture) can mix two files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "guest_file_path.h"
#include "guest_open_file.h"

class Rom0FileSystem;

// Guest open flags.
namespace guest_open_flags {
inline constexpr uint32_t kAccessMask = 0x0003;  // 1 read, 2 write, 3 both
inline constexpr uint32_t kAppend = 0x0100;
inline constexpr uint32_t kCreate = 0x0200;
inline constexpr uint32_t kTruncate = 0x0400;
inline constexpr uint32_t kExclusive = 0x0800;
}  // namespace guest_open_flags

struct OpenFileSnapshotRow {
  int32_t descriptor = 0;
  std::string device;
  std::string path;
};

// The stdio mode an open of a host file tries first. A write-only create also
// truncates ("wb"); a plain write-only open needs an existing file ("r+b").
const char* guestOpenMode(uint32_t flags);

class OpenFileTable {
 public:
  static constexpr int32_t kFirstDescriptor = 3;

  // A descriptor >= 3, or -1. rom0 paths open read-only copies out of
  // `rom0`; every other path is mapped into its root (mapGuestPathToHost).
  // CD paths open only to read (no write access, create or truncate), host
  // paths never to write the protected files, and "mc0:" files are written
  // through a shadow put in place at close.
  int32_t open(std::string_view guestPath, uint32_t flags, const GuestHostRoots& roots, const Rom0FileSystem& rom0);
  // 0, or -1 when the descriptor is not open or what a card file wrote
  // could not be put in place.
  int32_t close(int32_t fd);
  // The file's result, or -1 when the descriptor is not open. The host
  // transfer runs under the table's lock.
  int64_t read(int32_t fd, void* buffer, uint64_t length);
  int64_t write(int32_t fd, const void* data, uint64_t length);
  int64_t seek(int32_t fd, int64_t offset, int whence);

  std::vector<OpenFileSnapshotRow> snapshot() const;

 private:
  struct Entry {
    std::unique_ptr<IPS2OpenFile> file;
    std::string device;
    std::string path;  // as the guest passed it
  };

  std::unique_ptr<IPS2OpenFile> openRom0(std::string_view relative, uint32_t flags, const Rom0FileSystem& rom0);
  std::unique_ptr<IPS2OpenFile> openHost(uint32_t kind, std::string_view guestPath, uint32_t flags,
                                         const GuestHostRoots& roots);
  std::unique_ptr<IPS2OpenFile> openCard(const std::filesystem::path& host, std::string_view mode, bool exists,
                                         bool readWriteCreate, const GuestHostRoots& roots);
  IPS2OpenFile* findLocked(int32_t fd);

  mutable std::mutex lock_;
  std::unordered_map<int32_t, Entry> entries_;
  // Wider than a descriptor so the last one can be handed out once.
  int64_t nextFd_ = kFirstDescriptor;
};
