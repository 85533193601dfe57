// Memory-card files the guest writes are never changed in place. The first
// write through a handle (or an open that creates or truncates) makes a
// shadow: a copy of the file (empty when the open truncates) in a hidden
// folder beside the card's folder, ".<card folder>.shadow", where no card
// listing looks. Every handle on that path, through the card library or fio
// "mc0:", then reads and writes the shadow. The guest's Flush, and the Close
// of a handle opened for writing, put the shadow in place of the real file:
// fsync, rename over it, fsync of its folder. A later write starts a new
// shadow. A run killed at any moment thus leaves the last save whole; the
// shadows it left are removed at the next start.
//
// One object, guarded by its own mutex, taken after the card store's and the
// open-file table's locks and never while calling out. Handles keep the
// store alive by reference: the process default is never destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ps2_stubs {

struct CardOpenMode {
  bool read = false;
  bool write = false;
  bool append = false;  // every write goes to the end
  bool truncate = false;  // starts empty; a missing file may be opened only so
};

// The open of a stdio mode ("rb", "r+b", "wb", "w+b", "ab", "a+b") on a file
// that exists or not: "w" truncates, "a" on a missing file creates it.
CardOpenMode cardOpenModeFor(std::string_view stdioMode, bool exists);

// A file of a folder as its shadow shows it.
struct PendingCardFile {
  std::string name;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;  // since 1970
  bool onHost = false;          // a real file of that name exists too
};

class CardFileShadows;

// One open card file with a position of its own.
class CardFileHandle {
 public:
  ~CardFileHandle();
  CardFileHandle(const CardFileHandle&) = delete;
  CardFileHandle& operator=(const CardFileHandle&) = delete;

  // Bytes transferred, or -1 (not open for it, or the host failed).
  int64_t read(void* destination, uint64_t count);
  int64_t write(const void* source, uint64_t count);
  // whence 0 start, 1 current, 2 end; the new position, or -1 when it would
  // be negative.
  int64_t seek(int64_t offset, int whence);
  // Puts a pending shadow in place; false when it could not be.
  bool flush();
  // Flushes when opened for writing and lets go of the file; false when the
  // flush failed. A handle destroyed without it drops what it left pending,
  // as a run that ended there would have.
  bool close();

  const CardOpenMode& mode() const { return mode_; }

 private:
  friend class CardFileShadows;
  struct Node;
  CardFileHandle(CardFileShadows& owner, std::shared_ptr<Node> node, CardOpenMode mode);

  CardFileShadows& owner_;
  std::shared_ptr<Node> node_;
  CardOpenMode mode_;
  uint64_t position_ = 0;
  bool closed_ = false;
};

class CardFileShadows {
 public:
  CardFileShadows() = default;
  ~CardFileShadows();
  CardFileShadows(const CardFileShadows&) = delete;
  CardFileShadows& operator=(const CardFileShadows&) = delete;

  static CardFileShadows& processDefault();

  // The folder that holds the shadows of the cards rooted at cardRoot.
  static std::filesystem::path shadowFolderFor(const std::filesystem::path& cardRoot);
  // Removes what a run that ended without closing its files left there.
  static void removeLeftovers(const std::filesystem::path& cardRoot);

  // Opens the real file at `real` (below cardRoot). The caller has checked
  // that the open is allowed; a missing file opens only with truncate, as a
  // new empty file that exists for the guest once the open returns. Null
  // when the host fails.
  std::unique_ptr<CardFileHandle> open(const std::filesystem::path& cardRoot, const std::filesystem::path& real,
                                       const CardOpenMode& mode);

  // True when a shadow holds a file at the path that the host has not yet.
  bool pendingNewFile(const std::filesystem::path& real) const;
  // The files of a folder that shadows hold, with their sizes and times.
  std::vector<PendingCardFile> pendingIn(const std::filesystem::path& folder) const;
  // True when a pending file lies below the folder.
  bool pendingBelow(const std::filesystem::path& folder) const;
  // Puts every pending shadow at or below the path in place; false when one
  // could not be.
  bool commitAt(const std::filesystem::path& path);
  // After the host moved `from` (a file or a folder) to `to`: open files
  // there follow it.
  void moved(const std::filesystem::path& from, const std::filesystem::path& to);
  // Before the host removes the path (a file or a folder): pending shadows
  // there are dropped, and open handles keep working on a file no one will
  // find again.
  void dropAt(const std::filesystem::path& path);

  // Open card files (tests).
  size_t openFileCount() const;

 private:
  friend class CardFileHandle;
  using Node = CardFileHandle::Node;

  // All below: mutex_ held.
  bool ensureShadow(Node& node, bool empty);
  bool commit(Node& node);
  void release(const std::shared_ptr<Node>& node);
  std::vector<std::shared_ptr<Node>> nodesAt(const std::filesystem::path& path) const;

  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Node>> nodes_;
};

}  // namespace ps2_stubs
