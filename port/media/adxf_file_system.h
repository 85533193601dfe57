// The CRI file system over the disc image: AFS archives loaded as numbered
// partitions, and files opened by disc path or by (partition, file number)
// and read whole sectors at a time. Every read completes before the call
// returns. The partition table is also the archive index of the stream,
// sound-effect and movie players.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ps2_recompiled.h"

struct AfsEntry {
  uint32_t offset = 0;  // from the archive's first byte
  uint32_t size = 0;
};

struct AfsPartition {
  bool loaded = false;
  uint32_t firstSector = 0;  // of the archive in the disc image
  uint32_t archiveBytes = 0;
  std::vector<AfsEntry> entries;
  std::vector<std::string> names;  // empty, or one per entry
};

struct AdxfHandle {
  bool used = false;
  uint64_t start = 0;  // disc byte offset of the file's first byte
  uint32_t size = 0;
  uint32_t position = 0;  // in sectors
  uint32_t state = 1;     // 1 idle, 3 read complete, 4 read failed
  uint32_t spare = 0;
};

// A disc byte offset and length of one archive entry or file.
struct DiscExtent {
  uint64_t offset = 0;
  uint32_t size = 0;
};

class AdxfFileSystem {
 public:
  static constexpr uint32_t kPartitions = 32;
  static constexpr uint32_t kHandles = 64;
  static constexpr uint32_t kHandleBase = 0x7E000;
  static constexpr uint32_t kHandleStride = 64;
  static constexpr int32_t kStateIdle = 1;
  static constexpr int32_t kStateComplete = 3;
  static constexpr int32_t kStateFailed = 4;

  // The process's tables; tests may build their own.
  static AdxfFileSystem& instance();
  // Back to the tables of start-up: no partition loaded, no handle open (for
  // tests that call the handlers, which share the process's tables).
  void reset();

  // Guest-facing operations; each takes the ADXF mutex as it needs.
  int32_t loadPartition(uint32_t partition, const std::string& pathAsRead);
  int32_t partitionState(uint32_t partition);
  // Handle value, or 0 when not found or all handles are in use.
  uint32_t openPath(const std::string& pathAsRead);
  uint32_t openAfs(uint32_t partition, uint32_t file, uint32_t* entrySize = nullptr);
  void close(uint32_t handle);
  // Sectors read, -1 for a bad handle or negative count, -3 for a buffer that
  // is not 64-byte aligned.
  int32_t readNw(uint8_t* rdram, uint32_t handle, uint32_t count, uint32_t destination);
  void stop(uint32_t handle);
  int32_t seek(uint32_t handle, int32_t offset, uint32_t origin);
  int32_t sizeInSectors(uint32_t handle);
  int32_t handleState(uint32_t handle);

  // Services of the other media units.
  bool entryLocation(uint32_t partition, uint32_t file, DiscExtent& out);
  bool findByName(std::string_view name, DiscExtent& out);
  bool readPartitionFile(uint32_t partition, std::string_view name, std::vector<uint8_t>& buffer);

  // Copies for tests and the debugger.
  AfsPartition partition(uint32_t index) const;
  AdxfHandle handle(uint32_t index) const;

  // Record index for a guest handle value, or -1: (value & 0x1FFFFFF) -
  // 0x7E000 at most 4095, a multiple of 64, and in use.
  int handleIndex(uint32_t value) const;

 private:
  uint32_t allocate(uint64_t start, uint32_t size);
  AdxfHandle* usedHandle(uint32_t value);

  // Partition and handle tables. Taken after the sound-effect mutex and before
  // the disc reader's.
  mutable std::mutex mutex_;
  std::array<AfsPartition, kPartitions> partitions_;
  std::array<AdxfHandle, kHandles> handles_;
};

// Everything up to and including the first ':' removed ("cdrom0:\A.AFS"
// gives "\A.AFS").
std::string stripDevicePrefix(std::string_view name);

// The default instance's services.
bool afsEntryLocation(uint32_t partition, uint32_t file, DiscExtent& out);
bool afsFindByName(std::string_view name, DiscExtent& out);
bool readPartitionFile(uint32_t partition, std::string_view name, std::vector<uint8_t>& buffer);

namespace ps2_stubs {

// The bound CRI file-system calls. Results go to the low 64 bits of v0
// (sign-extended); bits 64..127 keep their value. adxfCloseHandle leaves v0.
void adxfLoadPartition(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxfPartitionState(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ADXF_Open(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxfOpenAfs(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxfCloseHandle(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxfReadNw(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxfStop(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxfSeek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxfSizeInSectors(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void adxfHandleState(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
