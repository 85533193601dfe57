/*
 * Finds the host file behind a guest CD path and gives it a range of pseudo sectors that later
 * reads can name. cdResolveLooseFile tries files already registered, then the path as given, then
 * a match that ignores case, and last an index of the whole tree under the root. The index, the
 * registered files and the next free sector live in CdState, which the caller must have locked.
 * Host failures are reported and end as "not found".
 */
#include "cd_loose_files.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "cd_path_model.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace {

// The first lines of a kind, then every 512th, so a game that polls a bad
// path does not flood the output.
bool takeCappedLine(uint32_t& counter, uint32_t firstLines) {
  const uint32_t before = counter++;
  return before < firstLines || before % 512 == 0;
}

// One counter serves all kinds of host error, so many of one kind use up the first 16 lines for
// the others too.
void reportHostError(CdState& state, const std::string& what, const std::string& detail) {
  if (!takeCappedLine(state.counters.hostErrors, 16)) return;
  std::fprintf(stderr, "[cd] %s: %s\n", printableCopy(what).c_str(), printableCopy(detail).c_str());
}

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing path, a folder and a failed status query all give false; nothing is thrown.
bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

void indexEntry(CdState& state, const fs::path& root, const fs::directory_entry& entry) {
  std::error_code ec;
  const bool regular = entry.is_regular_file(ec);  // follows links
  if (ec) {
    reportHostError(state, "cannot read the status of " + entry.path().string(), ec.message());
    return;
  }
  if (!regular) return;
  // emplace keeps the first entry for a key, so of two files with the same name in different
  // folders the one the walk meets first wins. The name goes in before the relative path is worked
  // out, so it can be found even if that step fails.
  state.leafIndex.emplace(lowercaseCopy(entry.path().filename().string()), entry.path());
  const fs::path relative = fs::relative(entry.path(), root, ec);
  if (ec || relative.empty()) return;
  try {
    state.looseIndex.emplace(cdLoosePathKeyFromRelative(relative.generic_string()), entry.path());
  } catch (const std::exception& e) {
    // A host name that normalises to nothing (white space only) cannot be
    // asked for by the guest; it is left out of the relative-path index.
    reportHostError(state, "not indexed: " + entry.path().string(), e.what());
  }
}

}  // namespace

// The first of these that is set wins: the configured CD root, the ELF's folder, the current
// folder, then ".".
fs::path cdHostRoot() {
  const RuntimePaths& paths = runtimePaths();
  if (!paths.cdRoot.empty()) return paths.cdRoot;
  if (!paths.elfDirectory.empty()) return paths.elfDirectory;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) return cwd;
  return fs::path(".");
}

void buildLooseFileIndex(CdState& state, const fs::path& root) {
  // The tree is walked once per root. Files added afterwards are missing from the index, though
  // the direct lookups in cdResolveLooseFile still see them.
  if (state.leafIndexBuilt && state.leafIndexRoot == root) return;
  state.leafIndex.clear();
  state.looseIndex.clear();
  state.leafIndexRoot = root;
  // Marked as built before the walk, so a missing root or a walk that stops early is not repeated
  // on each failed search; entries gathered until then stay in use.
  state.leafIndexBuilt = true;

  std::error_code ec;
  if (!fs::exists(root, ec) || ec) return;
  // Without the follow-symlink option the walk does not enter linked folders, while a link to a
  // file is indexed.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  const fs::recursive_directory_iterator end;
  while (it != end) {
    indexEntry(state, root, *it);
    it.increment(ec);
    if (ec) {
      reportHostError(state, "loose-file index of " + root.string() + " stopped early", ec.message());
      return;
    }
  }
}

