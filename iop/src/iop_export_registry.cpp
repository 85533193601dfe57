/*
 * Keeps host copies of the export tables that sit in IOP RAM, keyed by physical address, and
 * answers name and version lookups from them. Registration parses a table once, so a later guest
 * change to its functions stays unseen until it is registered again. The lookups share one
 * selection routine; the mode setter works on guest RAM and leaves the copies alone.
 */
#include "kiln/iop/detail/iop_export_registry.h"

#include <cctype>

#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads the version at +8, the name at +12 and function addresses from +20 up to a zero word or
// the end of RAM. A refused table leaves any earlier record at that address in place.
bool IopExportRegistry::registerLibrary(uint32_t address) {
    uint32_t p = IopMemory::physical(address);
    if (p + 20 > kIopRamSize || memory_.read32(p) != kExportTableMagic) return false;
    IopExportLibrary library;
    library.address = p;
    library.name = memory_.readString(p + 12, 8);
    library.version = static_cast<uint16_t>(memory_.read16(p + 8));
    for (uint32_t at = p + 20; at + 4 <= kIopRamSize; at += 4) {
        uint32_t function = memory_.read32(at);
        if (function == 0) break;
        if (library.functions.size() == kMaximumExportFunctions) return false;
        library.functions.push_back(function);
    }
    libraries_[p] = std::move(library);
    return true;
}

bool IopExportRegistry::releaseLibrary(uint32_t address) {
    return libraries_.erase(IopMemory::physical(address)) != 0;
}

const IopExportLibrary* IopExportRegistry::best(std::string_view name, uint32_t versionRequest) const {
    uint16_t wanted = static_cast<uint16_t>(versionRequest & 0xFFFF);
    // Nonzero bits 16-23 demand an equal major version: 0x00010102 accepts 0x0101 but not 0x0200.
    // Otherwise the requested version is ignored.
    bool sameMajor = (versionRequest & 0x00FF0000u) != 0;
    const IopExportLibrary* winner = nullptr;
    for (const auto& [address, library] : libraries_) {
        if (!sameNameIgnoringCase(library.name, name)) continue;
        if (sameMajor && (library.version >> 8) != (wanted >> 8)) continue;
        // Ascending addresses: a later record wins only with a higher version.
        if (winner == nullptr || library.version > winner->version) winner = &library;
    }
    return winner;
}

std::optional<IopExportLibrary> IopExportRegistry::findLibrary(std::string_view name,
                                                               uint32_t versionRequest) const {
    const IopExportLibrary* library = best(name, versionRequest);
    if (library == nullptr) return std::nullopt;
    // Returns a copy, which outlives a later release of the library.
    return *library;
}

uint32_t IopExportRegistry::lookupExport(std::string_view name, uint32_t functionIndex,
                                         uint32_t versionRequest) const {
    const IopExportLibrary* library = best(name, versionRequest);
    // 0 can only mean not found, because registration stops at a zero entry and never stores one.
    if (library == nullptr || functionIndex >= library->functions.size()) return 0;
    return library->functions[functionIndex];
}

uint32_t IopExportRegistry::queryLibraryTable(std::string_view name, uint32_t versionRequest) const {
    const IopExportLibrary* library = best(name, versionRequest);
    return library == nullptr ? 0 : library->address;
}

int32_t IopExportRegistry::setLibraryMode(uint32_t address, uint32_t mode) {
    if (address == 0) return kLoadcoreNoLibrary;
    uint32_t p = IopMemory::physical(address);
    if (p + 12 > kIopRamSize) return kLoadcoreIllegalLibrary;
    if (libraries_.count(p) == 0 && memory_.read32(p) != kExportTableMagic) return kLoadcoreIllegalLibrary;
    uint32_t flags = memory_.read16(p + 10);
    // Replaces bits 1 and 2 only: flags 0x0009 with mode 7 become 0x000F.
    memory_.write16(p + 10, (flags & ~6u) | (mode & 6u));
    return 0;
}

}  // namespace kiln::iop::detail
