/*
 * Carries out memory-card operations on two host folders, one for each port. A guest path is
 * resolved against the port's current directory into a card path, which is then mapped below the
 * port's folder; file contents pass through the CardFileShadows object. Operations leave their
 * outcome through record, and sync collects it later. One mutex guards the descriptors, the port
 * states and the pending result, and helpers such as record, resolveLocked, findFile and
 * closePortFiles take no lock, so their callers must hold it. Both init and end close the open
 * files, but end keeps the ports' formatted flags.
 */
#include "memory_card_store.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <system_error>

#include "guest_memory_access.h"
#include "memory_card_directory.h"
#include "runtime_log.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace ps2_stubs {
namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char may hold for
// bytes above 127.
std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The path without a trailing separator, so that "cards/mc0/" names the
// folder mc0 and not an unnamed one inside it.
fs::path withoutTrailingSeparator(fs::path p) {
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// The configured root wins, then "mc0" beside the executable, then "mc0" in the working directory,
// and last a bare relative "mc0".
fs::path portZeroFolder(const RuntimePaths& paths) {
  fs::path root = paths.mcRoot;
  if (root.empty()) {
    std::error_code ec;
    if (!paths.elfDirectory.empty()) {
      root = paths.elfDirectory / "mc0";
    } else if (const fs::path cwd = fs::current_path(ec); !ec && !cwd.empty()) {
      root = cwd / "mc0";
    } else {
      root = "mc0";
    }
  }
  return withoutTrailingSeparator(root.lexically_normal());
}

// Folders count as existing too. Links are followed, so one whose target is gone does not. The
// status is handed back even when the answer is false.
bool fileExists(const fs::path& p, fs::file_status* status = nullptr) {
  std::error_code ec;
  const fs::file_status s = fs::status(p, ec);
  if (status) *status = s;
  return !ec && s.type() != fs::file_type::not_found;
}

bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

// The stdio mode of a card file open; `exists` is the host's answer before it.
const char* cardOpenMode(uint32_t flags, bool exists) {
  const uint32_t access = flags & 3;
  // With write access, 0x202 gives "wb" for a missing file but "r+b" for an existing one, keeping
  // its contents. 0x602 gives "wb" in both cases, because truncation is tested before creation.
  // Append is tested before either, so 0x502 on an existing file gives "ab".
  if (access == 2 || access == 3) {
    const bool both = access == 3;
    if (flags & 0x100) return exists ? (both ? "a+b" : "ab") : (both ? "w+b" : "wb");
    if (flags & 0x400) return both ? "w+b" : "wb";
    if ((flags & 0x200) && !exists) return both ? "w+b" : "wb";
    return "r+b";
  }
  return "rb";
}

// Gives both sides of a comparison the same spelling. Links are not resolved, and if the host
// cannot make the path absolute it is normalized as it stands.
fs::path absoluteNormal(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return withoutTrailingSeparator((ec ? p : a).lexically_normal());
}

// Whether `inner` is `outer` or lies below it, by their components.
bool isWithinOrSame(const fs::path& inner, const fs::path& outer) {
  // Comparing whole components keeps "/a/mc10" from counting as inside "/a/mc1", which a text
  // prefix test would accept. If inner runs out first, outer lies deeper and the answer is false.
  const fs::path i = absoluteNormal(inner), o = absoluteNormal(outer);
  auto ii = i.begin();
  for (auto oi = o.begin(); oi != o.end(); ++oi, ++ii) {
    if (ii == i.end() || *ii != *oi) return false;
  }
  return true;
}

// A port folder that may be emptied: it has a name of its own, and neither
// the other card nor the executable's folder lies inside it.
bool isOwnCardFolder(int32_t port, std::string& why) {
  // The port must be 0 or 1, as the other card is found with 1 - port. The reason is filled in on
  // refusal and left alone otherwise.
  const RuntimePaths& paths = runtimePaths();
  const fs::path folder = mcPortRoot(paths, port);
  const fs::path name = absoluteNormal(folder).filename();
  if (name.empty() || name == "." || name == "..") {
    why = "it is not a folder of its own";
    return false;
  }
  // A configured root of "." passes the name test, since its absolute form has a name, but port 1
  // then lies in "mc1" inside it. Emptying port 0 would take the other card along.
  if (isWithinOrSame(mcPortRoot(paths, 1 - port), folder)) {
    why = "it holds the other card";
    return false;
  }
  if (!paths.elfDirectory.empty() && isWithinOrSame(paths.elfDirectory, folder)) {
    why = "it holds the game's folder";
    return false;
  }
  return true;
}

}  // namespace

