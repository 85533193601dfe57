/*
 * Keeps one process-wide set of host paths, built from the current folder on first use. Setters
 * work on a copy, normalise it, fill empty roots from the executable's folder and then replace the
 * whole record. Nothing here locks, so changes must not overlap with readers.
 */
#include "runtime_paths.h"

#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

RuntimePaths& record() {
  static RuntimePaths paths = defaultRuntimePaths();
  return paths;
}

}  // namespace

RuntimePaths defaultRuntimePaths() {
  RuntimePaths p;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  p.elfDirectory = (ec || cwd.empty()) ? fs::path(".") : cwd.lexically_normal();
  p.hostRoot = p.elfDirectory;
  p.cdRoot = p.elfDirectory;
  p.mcRoot = p.elfDirectory / "mc0";
  return p;
}

const RuntimePaths& runtimePaths() { return record(); }

fs::path normalizeHostPath(const fs::path& p) {
  if (p.empty()) return {};
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  return absolute.lexically_normal();
}

RuntimePaths completeRuntimePaths(RuntimePaths v) {
  v.elfPath = normalizeHostPath(v.elfPath);
  v.elfDirectory = normalizeHostPath(v.elfDirectory);
  v.hostRoot = normalizeHostPath(v.hostRoot);
  v.cdRoot = normalizeHostPath(v.cdRoot);
  v.mcRoot = normalizeHostPath(v.mcRoot);
  v.cdImage = normalizeHostPath(v.cdImage);
  // Precedes the root fallbacks, which take their value from this folder.
  if (v.elfDirectory.empty() && !v.elfPath.empty()) v.elfDirectory = v.elfPath.parent_path();
  if (v.hostRoot.empty()) v.hostRoot = v.elfDirectory;
  if (v.cdRoot.empty()) v.cdRoot = v.elfDirectory;
  if (v.mcRoot.empty()) v.mcRoot = v.elfDirectory.empty() ? fs::path("mc0") : v.elfDirectory / "mc0";
  return v;
}

void setRuntimePaths(RuntimePaths v) { record() = completeRuntimePaths(std::move(v)); }

// "/games/a/MAIN.ELF" gives the folder and two roots "/games/a" and the card root "/games/a/mc0".
// With an empty path the old folder stays, and the roots are set back to it.
void setRuntimePathsFromElf(const std::string& elfPath) {
  RuntimePaths copy = record();
  copy.elfPath = normalizeHostPath(fs::path(elfPath));
  if (!copy.elfPath.empty()) copy.elfDirectory = copy.elfPath.parent_path();
  if (!copy.elfDirectory.empty()) {
    copy.hostRoot = copy.elfDirectory;
    copy.cdRoot = copy.elfDirectory;
    copy.mcRoot = copy.elfDirectory / "mc0";
  }
  setRuntimePaths(std::move(copy));
}
