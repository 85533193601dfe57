// Guest device paths ("cdrom0:\MODULES\LIBSD.IRX;1", "host0:foo.irx", ...):
// splitting, normalising, module names, and mapping onto host folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiln::iop {

enum IopDeviceKind : uint32_t {
    kDeviceInvalid = 0,
    kDeviceHost = 1,
    kDeviceCdrom = 2,
    kDeviceMemoryCard = 3,
    kDeviceRom = 4,
    kDeviceDriveLetter = 5,
};

struct IopDevicePath {
    uint32_t kind = kDeviceInvalid;
    std::string device;
    std::string rest;
};

// Splits off the device prefix; a path without any device is a CD path.
// The rest is normalised for every kind but a drive-letter path.
IopDevicePath parseIopDevicePath(std::string_view path);

// '\\' becomes '/', leading '/' go, and a trailing ";<digits>" version suffix is cut.
void normalizeIopPathRest(std::string& rest);

// The lower-case file name without ".irx": cdrom0:\MODULES\LIBSD.IRX;1 -> libsd.
// Empty for an invalid path.
std::string normaliseModuleName(const IopDevicePath& path);
std::string normaliseModuleName(std::string_view path);

// Host folders that guest device paths map into. Empty means not available.
struct IopHostRoots {
    std::string hostRoot;        // host0:, host:
    std::string cdRoot;          // cdrom0:, cdrom:, paths without a device
    std::string memoryCardRoot;  // mc0:
};

// The host path of a guest device path, kept inside the root of its device:
// empty for rom0:, invalid devices, drive-letter paths (guest text never names
// a host path of its own), a missing root, or any ".." component.
std::string mapIopDevicePathToHost(std::string_view guestPath, const IopHostRoots& roots);

}  // namespace kiln::iop
