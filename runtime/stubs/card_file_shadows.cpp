/*
 * Keeps a memory card save whole while the guest rewrites it: changes go to a shadow copy, which
 * replaces the real file by a rename on flush or on closing a writable handle. Handles opened on
 * the same normalised path share one node, so each sees the others' unflushed writes while keeping
 * its own position. One mutex in the store guards the nodes and handles; public calls take it, and
 * the private helpers ensureShadow, commit, release and nodesAt expect it held. A shadow still
 * pending when the last handle goes is deleted.
 */
#include "card_file_shadows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace ps2_stubs {

// State of one open file, shared by its handles and owning the descriptor. It can outlive its
// entry in the store's map, because handles keep it alive after the file is deleted.
struct CardFileHandle::Node {
  fs::path real;
  fs::path shadowFolder;
  int fd = -1;      // the shadow while there is one, else the real file (-1: none yet)
  fs::path shadow;  // empty: no shadow pending
  bool gone = false;  // deleted while open: nothing is put in place any more
  int handles = 0;

  ~Node() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Gives each file one spelling to serve as map key: "/cards/a/../b/" becomes "/cards/b". It works
// on the text only, so the file need not exist and symbolic links are not resolved.
fs::path normalPath(const fs::path& p) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(p, ec);
  fs::path normal = (ec ? p : absolute).lexically_normal();
  while (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

// Compares whole path elements, so "/card/ab" is not below "/card/a", while a path counts as being
// at itself.
bool isAtOrBelow(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool hostEntryExists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Repeats short and interrupted reads, so on success a count below the one asked for means end of
// file. The explicit offset leaves the descriptor's own position out of play, which handles
// sharing it rely on.
bool readAt(int fd, uint8_t* p, uint64_t count, uint64_t offset, uint64_t& got) {
  got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, p + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  return true;
}

bool writeAt(int fd, const uint8_t* p, uint64_t count, uint64_t offset) {
  uint64_t put = 0;
  while (put < count) {
    const ssize_t n = ::pwrite(fd, p + put, count - put, static_cast<off_t>(offset + put));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, since retrying it could loop forever.
    if (n <= 0) return false;
    put += static_cast<uint64_t>(n);
  }
  return true;
}

// Copies in 64 KiB pieces: 150,000 bytes go as 65,536, 65,536 and 18,928, and the next read gives
// 0 and ends the loop.
bool copyWhole(int from, int to) {
  std::vector<uint8_t> chunk(64 * 1024);
  for (uint64_t offset = 0;;) {
    uint64_t got = 0;
    if (!readAt(from, chunk.data(), chunk.size(), offset, got)) return false;
    if (got == 0) return true;
    if (!writeAt(to, chunk.data(), got, offset)) return false;
    offset += got;
  }
}

// A rename is a change to the folder, so the folder itself has to be synced for the new name to
// survive a crash.
bool syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool fileSize(int fd, uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace

// "r+" reads and writes without truncating, and an empty mode counts as "r". Appending to a file
// that does not exist sets truncate, because that is the flag that lets open create it.
CardOpenMode cardOpenModeFor(std::string_view stdioMode, bool exists) {
  CardOpenMode mode;
  const char kind = stdioMode.empty() ? 'r' : stdioMode.front();
  const bool update = stdioMode.find('+') != std::string_view::npos;
  mode.read = kind == 'r' || update;
  mode.write = kind != 'r' || update;
  mode.append = kind == 'a';
  mode.truncate = kind == 'w' || (kind == 'a' && !exists);
  return mode;
}

// --- handles ---------------------------------------------------------------------

CardFileHandle::CardFileHandle(CardFileShadows& owner, std::shared_ptr<Node> node, CardOpenMode mode)
    : owner_(owner), node_(std::move(node)), mode_(mode) {}

CardFileHandle::~CardFileHandle() {
  // Not closed by the guest: whatever is pending was never asked to be kept.
  std::lock_guard lock(owner_.mutex_);
  if (!closed_) owner_.release(node_);
}

// Returns the bytes read, fewer than asked at the end of the file and 0 beyond it, or -1 with the
// position unchanged.
int64_t CardFileHandle::read(void* destination, uint64_t count) {
  std::lock_guard lock(owner_.mutex_);
  if (closed_ || !mode_.read || node_->fd < 0 || (!destination && count > 0)) return -1;
  uint64_t got = 0;
  if (!readAt(node_->fd, static_cast<uint8_t*>(destination), count, position_, got)) return -1;
  position_ += got;
  return static_cast<int64_t>(got);
}

int64_t CardFileHandle::write(const void* source, uint64_t count) {
  std::lock_guard lock(owner_.mutex_);
  if (closed_ || !mode_.write || (!source && count > 0)) return -1;
  if (count == 0) return 0;
  // The first write after opening or after a commit copies the file into a new shadow; later ones
  // reuse it. A write of 0 bytes returned above, so it never causes a copy.
  if (!owner_.ensureShadow(*node_, false)) return -1;
  // Each append starts at the current end, wherever this handle stood, so two appending handles do
  // not overwrite each other.
  if (mode_.append && !fileSize(node_->fd, position_)) return -1;
  if (!writeAt(node_->fd, static_cast<const uint8_t*>(source), count, position_)) return -1;
  position_ += count;
  return static_cast<int64_t>(count);
}

// Whence 1 counts from the position, 2 from the file's end, and other values from the start. With
// 8,192 bytes, -1,024 from the end gives 7,168. A target below 0 fails and leaves the position
// alone; one past the end is allowed.
int64_t CardFileHandle::seek(int64_t offset, int whence) {
  std::lock_guard lock(owner_.mutex_);
  if (closed_) return -1;
  uint64_t base = 0;
  if (whence == 1) {
    base = position_;
  } else if (whence == 2 && (node_->fd < 0 || !fileSize(node_->fd, base))) {
    return -1;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(static_cast<int64_t>(base), offset, &target) || target < 0) return -1;
  position_ = static_cast<uint64_t>(target);
  return target;
}

bool CardFileHandle::flush() {
  std::lock_guard lock(owner_.mutex_);
  return !closed_ && owner_.commit(*node_);
}

bool CardFileHandle::close() {
  std::lock_guard lock(owner_.mutex_);
  if (closed_) return true;
  closed_ = true;
  // Commit has to come before release, which deletes a shadow that is still pending when this is
  // the last handle. A read-only handle does not commit other handles' writes.
  const bool ok = !mode_.write || owner_.commit(*node_);
  owner_.release(node_);
  return ok;
}

// --- the store -----------------------------------------------------------------------

CardFileShadows::~CardFileShadows() = default;

CardFileShadows& CardFileShadows::processDefault() {
  // Never destroyed: runtimes and stores that close their files at exit
  // still reach it.
  static CardFileShadows* shadows = new CardFileShadows();
  return *shadows;
}

// Places the folder beside the card, "/saves/.mc0.shadow" for "/saves/mc0": outside the tree the
// guest lists, yet under the same parent, since a rename cannot cross file systems.
fs::path CardFileShadows::shadowFolderFor(const fs::path& cardRoot) {
  const fs::path root = normalPath(cardRoot);
  const std::string name = root.filename().string();
  if (name.empty()) return root / ".card.shadow";
  return root.parent_path() / ("." + name + ".shadow");
}

// Removes the whole folder, including shadows in use, so it belongs before any file of this card
// is opened. Errors are ignored.
void CardFileShadows::removeLeftovers(const fs::path& cardRoot) {
  std::error_code ec;
  fs::remove_all(shadowFolderFor(cardRoot), ec);
}

std::unique_ptr<CardFileHandle> CardFileShadows::open(const fs::path& cardRoot, const fs::path& real,
                                                      const CardOpenMode& mode) {
  std::lock_guard lock(mutex_);
  const fs::path key = normalPath(real);
  std::shared_ptr<Node> node;
  if (const auto it = nodes_.find(key); it != nodes_.end()) {
    node = it->second;
  } else {
    node = std::make_shared<Node>();
    node->real = key;
    node->shadowFolder = shadowFolderFor(cardRoot);
    node->fd = ::open(key.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is acceptable only when truncating, where the empty shadow made below stands
    // in for it. Read-only access is enough, because writes go to the shadow.
    if (node->fd < 0 && (errno != ENOENT || !mode.truncate)) return nullptr;
  }
  if (mode.truncate && !ensureShadow(*node, true)) return nullptr;
  if (node->fd < 0) return nullptr;
  // Registered only after every step has succeeded, so a failed open leaves no entry behind.
  nodes_[key] = node;
  ++node->handles;
  return std::unique_ptr<CardFileHandle>(new CardFileHandle(*this, node, mode));
}

// Makes sure writes have a shadow to go to, holding the current content or, with empty set,
// nothing. On failure the node keeps its old descriptor and stays readable.
bool CardFileShadows::ensureShadow(Node& node, bool empty) {
  if (!node.shadow.empty()) return !empty || ::ftruncate(node.fd, 0) == 0;
  std::error_code ec;
  fs::create_directories(node.shadowFolder, ec);
  std::string name = (node.shadowFolder / "save-XXXXXX").string();
  // mkstemp replaces the X's in place, so name then holds the real shadow path. It creates the
  // file with owner-only permissions, which is why they are set afterwards.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  // The save keeps the permissions it had; a new one gets a plain file's.
  struct stat st {};
  const mode_t permissions = node.fd >= 0 && ::fstat(node.fd, &st) == 0 ? (st.st_mode & 07777) : 0644;
  bool ok = ::fchmod(fd, permissions) == 0;
  if (ok && !empty && node.fd >= 0) ok = copyWhole(node.fd, fd);
  if (!ok) {
    ::close(fd);
    ::unlink(name.c_str());
    return false;
  }
  if (node.fd >= 0) ::close(node.fd);
  node.fd = fd;
  node.shadow = name;
  return true;
}

bool CardFileShadows::commit(Node& node) {
  if (node.shadow.empty() || node.gone) return true;
  // The data must reach the disk before the rename; otherwise a crash could leave the real name
  // pointing at incomplete content. If either step fails, the shadow stays pending and a later
  // commit can try again.
  if (::fsync(node.fd) != 0) return false;
  if (std::rename(node.shadow.c_str(), node.real.c_str()) != 0) return false;
  // The descriptor now holds the real file; the next write starts anew.
  node.shadow.clear();
  return syncFolder(node.real.parent_path());
}

void CardFileShadows::release(const std::shared_ptr<Node>& node) {
  if (--node->handles > 0) return;
  // A shadow nobody could put in place is not kept.
  if (!node->shadow.empty()) ::unlink(node->shadow.c_str());
  node->shadow.clear();
  // The entry is erased only if it is still this node: after dropAt, the same path may have been
  // opened again with a new one.
  if (const auto it = nodes_.find(node->real); it != nodes_.end() && it->second == node) nodes_.erase(it);
}

// Returns owning copies, so callers may erase or re-key map entries while they walk the result.
std::vector<std::shared_ptr<CardFileShadows::Node>> CardFileShadows::nodesAt(const fs::path& path) const {
  const fs::path key = normalPath(path);
  std::vector<std::shared_ptr<Node>> found;
  for (const auto& [real, node] : nodes_) {
    if (isAtOrBelow(real, key)) found.push_back(node);
  }
  return found;
}

bool CardFileShadows::pendingNewFile(const fs::path& real) const {
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(normalPath(real));
  return it != nodes_.end() && !it->second->shadow.empty() && !hostEntryExists(it->second->real);
}

// Lists only direct children of the folder, with the size and time of the shadow rather than those
// of the file it will replace.
std::vector<PendingCardFile> CardFileShadows::pendingIn(const fs::path& folder) const {
  std::lock_guard lock(mutex_);
  const fs::path key = normalPath(folder);
  std::vector<PendingCardFile> files;
  for (const auto& [real, node] : nodes_) {
    if (node->shadow.empty() || real.parent_path() != key) continue;
    struct stat st {};
    if (::fstat(node->fd, &st) != 0) continue;
    files.push_back({real.filename().string(), static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime),
                     hostEntryExists(real)});
  }
  return files;
}

bool CardFileShadows::pendingBelow(const fs::path& folder) const {
  std::lock_guard lock(mutex_);
  for (const std::shared_ptr<Node>& node : nodesAt(folder)) {
    if (!node->shadow.empty()) return true;
  }
  return false;
}

bool CardFileShadows::commitAt(const fs::path& path) {
  std::lock_guard lock(mutex_);
  bool ok = true;
  // Commit stands on the left of && so that one failure does not keep the remaining files from
  // being committed.
  for (const std::shared_ptr<Node>& node : nodesAt(path)) ok = commit(*node) && ok;
  return ok;
}

void CardFileShadows::moved(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(mutex_);
  const fs::path source = normalPath(from), target = normalPath(to);
  for (const std::shared_ptr<Node>& node : nodesAt(source)) {
    nodes_.erase(node->real);
    // Moving "/c/a" to "/c/b" turns "/c/a/f" into "/c/b/f". When the moved path is the file
    // itself, the relative part is "." and leaves a trailing slash, which the loop strips.
    node->real = (target / node->real.lexically_relative(source)).lexically_normal();
    while (node->real.has_relative_path() && node->real.filename().empty()) node->real = node->real.parent_path();
    nodes_[node->real] = node;
  }
}

void CardFileShadows::dropAt(const fs::path& path) {
  std::lock_guard lock(mutex_);
  for (const std::shared_ptr<Node>& node : nodesAt(path)) {
    // The open descriptor keeps the unlinked shadow readable for its handles.
    if (!node->shadow.empty()) ::unlink(node->shadow.c_str());
    node->shadow.clear();
    // Makes later commits succeed without doing anything, so closing an old handle cannot bring
    // the deleted file back.
    node->gone = true;
    nodes_.erase(node->real);
  }
}

// Counts files, not handles: two handles on one save count once, and deleted files no longer
// count.
size_t CardFileShadows::openFileCount() const {
  std::lock_guard lock(mutex_);
  return nodes_.size();
}

}  // namespace ps2_stubs
