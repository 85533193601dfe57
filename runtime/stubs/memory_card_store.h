// The two memory cards as host folders, and the state behind every card call:
// the ports' current directories and format flags, the open card files, and
// the record of the last command that the guest's sync call collects.
//
// Port 0 is the memory-card root of the runtime paths (normally "mc0" beside
// the executable) and port 1 is always its sibling ("mc1", or "<name>_slot1"
// for a root of another name), so neither card lives inside the other.
// Guest card paths are resolved against the port's current directory, never
// climb above the card root, and map to plain names below the port folder.
//
// Each operation does its whole work at once under the store's one mutex,
// records its command number and result as its last step, and returns the
// result. Guest memory is reached only through the bounded spans the caller
// passes in.
//
// Card files are never written in place: writes go to a shadow copy that the
// guest's Flush or Close renames over the real file (card_file_shadows.h).
// Every operation that names a path sees the shadow: reads, listings, Open,
// Delete, Rename and SetFileInfo.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "card_file_shadows.h"

struct RuntimePaths;

namespace ps2_stubs {

// Results of card commands.
inline constexpr int32_t kMcOk = 0;
inline constexpr int32_t kMcUnformatted = -2;
inline constexpr int32_t kMcNoEntry = -4;  // also a bad port, slot or descriptor
inline constexpr int32_t kMcHostFailure = -5;
inline constexpr int32_t kMcNotEmpty = -6;
inline constexpr int32_t kMcTooManyFiles = -7;

// Command numbers that the sync call reports.
enum McCommand : int32_t {
  kMcCmdGetInfo = 1,
  kMcCmdOpen = 2,
  kMcCmdClose = 3,
  kMcCmdSeek = 4,
  kMcCmdRead = 5,
  kMcCmdWrite = 6,
  kMcCmdFlush = 10,
  kMcCmdMkdir = 11,
  kMcCmdChdir = 12,
  kMcCmdGetDir = 13,
  kMcCmdSetFileInfo = 14,
  kMcCmdDelete = 15,
  kMcCmdFormat = 16,
  kMcCmdUnformat = 17,
  kMcCmdGetEntSpace = 18,
  kMcCmdRename = 19,
};

inline constexpr size_t kMcMaxGuestPath = 1024;
inline constexpr size_t kMcMaxOpenFiles = 32;
inline constexpr int32_t kMcEntSpace = 1024;

// --- paths -------------------------------------------------------------------
// The host folder of a port, from the process's runtime paths or a given
// record. Recomputed on every call; nothing touches the file system.
std::filesystem::path mcPortRoot(int32_t port);
std::filesystem::path mcPortRoot(const RuntimePaths& paths, int32_t port);
// Creates the port folder and its parents; errors are ignored.
void mcEnsurePortFolder(int32_t port);
// At start-up: removes the card saves a run that ended before putting them
// in place left beside both ports' folders and the fio "mc0:" root.
void mcRemoveLeftoverShadows();

// The guest string at the address, at most 1024 bytes, straight from RDRAM
// or the scratchpad; address 0 is the empty path.
std::string mcReadGuestPath(uint8_t* rdram, uint32_t address);

// Runs of bytes other than '/' and '\'; empty runs do not count.
std::vector<std::string> mcSplitPath(std::string_view text);
// "/" for no components, else "/a/b".
std::string mcJoinPath(const std::vector<std::string>& components);
// The card path of a guest path: "mc0:"/"mc1:" dropped, '\' read as '/',
// relative paths taken from `cwd`, "." skipped, ".." never above the root.
std::string mcResolvePath(std::string_view cwd, std::string_view guestPath);
// The host path of a card path below the port folder; "/" is the folder
// itself. Components are plain names: none can name a drive, a root or a
// parent.
std::filesystem::path mcHostPath(int32_t port, std::string_view cardPath);

// --- snapshot ----------------------------------------------------------------
struct McPortSnapshot {
  int32_t port = 0;
  std::string cwd;
  bool formatted = false;
  std::filesystem::path hostRoot;
};

struct McOpenFileRow {
  int32_t descriptor = 0;
  int32_t port = 0;
  std::filesystem::path hostPath;
};

struct MemoryCardSnapshot {
  int32_t nextFd = 0;
  int32_t lastCmd = 0;
  int32_t lastResult = 0;
  int32_t cvCursor = 0;
  McPortSnapshot ports[2];
  std::vector<McOpenFileRow> openFiles;  // ascending descriptor
};

// What GetInfo reports besides its result.
struct McCardInfo {
  int32_t type = 0;
  int32_t freeSpace = 0;
  int32_t format = 0;
  int32_t result = 0;
};

struct McChdirOutcome {
  int32_t result = 0;
  std::string directoryText;  // what the guest's buffer receives
};

// A writable piece of guest memory that an operation may fill; null data:
// the address led nowhere.
struct McGuestBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};

