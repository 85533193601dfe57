// Which IOP modules the game has loaded since the last reset, and which may
// stand in without a physical IRX: the known core modules and the modules of
// the native services. A service is active once one of its modules is loaded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kiln/iop/iop_records.h"

namespace kiln::iop::detail {

inline constexpr int32_t kFirstHleModuleId = 0x40000000;

struct LoadedIopModule {
    std::string name;  // normalised
    int32_t referenceCount = 0;
    int32_t physical = 0;  // 1: an IRX image was loaded into the emulator
};

class IopModuleCatalogue {
public:
    IopModuleCatalogue();

    bool isAnyLoaded(std::span<const std::string_view> names) const;
    IopModuleLoadResult acceptHleModule(std::string_view guestPath);
    void recordIrxModule(int32_t moduleId, std::string_view guestPath);
    void markLoaded(const std::string& name);
    void setServiceModuleNames(const std::vector<std::string>& names);
    void reset();

    const std::unordered_set<std::string>& coreNames() const { return coreNames_; }
    const std::unordered_set<std::string>& serviceModuleNames() const { return serviceModuleNames_; }
    const std::unordered_map<int32_t, LoadedIopModule>& modules() const { return modules_; }
    int32_t loadCount(const std::string& name) const;

private:
    std::unordered_set<std::string> coreNames_;
    std::unordered_set<std::string> serviceModuleNames_;
    std::unordered_map<int32_t, LoadedIopModule> modules_;
    std::unordered_map<std::string, int32_t> moduleIdByName_;
    std::unordered_map<std::string, int32_t> loadCounts_;
    int32_t nextHleId_ = kFirstHleModuleId;
};

}  // namespace kiln::iop::detail