// --- paths -------------------------------------------------------------------

fs::path mcPortRoot(const RuntimePaths& paths, int32_t port) {
  // For port 1, "cards/MC0" leads to "cards/mc1" and "cards/save" to "cards/save_slot1". A port
  // below 1 gets the root itself.
  const fs::path root = portZeroFolder(paths);
  if (port < 1) return root;
  const std::string name = root.filename().string();
  if (lowerAscii(name) == "mc0") return (root.parent_path() / "mc1").lexically_normal();
  // A root without a name of its own (a file-system root) has no sibling.
  if (name.empty() || name == "." || name == "..") return (root / "mc1").lexically_normal();
  return (root.parent_path() / (name + "_slot" + std::to_string(port))).lexically_normal();
}

fs::path mcPortRoot(int32_t port) { return mcPortRoot(runtimePaths(), port); }

// A failure is not reported here; callers find out when they next use the folder.
void mcEnsurePortFolder(int32_t port) {
  std::error_code ec;
  fs::create_directories(mcPortRoot(port), ec);
}

void mcRemoveLeftoverShadows() {
  CardFileShadows::removeLeftovers(mcPortRoot(0));
  CardFileShadows::removeLeftovers(mcPortRoot(1));
  if (!runtimePaths().mcRoot.empty()) CardFileShadows::removeLeftovers(runtimePaths().mcRoot);
}

std::string mcReadGuestPath(uint8_t* rdram, uint32_t address) {
  return readGuestString(rdram, nullptr, address, kMcMaxGuestPath);
}

// Empty components vanish, so "//a\b/" yields "a" and "b". Dot components are kept for the caller
// to handle.
std::vector<std::string> mcSplitPath(std::string_view text) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '/' || text[i] == '\\')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != '/' && text[i] != '\\') ++i;
    if (i > start) parts.emplace_back(text.substr(start, i - start));
  }
  return parts;
}

// The card's root comes out as "/" and other paths have no trailing slash, so callers can
// recognize the root by comparing with "/".
std::string mcJoinPath(const std::vector<std::string>& components) {
  if (components.empty()) return "/";
  std::string out;
  for (const std::string& c : components) out += "/" + c;
  return out;
}

std::string mcResolvePath(std::string_view cwd, std::string_view guestPath) {
  std::string s(guestPath);
  std::replace(s.begin(), s.end(), '\\', '/');
  // The device prefix is dropped without choosing a card: "mc1:/a" given with port 0 still means
  // card 0. What follows may be relative, so "mc0:x" under "/A" becomes "/A/x".
  if (s.size() >= 4) {
    const std::string device = lowerAscii(s.substr(0, 4));
    if (device == "mc0:" || device == "mc1:") s.erase(0, 4);
  }
  std::vector<std::string> list;
  if (s.empty() || s.front() != '/') list = mcSplitPath(cwd);
  for (std::string& part : mcSplitPath(s)) {
    if (part == ".") continue;
    if (part == "..") {
      // Going up from the root stays there: "../../x" from "/A" resolves to "/x".
      if (!list.empty()) list.pop_back();
      continue;
    }
    list.push_back(std::move(part));
  }
  return mcJoinPath(list);
}

fs::path mcHostPath(int32_t port, std::string_view cardPath) {
  fs::path host = mcPortRoot(port);
  for (const std::string& part : mcSplitPath(cardPath)) {
    // Card paths are resolved already; these would leave the card.
    if (part == "." || part == "..") continue;
    // Split parts hold no separator, so none can start with '/' and replace the card folder, as /=
    // does with an absolute path.
    host /= fs::path(part);
  }
  return host.lexically_normal();
}

// --- the store -----------------------------------------------------------------

MemoryCardStore::MemoryCardStore(CardFileShadows& shadows) : shadows_(shadows) {}
MemoryCardStore::~MemoryCardStore() = default;

// The store is built on the first call, and C++ runs that initialization once even when threads
// arrive together.
MemoryCardStore& MemoryCardStore::processDefault() {
  static MemoryCardStore store;
  return store;
}

