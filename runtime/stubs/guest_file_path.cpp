/*
 * Maps guest device paths to host paths below one of three configured roots. mapGuestPathToHost
 * picks the root by device and joins it with text that isSafeRelativePath accepts. It does not
 * consult the protected list; isProtectedHostFile answers that separately for a finished host
 * path.
 */
#include "guest_file_path.h"

#include <algorithm>
#include <system_error>

#include "kiln/iop/iop_device_path.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

GuestHostRoots guestHostRoots(const RuntimePaths& paths) {
  GuestHostRoots roots{paths.hostRoot, paths.cdRoot, paths.mcRoot, {}};
  for (const fs::path& file : {paths.elfPath, paths.cdImage}) {
    if (!file.empty()) roots.protectedFiles.push_back(file.lexically_normal());
  }
  // Listed even when cdImage names another file or is empty.
  if (!paths.cdRoot.empty()) roots.protectedFiles.push_back((paths.cdRoot / "disc.iso").lexically_normal());
  return roots;
}

bool isProtectedHostFile(const fs::path& host, const GuestHostRoots& roots) {
  const fs::path normal = host.lexically_normal();
  for (const fs::path& file : roots.protectedFiles) {
    std::error_code ec;
    // The text comparison also works for files that do not exist. equivalent adds other names of
    // the same file, such as links, and an error there counts as no match.
    if (normal == file || (fs::equivalent(normal, file, ec) && !ec)) return true;
  }
  return false;
}

bool isSafeRelativePath(std::string_view relative, fs::path& normal) {
  normal.clear();
  // Normalising comes first: "A/../B.BIN" becomes B.BIN and passes, while "A/../../B.BIN" becomes
  // "../B.BIN" and is refused.
  const fs::path candidate = fs::path(std::string(relative)).lexically_normal();
  if (candidate.is_absolute() || candidate.has_root_name() || candidate.has_root_directory()) return false;
  if (std::any_of(candidate.begin(), candidate.end(), [](const fs::path& part) { return part == ".."; }))
    return false;
  normal = candidate;
  return true;
}

bool mapGuestPathToHost(std::string_view guestPath, const GuestHostRoots& roots, fs::path& host) {
  host.clear();
  const kiln::iop::IopDevicePath parsed = kiln::iop::parseIopDevicePath(guestPath);
  const fs::path* root = nullptr;
  switch (parsed.kind) {
    case kiln::iop::kDeviceHost:
      root = &roots.hostRoot;
      break;
    case kiln::iop::kDeviceCdrom:
      root = &roots.cdRoot;
      break;
    case kiln::iop::kDeviceMemoryCard:
      root = &roots.mcRoot;
      break;
    default:
      // Invalid devices and rom0 have no host file. A drive-letter path
      // would let guest text open or create any host file, so it is refused
      // like any other path that leaves its root.
      return false;
  }
  // With an empty root the joined path would be relative to the current folder.
  if (root->empty()) return false;
  fs::path relative;
  if (!isSafeRelativePath(parsed.rest, relative)) return false;
  host = (*root / relative).lexically_normal();
  return true;
}
