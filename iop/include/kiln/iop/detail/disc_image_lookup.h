// File search in the ISO9660 tree of a disc image file, read through the
// host's file handle: the primary volume descriptor at sector 16, then one
// directory extent per path component. cdvdman searches here whenever it
// reads its sectors from the same image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kiln/iop/iop_host.h"

namespace kiln::iop::detail {

// Directories larger than this are not read (no disc has one).
inline constexpr uint32_t kDiscImageDirectoryLimit = 16u << 20;

struct DiscImageEntry {
    uint32_t extent = 0;
    uint32_t size = 0;
    bool isDirectory = false;
    std::string identifier;  // as recorded, version suffix included
};

// A guest CD path (cdrom0:, cdrom: or none) on the image behind handle;
// none when the image has no such entry or is no ISO9660 volume.
std::optional<DiscImageEntry> findDiscImageEntry(IopHost& host, uint64_t handle, std::string_view guestPath);

}  // namespace kiln::iop::detail
