// An ISO9660 disc synthesised from the host's CD root folder, for cdvdman
// when no disc image file is in use. The volume descriptors and every
// directory sector are built in memory once, on the first sector read or file
// search; file sectors are read from the host files on demand.
//
// Layout: sectors 0-15 zero, 16 the primary volume descriptor, 17 the set
// terminator, 18-19 zero, then every directory (depth-first pre-order), then
// every file's data in the same order, at least 32 sectors in all. Entries of
// a folder are sorted by their ISO identifiers as byte strings; two host
// names with the same identifier (names that differ only in case) keep the
// order of their host names' bytes. Symbolic links are skipped, and a root
// that is a link or no folder builds nothing.
//
// The tree stays as first built until reset. Runs on the thread that runs the
// emulator; host files are opened through IopHost and stay open until reset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kiln/iop/iop_host.h"

namespace kiln::iop::detail {

inline constexpr uint32_t kDiscSectorSize = 2048;
inline constexpr uint32_t kVirtualDiscFirstDirectorySector = 20;
inline constexpr uint32_t kVirtualDiscMinimumSectors = 32;

struct VirtualDiscEntry {
    std::filesystem::path hostPath;
    std::string isoName;  // empty for the root
    uint64_t parent = 0;  // the root is its own parent
    bool isDirectory = false;
    uint32_t extent = 0;
    uint32_t size = 0;  // 0xFFFFFFFF for files of 4 GiB or more
    uint32_t sectorCount = 0;
    uint64_t hostFile = 0;  // open handle, 0 until first read
    std::vector<uint64_t> children;
};

// The ISO9660 identifier of a host name: bytes of 0x80 or more become '_',
// the rest upper case, at most 200 bytes; files get ";1" unless they hold ';'.
std::string isoIdentifier(std::string_view hostName, bool isDirectory);
// For comparisons: cut at a ';' followed only by digits, then upper case.
std::string normalizeIsoName(std::string_view name);
// The components of a guest CD path (cdrom0:, cdrom: or none), empty ones
// and "." left out; false for any other device or a ".." component.
bool discPathComponents(std::string_view guestPath, std::vector<std::string>& components);

class VirtualDiscImage {
public:
    explicit VirtualDiscImage(IopHost& host) : host_(host) {}
    ~VirtualDiscImage() { closeDiscFiles(); }
    VirtualDiscImage(const VirtualDiscImage&) = delete;
    VirtualDiscImage& operator=(const VirtualDiscImage&) = delete;

    // Builds once; later calls answer the first result.
    bool buildVirtualDisc();
    // A guest CD path (cdrom0:, cdrom: or none); null when not on the disc.
    const VirtualDiscEntry* findDiscEntry(std::string_view guestPath);
    // 2048 bytes into destination; false beyond the volume or when a file
    // cannot be opened or read whole.
    bool readVirtualSector(uint32_t sector, uint8_t* destination);
    void closeDiscFiles();
    void reset();

    uint32_t volumeSectors() const { return volumeSectors_; }
    const std::vector<VirtualDiscEntry>& entries() const { return entries_; }

private:
    bool scanFolder(uint64_t folder, int depth);
    void sizeDirectories();
    bool assignExtents();
    void writeDescriptors();
    void writeDirectory(const VirtualDiscEntry& directory);

    IopHost& host_;
    std::vector<VirtualDiscEntry> entries_;
    std::map<uint32_t, std::vector<uint8_t>> sectors_;
    std::vector<uint64_t> filesByExtent_;
    uint32_t volumeSectors_ = 0;
    bool built_ = false;
    bool buildOk_ = false;
};

}  // namespace kiln::iop::detail