// A new outcome overwrites one not yet collected. The result is returned so that callers can
// record and return in one expression.
int32_t MemoryCardStore::record(int32_t command, int32_t result) {
  lastCmd_ = command;
  lastResult_ = result;
  pending_ = true;
  return result;
}

int32_t MemoryCardStore::checkPort(uint32_t port, uint32_t slot, bool needFormatted) const {
  // This test must come before ports_ is indexed. The port is unsigned, so a guest's -1 arrives as
  // a huge number and is refused.
  if (port > 1 || slot != 0) return kMcNoEntry;
  if (needFormatted && !ports_[port].formatted) return kMcUnformatted;
  return kMcOk;
}

std::string MemoryCardStore::resolveLocked(uint32_t port, std::string_view guestPath) const {
  // A bad port has no current directory to look up, so its paths resolve from the root.
  return mcResolvePath(port <= 1 ? std::string_view(ports_[port].cwd) : std::string_view("/"), guestPath);
}

std::string MemoryCardStore::resolvePath(uint32_t port, std::string_view guestPath) const {
  std::lock_guard lock(mutex_);
  return resolveLocked(port, guestPath);
}

// The host is asked first. If it has nothing there, the status is preset to a regular file,
// because what may still be pending is a new file.
bool MemoryCardStore::entryExists(const fs::path& host, fs::file_status* status) const {
  if (fileExists(host, status)) return true;
  if (status) *status = fs::file_status(fs::file_type::regular);
  return shadows_.pendingNewFile(host);
}

// The handle is moved from when a descriptor is given out; on kMcTooManyFiles it stays with the
// caller.
int32_t MemoryCardStore::addFile(std::unique_ptr<CardFileHandle>& handle, int32_t port, const fs::path& hostPath) {
  if (files_.size() >= kMcMaxOpenFiles) return kMcTooManyFiles;
  for (;;) {
    // Descriptors start at 1. After 2147483647 the counter turns negative and this line brings it
    // back to 1; numbers still in use are skipped below.
    const int32_t candidate = std::max(nextFd_, 1);
    // Wraps past the largest descriptor instead of overflowing.
    nextFd_ = static_cast<int32_t>(static_cast<uint32_t>(candidate) + 1u);
    if (files_.count(candidate)) continue;
    OpenFile& file = files_[candidate];
    file.file = std::move(handle);
    file.port = port;
    file.hostPath = hostPath;
    return candidate;
  }
}

// The pointer holds while the entry stays in files_, so it must not outlive the caller's lock or
// an erase of that descriptor.
MemoryCardStore::OpenFile* MemoryCardStore::findFile(int32_t fd) {
  const auto it = files_.find(fd);
  return it == files_.end() ? nullptr : &it->second;
}

// Closed as the guest's Close would, so what was written is kept.
void MemoryCardStore::closeAllFiles() {
  for (auto& [fd, file] : files_) file.file->close();
  files_.clear();
}

// Closes before erasing, so each file's close runs while its handle still exists. The other port's
// descriptors stay valid.
void MemoryCardStore::closePortFiles(int32_t port) {
  std::erase_if(files_, [port](auto& item) {
    if (item.second.port != port) return false;
    item.second.file->close();
    return true;
  });
}

void MemoryCardStore::init() {
  {
    std::lock_guard lock(mutex_);
    closeAllFiles();
    nextFd_ = 1;
    lastCmd_ = 0;
    lastResult_ = 0;
    pending_ = false;
    // A fresh PortState resets the formatted flag along with the current directory, whereas end
    // resets the directory alone.
    for (PortState& p : ports_) p = PortState{};
  }
  mcEnsurePortFolder(0);
  mcEnsurePortFolder(1);
}

void MemoryCardStore::end() {
  std::lock_guard lock(mutex_);
  closeAllFiles();
  nextFd_ = 1;
  lastCmd_ = 0;
  lastResult_ = 0;
  pending_ = false;
  // The formatted flag is left as it is, so an unformatted card stays so after end.
  for (PortState& p : ports_) p.cwd = "/";
}

