// Host paths of the guest's file-I/O device paths ("host0:", "cdrom0:",
// "mc0:", ...). Every path is kept inside the root folder of its device: the
// relative part is checked in its lexical normal form, so no accepted path
// climbs out of its root, and guest text never names a host path of its own
// (drive-letter paths are refused, rom0 files have no host file).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct RuntimePaths;

// The folders that guest device paths map into; an empty root is not
// available. The CD root is read-only for the guest. "host0:" may map to the
// same folder and is writable, but never for the files the game runs from.
struct GuestHostRoots {
  std::filesystem::path hostRoot;  // "host0:", "host:"
  std::filesystem::path cdRoot;    // "cdrom0:", "cdrom:", paths without a device
  std::filesystem::path mcRoot;    // "mc0:"
  // Never opened to write or truncate: the boot executable, the disc image,
  // and the game folder's image copy "disc.iso".
  std::vector<std::filesystem::path> protectedFiles;
};

GuestHostRoots guestHostRoots(const RuntimePaths& paths);

// True with the lexical normal form in `normal` when the relative part of a
// guest path stays below its root: not absolute, no root name, no "..".
bool isSafeRelativePath(std::string_view relative, std::filesystem::path& normal);

// True when the host path is one of the protected files (by name or as the
// same file on the host).
bool isProtectedHostFile(const std::filesystem::path& host, const GuestHostRoots& roots);

// True with the host path in `host` for a path that maps into one of the
// roots; `host` is emptied on failure.
bool mapGuestPathToHost(std::string_view guestPath, const GuestHostRoots& roots, std::filesystem::path& host);