class MemoryCardStore {
 public:
  explicit MemoryCardStore(CardFileShadows& shadows = CardFileShadows::processDefault());
  ~MemoryCardStore();
  MemoryCardStore(const MemoryCardStore&) = delete;
  MemoryCardStore& operator=(const MemoryCardStore&) = delete;

  static MemoryCardStore& processDefault();

  // Init closes every card file, resets descriptors and the record, formats
  // both cards and creates both folders; End does the same but keeps the
  // format flags and creates nothing. Neither records a command.
  void init();
  void end();

  McCardInfo getInfo(uint32_t port, uint32_t slot);
  int32_t open(uint32_t port, uint32_t slot, std::string_view path, uint32_t flags);
  int32_t close(int32_t fd);
  int32_t seek(int32_t fd, int32_t offset, uint32_t origin);
  // count < 1 gives 0; at most buffer.size bytes are transferred.
  int32_t read(int32_t fd, McGuestBuffer buffer, int32_t count);
  int32_t write(int32_t fd, McGuestBuffer data, int32_t count);
  int32_t flush(int32_t fd);
  int32_t makeDirectory(uint32_t port, uint32_t slot, std::string_view path);
  McChdirOutcome changeDirectory(uint32_t port, uint32_t slot, std::string_view path);
  int32_t setFileInfo(uint32_t port, uint32_t slot, std::string_view path);
  int32_t remove(uint32_t port, uint32_t slot, std::string_view path);
  // Empties and re-creates the port's own folder (never a folder that holds
  // the other card or the executable) and sets its format flag.
  int32_t format(uint32_t port, uint32_t slot);
  int32_t unformat(uint32_t port, uint32_t slot);
  int32_t getEntSpace();
  int32_t rename(uint32_t port, uint32_t slot, std::string_view oldPath, std::string_view newPath);
  // Lists a folder (the last component may hold '*' and '?'), writes at most
  // maxEntries 64-byte entries into the table (as many as fit in it; none
  // when no table is given) and returns how many it wrote or would write.
  int32_t getDir(uint32_t port, uint32_t slot, std::string_view path, int32_t maxEntries, bool tableGiven,
                 McGuestBuffer table);

  // The last command and its result when one is pending; clears pending.
  bool sync(int32_t& command, int32_t& result);

  MemoryCardSnapshot snapshot() const;
  // The card path of a guest path against the port's current directory.
  std::string resolvePath(uint32_t port, std::string_view guestPath) const;

 private:
  struct OpenFile {
    std::unique_ptr<CardFileHandle> file;
    int32_t port = 0;
    std::filesystem::path hostPath;
  };
  struct PortState {
    std::string cwd = "/";
    bool formatted = true;
  };

  // All below: the caller holds mutex_.
  int32_t record(int32_t command, int32_t result);
  int32_t checkPort(uint32_t port, uint32_t slot, bool needFormatted) const;
  std::string resolveLocked(uint32_t port, std::string_view guestPath) const;
  int32_t addFile(std::unique_ptr<CardFileHandle>& file, int32_t port, const std::filesystem::path& hostPath);
  // A host entry, or a new file only a shadow holds yet.
  bool entryExists(const std::filesystem::path& host, std::filesystem::file_status* status = nullptr) const;
  OpenFile* findFile(int32_t fd);
  void closeAllFiles();
  void closePortFiles(int32_t port);
  int32_t reformat(uint32_t port, uint32_t slot, bool formatted, int32_t command);

  CardFileShadows& shadows_;
  mutable std::mutex mutex_;
  std::unordered_map<int32_t, OpenFile> files_;
  int32_t nextFd_ = 1;
  int32_t lastCmd_ = 0;
  int32_t lastResult_ = 0;
  bool pending_ = false;
  int32_t cvCursor_ = 0;
  PortState ports_[2];
};

MemoryCardSnapshot mcSnapshot();

}  // namespace ps2_stubs