McCardInfo MemoryCardStore::getInfo(uint32_t port, uint32_t slot) {
  std::lock_guard lock(mutex_);
  McCardInfo info;
  // The formatted test is left out because an unformatted card still has a type to report, next to
  // kMcUnformatted as the result.
  if (checkPort(port, slot, false) != kMcOk) {
    info.result = kMcNoEntry;
  } else {
    info.type = 2;
    const bool formatted = ports_[port].formatted;
    info.freeSpace = formatted ? 8192 : 0;
    info.format = formatted ? 1 : 0;
    info.result = formatted ? kMcOk : kMcUnformatted;
  }
  record(kMcCmdGetInfo, info.result);
  return info;
}

int32_t MemoryCardStore::open(uint32_t port, uint32_t slot, std::string_view path, uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (const int32_t check = checkPort(port, slot, true); check != kMcOk) return record(kMcCmdOpen, check);
  const std::string card = resolveLocked(port, path);
  const fs::path host = mcHostPath(static_cast<int32_t>(port), card);
  fs::file_status status;
  // The answer is taken before the open, because the mode, the create rule and the error code
  // depend on whether the file was there beforehand.
  const bool exists = entryExists(host, &status);
  if (card == "/") return record(kMcCmdOpen, kMcHostFailure);
  if (exists && fs::is_directory(status)) return record(kMcCmdOpen, kMcHostFailure);
  if (!exists && !(flags & 0x200)) return record(kMcCmdOpen, kMcNoEntry);
  // Opening with 0x200 can create the file but not its parent folders.
  if (!isDirectory(host.parent_path())) return record(kMcCmdOpen, kMcNoEntry);
  // Asked before the file is touched: an open refused for want of a
  // descriptor truncates and creates nothing.
  if (files_.size() >= kMcMaxOpenFiles) return record(kMcCmdOpen, kMcTooManyFiles);
  std::unique_ptr<CardFileHandle> file =
      shadows_.open(mcPortRoot(static_cast<int32_t>(port)), host, cardOpenModeFor(cardOpenMode(flags, exists), exists));
  if (!file) return record(kMcCmdOpen, exists ? kMcHostFailure : kMcNoEntry);
  // The descriptor limit was tested under this same lock, so addFile finds room here.
  return record(kMcCmdOpen, addFile(file, static_cast<int32_t>(port), host));
}

int32_t MemoryCardStore::close(int32_t fd) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(fd);
  if (it == files_.end()) return record(kMcCmdClose, kMcNoEntry);
  const bool closed = it->second.file->close();
  // The descriptor is released even if closing failed, so a second close of it gets kMcNoEntry.
  files_.erase(it);
  return record(kMcCmdClose, closed ? kMcOk : kMcNoEntry);
}

int32_t MemoryCardStore::seek(int32_t fd, int32_t offset, uint32_t origin) {
  std::lock_guard lock(mutex_);
  OpenFile* file = findFile(fd);
  if (!file) return record(kMcCmdSeek, kMcNoEntry);
  // An origin other than 1 or 2 counts from the start. With origin 2, an offset of -4 asks for
  // four bytes before the end.
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  const int64_t position = file->file->seek(offset, whence);
  // A position a 32-bit result cannot carry would read as an error code.
  if (position < 0 || position > std::numeric_limits<int32_t>::max()) return record(kMcCmdSeek, kMcHostFailure);
  return record(kMcCmdSeek, static_cast<int32_t>(position));
}

int32_t MemoryCardStore::read(int32_t fd, McGuestBuffer buffer, int32_t count) {
  std::lock_guard lock(mutex_);
  // This comes before the descriptor lookup, so a zero or negative count gives 0 even for a
  // descriptor that is not open.
  if (count < 1) return record(kMcCmdRead, 0);
  OpenFile* file = findFile(fd);
  if (!file) return record(kMcCmdRead, kMcNoEntry);
  if (!buffer.data) return record(kMcCmdRead, kMcHostFailure);
  // The transfer is cut at the buffer's region: a count of 1000 with 600 bytes left asks for 600.
  // The limit never exceeds the positive 32-bit count.
  const uint64_t want = std::min<uint64_t>(static_cast<uint32_t>(count), buffer.size);
  const int64_t got = file->file->read(buffer.data, want);
  return record(kMcCmdRead, got < 0 ? kMcHostFailure : static_cast<int32_t>(got));
}

