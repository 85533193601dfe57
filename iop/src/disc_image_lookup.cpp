/*
 * Finds a file or directory by path inside an ISO 9660 image read through the host. The primary
 * volume descriptor gives the root directory's record; from there each path component is looked up
 * in the directory found before it, and the last match is returned. A missing name, a short read
 * or a malformed descriptor ends the search with nullopt. Nothing is cached, so each lookup reads
 * the descriptor and the directories on its path again.
 */
#include "kiln/iop/detail/disc_image_lookup.h"

#include <cstring>
#include <vector>

#include "kiln/iop/detail/virtual_disc_image.h"

namespace kiln::iop::detail {
namespace {

constexpr uint32_t kPrimaryDescriptorSector = 16;
constexpr size_t kRootRecordOffset = 156;
constexpr size_t kRecordFixedBytes = 33;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool readExactly(IopHost& host, uint64_t handle, uint64_t offset, void* destination, size_t length) {
    size_t read = 0;
    return host.readFile(handle, offset, destination, length, &read) && read == length;
}

// The record at bytes[offset]; false when it does not fit its sector or the bytes.
bool parseRecord(const std::vector<uint8_t>& bytes, size_t offset, DiscImageEntry& out) {
    // The caller guarantees that offset lies inside bytes; the length byte is read first.
    uint8_t length = bytes[offset];
    if (length < kRecordFixedBytes || length > bytes.size() - offset ||
        offset % kDiscSectorSize + length > kDiscSectorSize) {
        return false;
    }
    const uint8_t* record = &bytes[offset];
    size_t nameLength = record[32];
    // The name has to fit in its own record: a record of 40 bytes holds at most 7.
    if (kRecordFixedBytes + nameLength > length) return false;
    out.extent = le32(record + 2);
    out.size = le32(record + 10);
    out.isDirectory = (record[25] & 2) != 0;
    out.identifier.assign(reinterpret_cast<const char*>(record + kRecordFixedBytes), nameLength);
    return true;
}

std::optional<DiscImageEntry> findInDirectory(IopHost& host, uint64_t handle, const DiscImageEntry& directory,
                                              std::string_view component) {
    // The size comes from the image, so it is bounded before it decides an allocation.
    if (directory.size == 0 || directory.size > kDiscImageDirectoryLimit) return std::nullopt;
    std::vector<uint8_t> bytes(directory.size);
    if (!readExactly(host, handle, uint64_t{directory.extent} * kDiscSectorSize, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    std::string wanted = normalizeIsoName(component);
    size_t offset = 0;
    while (offset < bytes.size()) {
        DiscImageEntry entry;
        if (bytes[offset] == 0 || !parseRecord(bytes, offset, entry)) {
            offset = (offset / kDiscSectorSize + 1) * kDiscSectorSize;  // the rest of the sector is padding
            continue;
        }
        // parseRecord accepted a length of at least 33, so the loop moves on.
        offset += bytes[offset];
        // Names of a single byte 0 or 1 stand for the directory itself and its parent.
        bool selfOrParent = entry.identifier.size() == 1 && (entry.identifier[0] == 0 || entry.identifier[0] == 1);
        if (!selfOrParent && normalizeIsoName(entry.identifier) == wanted) return entry;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DiscImageEntry> findDiscImageEntry(IopHost& host, uint64_t handle, std::string_view guestPath) {
    std::vector<std::string> components;
    if (!discPathComponents(guestPath, components)) return std::nullopt;
    std::vector<uint8_t> descriptor(kDiscSectorSize);
    if (!readExactly(host, handle, uint64_t{kPrimaryDescriptorSector} * kDiscSectorSize, descriptor.data(),
                     descriptor.size()) ||
        descriptor[0] != 1 || std::memcmp(&descriptor[1], "CD001", 5) != 0) {
        return std::nullopt;
    }
    DiscImageEntry current;
    if (!parseRecord(descriptor, kRootRecordOffset, current) || !current.isDirectory) return std::nullopt;
    // The root's own name is the byte 0; a path with no components returns the root with an empty
    // name.
    current.identifier.clear();
    for (const std::string& component : components) {
        if (!current.isDirectory) return std::nullopt;
        std::optional<DiscImageEntry> next = findInDirectory(host, handle, current, component);
        if (!next) return std::nullopt;
        current = *next;
    }
    return current;
}

}  // namespace kiln::iop::detail
