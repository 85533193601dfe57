// Export tables that loaded modules registered with loadcore: the library
// name, version and function addresses, looked up when an import has no
// kernel-library emulation of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiln::iop::detail {

class IopMemory;

inline constexpr uint32_t kExportTableMagic = 0x41C00000;
inline constexpr size_t kMaximumExportFunctions = 1024;
// Bits 16-23 of a version request: only the wanted major version qualifies.
inline constexpr uint32_t kExportSameMajor = 0x10000;

inline constexpr int32_t kLoadcoreIllegalLibrary = -213;
inline constexpr int32_t kLoadcoreNoLibrary = -214;

struct IopExportLibrary {
    uint32_t address = 0;  // physical address of the table
    uint16_t version = 0;
    std::string name;
    std::vector<uint32_t> functions;
};

class IopExportRegistry {
public:
    explicit IopExportRegistry(IopMemory& memory) : memory_(memory) {}

    bool registerLibrary(uint32_t address);
    bool releaseLibrary(uint32_t address);
    std::optional<IopExportLibrary> findLibrary(std::string_view name, uint32_t versionRequest) const;
    uint32_t lookupExport(std::string_view name, uint32_t functionIndex, uint32_t versionRequest) const;
    uint32_t queryLibraryTable(std::string_view name, uint32_t versionRequest) const;
    int32_t setLibraryMode(uint32_t address, uint32_t mode);
    void clear() { libraries_.clear(); }

    size_t size() const { return libraries_.size(); }

private:
    const IopExportLibrary* best(std::string_view name, uint32_t versionRequest) const;

    IopMemory& memory_;
    std::map<uint32_t, IopExportLibrary> libraries_;
};

}  // namespace kiln::iop::detail