int32_t MemoryCardStore::write(int32_t fd, McGuestBuffer data, int32_t count) {
  std::lock_guard lock(mutex_);
  if (count < 1) return record(kMcCmdWrite, 0);
  OpenFile* file = findFile(fd);
  if (!file) return record(kMcCmdWrite, kMcNoEntry);
  if (!data.data) return record(kMcCmdWrite, kMcHostFailure);
  // As in read, a request running past the region is shortened, and the recorded result is the
  // number of bytes taken.
  const uint64_t want = std::min<uint64_t>(static_cast<uint32_t>(count), data.size);
  // The bytes reach the file's shadow; Flush or Close puts them in place.
  const int64_t put = file->file->write(data.data, want);
  return record(kMcCmdWrite, put < 0 ? kMcHostFailure : static_cast<int32_t>(put));
}

int32_t MemoryCardStore::flush(int32_t fd) {
  std::lock_guard lock(mutex_);
  OpenFile* file = findFile(fd);
  if (!file) return record(kMcCmdFlush, kMcNoEntry);
  return record(kMcCmdFlush, file->file->flush() ? kMcOk : kMcHostFailure);
}

int32_t MemoryCardStore::makeDirectory(uint32_t port, uint32_t slot, std::string_view path) {
  std::lock_guard lock(mutex_);
  if (const int32_t check = checkPort(port, slot, true); check != kMcOk) return record(kMcCmdMkdir, check);
  // create_directory makes one level, so the card's own folder has to exist before a folder
  // directly below the root can be made.
  mcEnsurePortFolder(static_cast<int32_t>(port));
  const fs::path host = mcHostPath(static_cast<int32_t>(port), resolveLocked(port, path));
  fs::file_status status;
  // An existing folder counts as success; a file of that name, pending ones included, is a
  // failure.
  if (entryExists(host, &status)) return record(kMcCmdMkdir, fs::is_directory(status) ? kMcOk : kMcHostFailure);
  std::error_code ec;
  if (fs::create_directory(host, ec) && !ec) return record(kMcCmdMkdir, kMcOk);
  // A missing parent gives kMcNoEntry: making "/A/B" without "/A" ends here.
  return record(kMcCmdMkdir, isDirectory(host.parent_path()) ? kMcHostFailure : kMcNoEntry);
}

McChdirOutcome MemoryCardStore::changeDirectory(uint32_t port, uint32_t slot, std::string_view path) {
  std::lock_guard lock(mutex_);
  McChdirOutcome outcome{kMcOk, "/"};
  if (checkPort(port, slot, false) != kMcOk) {
    outcome.result = record(kMcCmdChdir, kMcNoEntry);
    return outcome;
  }
  // Set before the later checks, so a failed change still hands back the directory the port
  // remains in. A bad port gets "/".
  outcome.directoryText = ports_[port].cwd;
  if (!ports_[port].formatted) {
    outcome.result = record(kMcCmdChdir, kMcUnformatted);
    return outcome;
  }
  mcEnsurePortFolder(static_cast<int32_t>(port));
  // An empty path tests the current directory again, which fails with kMcNoEntry if its host
  // folder has gone.
  const std::string target = path.empty() ? ports_[port].cwd : resolveLocked(port, path);
  if (isDirectory(mcHostPath(static_cast<int32_t>(port), target))) {
    ports_[port].cwd = target;
    outcome.directoryText = target;
    outcome.result = record(kMcCmdChdir, kMcOk);
  } else {
    outcome.result = record(kMcCmdChdir, kMcNoEntry);
  }
  return outcome;
}

int32_t MemoryCardStore::setFileInfo(uint32_t port, uint32_t slot, std::string_view path) {
  std::lock_guard lock(mutex_);
  if (const int32_t check = checkPort(port, slot, true); check != kMcOk) return record(kMcCmdSetFileInfo, check);
  const fs::path host = mcHostPath(static_cast<int32_t>(port), resolveLocked(port, path));
  // A file that only a shadow holds counts as present, so the call works on a new save before it
  // is closed.
  return record(kMcCmdSetFileInfo, entryExists(host) ? kMcOk : kMcNoEntry);
}

