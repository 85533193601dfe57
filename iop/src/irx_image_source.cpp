/*
 * Fetches a module image into a byte vector, from a host file or from EE memory, within a maximum
 * size. A file reports its own size, but an image in memory does not, so readIrxFromEe derives it
 * from the ELF headers: first far enough to cover the header tables, then far enough to cover the
 * contents they describe.
 */
#include "kiln/iop/detail/irx_image_source.h"

#include <algorithm>
#include <string>

namespace kiln::iop::detail {
namespace {

constexpr size_t kElfHeaderSize = 52;

uint16_t half(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t word(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

bool isMipsElfHeader(const uint8_t* h) {
    return h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F' && h[4] == 1 && h[5] == 1 &&
           half(h + 18) == 8 && half(h + 40) >= kElfHeaderSize;
}

bool readEe(IopHost& host, uint32_t address, uint64_t size, std::vector<uint8_t>& image) {
    image.assign(static_cast<size_t>(size), 0);
    return host.readEeMemory(address, image.data(), image.size());
}

// The bytes the headers say the image occupies, beyond the header tables
// themselves: every section's data (NOBITS has none) and every segment's.
uint64_t sizeCoveredByContents(const std::vector<uint8_t>& image, uint64_t size) {
    // Both tables must already lie inside the image; the caller's first read covers them.
    const uint8_t* h = image.data();
    uint64_t phoff = word(h + 28), shoff = word(h + 32);
    uint64_t phentsize = half(h + 42), phnum = half(h + 44);
    uint64_t shentsize = half(h + 46), shnum = half(h + 48);
    if (shentsize >= 40) {
        for (uint64_t i = 0; i < shnum; ++i) {
            const uint8_t* s = h + shoff + i * shentsize;
            // A section at offset 0x400 with 0x80 bytes raises the size to at least 0x480.
            if (word(s + 4) != 8) size = std::max(size, uint64_t{word(s + 16)} + word(s + 20));
        }
    }
    if (phentsize >= 32) {
        for (uint64_t i = 0; i < phnum; ++i) {
            const uint8_t* p = h + phoff + i * phentsize;
            size = std::max(size, uint64_t{word(p + 4)} + word(p + 16));
        }
    }
    return size;
}

}  // namespace

bool readIrxFromPath(IopHost& host, std::string_view guestPath, std::vector<uint8_t>& image) {
    std::string hostPath = host.resolveHostPath(guestPath);
    if (hostPath.empty()) return false;
    uint64_t handle = host.openFile(hostPath);
    if (handle == 0) return false;
    uint64_t size = 0;
    bool ok = host.fileSize(handle, &size) && size >= 1 && size <= kIrxMaximumFileSize;
    if (ok) {
        image.assign(static_cast<size_t>(size), 0);
        size_t bytesRead = 0;
        // A short read counts as failure.
        ok = host.readFile(handle, 0, image.data(), image.size(), &bytesRead) && bytesRead == size;
    }
    // Reached on success and failure alike, so the handle is released either way.
    host.closeFile(handle);
    if (!ok) image.clear();
    return ok;
}

bool readIrxFromEe(IopHost& host, uint32_t eeAddress, std::vector<uint8_t>& image) {
    uint8_t header[kElfHeaderSize];
    if (!host.readEeMemory(eeAddress, header, sizeof header) || !isMipsElfHeader(header)) return false;
    uint64_t size = kElfHeaderSize;
    // Both tables count, in 64 bits so the sums cannot wrap. Ten section headers of 40 bytes at
    // 0x1000 need 0x1190 bytes.
    size = std::max(size, uint64_t{word(header + 28)} + uint64_t{half(header + 44)} * half(header + 42));
    size = std::max(size, uint64_t{word(header + 32)} + uint64_t{half(header + 48)} * half(header + 46));
    if (size > kIrxMaximumFileSize || !readEe(host, eeAddress, size, image)) {
        image.clear();
        return false;
    }
    uint64_t finalSize = sizeCoveredByContents(image, size);
    if (finalSize > kIrxMaximumFileSize) {
        image.clear();
        return false;
    }
    // A second read is needed only if contents reach past the tables; it fetches the whole image
    // again from the start.
    if (finalSize != size && !readEe(host, eeAddress, finalSize, image)) {
        image.clear();
        return false;
    }
    return true;
}

}  // namespace kiln::iop::detail
