// The host paths of a run: the guest executable and the folders and disc image
// that guest file access is served from.
#pragma once

#include <filesystem>
#include <string>

struct RuntimePaths {
  std::filesystem::path elfPath;       // "ELF"
  std::filesystem::path elfDirectory;  // "ELF dir": fallback of every root below
  std::filesystem::path hostRoot;      // "Host root"
  std::filesystem::path cdRoot;        // "CD root"
  std::filesystem::path mcRoot;        // "MC root"
  std::filesystem::path cdImage;       // "CD image"
};

// The first-use values: the current folder (or "." when it cannot be read) as
// the executable's folder and every root, "mc0" beneath it for the cards.
RuntimePaths defaultRuntimePaths();

// The process-wide record, created with defaultRuntimePaths() on first use.
const RuntimePaths& runtimePaths();

// Normalises and completes v, then replaces the whole record.
void setRuntimePaths(RuntimePaths v);

// Points the executable path, its folder and the three roots at the guest
// executable; the disc image is kept.
void setRuntimePathsFromElf(const std::string& elfPath);

// Empty stays empty; otherwise absolute (when that can be made) and lexically
// normal.
std::filesystem::path normalizeHostPath(const std::filesystem::path& p);

// The completion rule of setRuntimePaths on its own, for callers that keep a
// record of their own.
RuntimePaths completeRuntimePaths(RuntimePaths v);