int32_t MemoryCardStore::remove(uint32_t port, uint32_t slot, std::string_view path) {
  std::lock_guard lock(mutex_);
  if (const int32_t check = checkPort(port, slot, true); check != kMcOk) return record(kMcCmdDelete, check);
  const std::string card = resolveLocked(port, path);
  if (card == "/") return record(kMcCmdDelete, kMcNoEntry);
  const fs::path host = mcHostPath(static_cast<int32_t>(port), card);
  fs::file_status status;
  if (!entryExists(host, &status)) return record(kMcCmdDelete, kMcNoEntry);
  std::error_code ec;
  if (fs::is_directory(status)) {
    // The host cannot see files still pending, so a folder that looks empty there is also checked
    // for shadows below it.
    const bool empty = fs::is_empty(host, ec);
    if (ec || !empty || shadows_.pendingBelow(host)) return record(kMcCmdDelete, kMcNotEmpty);
  }
  // A file only its shadow holds so far has nothing on the host to remove.
  if (fileExists(host)) {
    const bool removed = fs::remove(host, ec);
    if (!removed || ec) return record(kMcCmdDelete, kMcHostFailure);
  }
  // Dropped after the host removal has succeeded, so a refusal by the host leaves the pending data
  // in place.
  shadows_.dropAt(host);
  return record(kMcCmdDelete, kMcOk);
}

int32_t MemoryCardStore::reformat(uint32_t port, uint32_t slot, bool formatted, int32_t command) {
  std::string refusal;
  int32_t result = kMcOk;
  {
    std::lock_guard lock(mutex_);
    // The formatted test is skipped, or an unformatted card could not be formatted again.
    if (checkPort(port, slot, false) != kMcOk) return record(command, kMcNoEntry);
    const int32_t p = static_cast<int32_t>(port);
    if (!isOwnCardFolder(p, refusal)) {
      result = record(command, kMcNoEntry);
    } else {
      // Closing comes before the folder is emptied; a later close could otherwise put written data
      // into the new card.
      closePortFiles(p);
      const fs::path folder = mcPortRoot(p);
      shadows_.dropAt(folder);  // files of that card still open through fio
      std::error_code ec;
      fs::remove_all(folder, ec);  // links inside are removed, never followed
      ec.clear();
      fs::create_directories(folder, ec);
      if (ec || !isDirectory(folder)) return record(command, kMcNoEntry);
      // The old current directory went with the contents. If the folder could not be made again,
      // the function has returned already and both port fields keep their values.
      ports_[port].cwd = "/";
      ports_[port].formatted = formatted;
      return record(command, kMcOk);
    }
  }
  // A refusal alone reaches this point, after the lock is released, so other callers do not wait
  // for the log.
  RUNTIME_LOG("[MC] " << (formatted ? "Format" : "Unformat") << " port=" << port << " refused: "
                      << mcPortRoot(static_cast<int32_t>(port)).string() << " is not the card's own folder ("
                      << refusal << ")\n");
  return result;
}

int32_t MemoryCardStore::format(uint32_t port, uint32_t slot) { return reformat(port, slot, true, kMcCmdFormat); }

int32_t MemoryCardStore::unformat(uint32_t port, uint32_t slot) { return reformat(port, slot, false, kMcCmdUnformat); }

int32_t MemoryCardStore::getEntSpace() {
  std::lock_guard lock(mutex_);
  return record(kMcCmdGetEntSpace, kMcEntSpace);
}

int32_t MemoryCardStore::rename(uint32_t port, uint32_t slot, std::string_view oldPath, std::string_view newPath) {
  std::lock_guard lock(mutex_);
  if (const int32_t check = checkPort(port, slot, true); check != kMcOk) return record(kMcCmdRename, check);
  const fs::path oldHost = mcHostPath(static_cast<int32_t>(port), resolveLocked(port, oldPath));
  const fs::path newHost = mcHostPath(static_cast<int32_t>(port), resolveLocked(port, newPath));
  if (!entryExists(oldHost)) return record(kMcCmdRename, kMcNoEntry);
  if (!isDirectory(newHost.parent_path())) return record(kMcCmdRename, kMcNoEntry);
  // The host would let a folder replace an empty folder; the card does not.
  if (isDirectory(newHost)) return record(kMcCmdRename, kMcHostFailure);
  // What is pending under the old name moves as the host file does.
  if (!shadows_.commitAt(oldHost)) return record(kMcCmdRename, kMcHostFailure);
  std::error_code ec;
  fs::rename(oldHost, newHost, ec);
  if (ec) return record(kMcCmdRename, kMcHostFailure);
  // Renaming a path to itself must skip this, or dropAt would discard the file's own shadow.
  // Otherwise the target's shadow is dropped before the source's moves there, since the reverse
  // order would discard the moved one.
  if (oldHost != newHost) {
    shadows_.dropAt(newHost);  // the file that was there is replaced
    shadows_.moved(oldHost, newHost);
  }
  return record(kMcCmdRename, kMcOk);
}