// Walks the path one component at a time, taking an exact name first and scanning the folder only
// when there is none. It does not go back: once a folder is chosen, later components are looked
// for only there. It would follow "..", so cdPathLeavesRoot has to be asked first. `out` is set
// only on success.
bool resolveCaseInsensitive(const fs::path& root, std::string_view relative, fs::path& out) {
  fs::path cur = root;
  size_t pos = 0;
  while (pos < relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    const std::string component(relative.substr(pos, end - pos));
    pos = end + 1;
    // Doubled or trailing slashes give empty components, which are skipped.
    if (component.empty()) continue;

    std::error_code ec;
    const fs::path direct = cur / component;
    if (fs::exists(direct, ec) && !ec) {
      cur = direct;
      continue;
    }
    fs::directory_iterator dir(cur, ec);
    if (ec) return false;
    const std::string wanted = lowercaseCopy(component);
    bool found = false;
    for (const fs::directory_iterator none; dir != none;) {
      if (lowercaseCopy(dir->path().filename().string()) == wanted) {
        cur = dir->path();
        found = true;
        break;
      }
      dir.increment(ec);
      if (ec) return false;
    }
    if (!found) return false;
  }
  // An empty path or one that names a folder gets this far and is turned down here.
  if (!isRegularFile(cur)) return false;
  out = cur;
  return true;
}

bool cdResolveLooseFile(CdState& state, std::string_view guestPath, CdRegisteredFile& out) {
  const std::string normalized = normalizeCdPath(guestPath);
  const std::string key = lowercaseCopy(normalized);
  if (key.empty()) {
    state.lastError = -1;
    return false;
  }
  if (cdPathLeavesRoot(normalized)) {
    if (takeCappedLine(state.counters.refusedPaths, 16)) {
      std::fprintf(stderr, "[cd] refused a path that leaves the CD root: %s\n",
                   printableCopy(std::string(guestPath)).c_str());
    }
    state.lastError = -1;
    return false;
  }
  // A path found before returns its old range without touching the disk, so its sectors stay the
  // same between searches. Keys are lowercase, so "DATA/A.BIN" and "data/a.bin" share one entry.
  if (auto it = state.registeredFiles.find(key); it != state.registeredFiles.end()) {
    out = it->second;
    state.lastError = 0;
    return true;
  }

  try {
    const fs::path root = cdHostRoot();
    fs::path host;
    bool found = false;
    if (const fs::path direct = root / normalized; isRegularFile(direct)) {
      host = direct;
      found = true;
    } else if (resolveCaseInsensitive(root, normalized, host)) {
      found = true;
    } else {
      buildLooseFileIndex(state, root);
      // The bare file name is tried before the relative path, so "x/movie.pss" can be answered by
      // "video/MOVIE.PSS" when the folder differs.
      if (auto leaf = state.leafIndex.find(lowercaseCopy(fileNameOf(normalized)));
          leaf != state.leafIndex.end()) {
        host = leaf->second;
        found = true;
      } else if (auto loose = state.looseIndex.find(cdLoosePathKeyFromRelative(normalized));
                 loose != state.looseIndex.end()) {
        host = loose->second;
        found = true;
      }
    }
    if (!found) {
      state.lastError = -1;
      return false;
    }

    std::error_code ec;
    const uintmax_t size = fs::file_size(host, ec);
    if (ec) {
      state.lastError = -1;
      return false;
    }
    // Rounds up and gives an empty file one sector, so each file has a start sector of its own: 0
    // and 2048 bytes take 1, 2049 take 2.
    const uint64_t sectors = std::max<uint64_t>(1, (uint64_t(size) + 2047) / 2048);
    // A range must end below the top of the sector space, or later ranges
    // would wrap around onto earlier ones.
    if (sectors + 1 > uint64_t(kNoEndLbn) - state.nextPseudoLbn) {
      reportHostError(state, "no pseudo sectors left for " + host.string(), "file not registered");
      state.lastError = -1;
      return false;
    }
    CdRegisteredFile file;
    file.key = key;
    file.hostPath = host;
    // The record's size field has 32 bits, so larger files report 0xFFFFFFFF while the sector
    // count still covers their full size. The check above ensures that count fits its cast.
    file.bytes = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    file.baseLbn = state.nextPseudoLbn;
    file.sectors = static_cast<uint32_t>(sectors);
    // Leaves one unused sector between files: base 1000 with 3 sectors covers 1000 to 1002, and
    // the next file starts at 1004.
    state.nextPseudoLbn = file.baseLbn + file.sectors + 1;
    out = state.registerFile(std::move(file));
    state.lastError = 0;
    return true;
  } catch (const std::exception& e) {
    // A file-system failure on the host is the host's problem, not the
    // game's: the file counts as not found and the run goes on.
    reportHostError(state, "loose-file lookup of " + std::string(guestPath) + " failed", e.what());
    state.lastError = -1;
    return false;
  }
}