int32_t MemoryCardStore::getDir(uint32_t port, uint32_t slot, std::string_view path, int32_t maxEntries,
                                bool tableGiven, McGuestBuffer table) {
  std::lock_guard lock(mutex_);
  if (const int32_t check = checkPort(port, slot, true); check != kMcOk) return record(kMcCmdGetDir, check);
  const int32_t p = static_cast<int32_t>(port);
  mcEnsurePortFolder(p);
  const std::string card = resolveLocked(port, path.empty() ? std::string_view(".") : path);
  const bool wildcards = card.find_first_of("*?") != std::string::npos;
  // Card paths start with '/', which is cut off here so that the parent and last component are
  // relative to the card; "/" becomes empty.
  const fs::path rel = fs::path(card.substr(1));
  fs::path folderPart;
  std::string pattern;
  if (!wildcards && isDirectory(mcHostPath(p, card))) {
    folderPart = rel;
    pattern = "*";
  } else {
    folderPart = rel.parent_path();
    pattern = rel.filename().string();
  }
  if (pattern.empty()) pattern = "*";
  const fs::path folder = mcHostPath(p, folderPart.generic_string());
  if (!isDirectory(folder)) return record(kMcCmdGetDir, kMcNoEntry);

  const std::vector<McDirEntry> list =
      mcListFolder(folder, pattern, static_cast<int64_t>(std::time(nullptr)), shadows_.pendingIn(folder));
  // A negative maximum counts as 0. Without a table the result is this count, still capped by the
  // maximum.
  int32_t count = static_cast<int32_t>(std::min<size_t>(list.size(), static_cast<size_t>(std::max(maxEntries, 0))));
  if (count > 0 && tableGiven) {
    if (!table.data) return record(kMcCmdGetDir, kMcHostFailure);
    // Only whole entries that fit between the table and the end of its region.
    count = static_cast<int32_t>(std::min<size_t>(count, table.size / kMcDirEntryBytes));
    // Zero here means fewer than 64 bytes remain. A table with 200 bytes left takes three entries,
    // one with 63 fails.
    if (count == 0) return record(kMcCmdGetDir, kMcHostFailure);
    for (int32_t i = 0; i < count; ++i) list[i].encode(table.data + i * kMcDirEntryBytes);
  }
  return record(kMcCmdGetDir, count);
}

bool MemoryCardStore::sync(int32_t& command, int32_t& result) {
  std::lock_guard lock(mutex_);
  const bool pending = pending_;
  // Only the pending mark is cleared. A second call returns false but still hands out the last
  // command and result.
  pending_ = false;
  command = lastCmd_;
  result = lastResult_;
  return pending;
}

MemoryCardSnapshot MemoryCardStore::snapshot() const {
  MemoryCardSnapshot s;
  {
    // Everything is copied under one lock so the fields belong to the same moment. The pending
    // mark is untouched, and sorting waits until the lock is released because it works on the
    // copy.
    std::lock_guard lock(mutex_);
    s.nextFd = nextFd_;
    s.lastCmd = lastCmd_;
    s.lastResult = lastResult_;
    s.cvCursor = cvCursor_;
    for (int32_t port = 0; port < 2; ++port)
      s.ports[port] = {port, ports_[port].cwd, ports_[port].formatted, mcPortRoot(port)};
    for (const auto& [fd, file] : files_) s.openFiles.push_back({fd, file.port, file.hostPath});
  }
  std::sort(s.openFiles.begin(), s.openFiles.end(),
            [](const McOpenFileRow& a, const McOpenFileRow& b) { return a.descriptor < b.descriptor; });
  return s;
}

MemoryCardSnapshot mcSnapshot() { return MemoryCardStore::processDefault().snapshot(); }

}  // namespace ps2_stubs
