/*
 * Records which modules count as loaded on the IOP, with their ids and load counts, under
 * normalised names. A module gets in by name alone, if the built-in list or the service names
 * contain it, or as an IRX module that was loaded elsewhere and is only noted here. Both ways
 * raise the load count that isAnyLoaded tests. Service names must be set before acceptHleModule
 * can accept them.
 */
#include "kiln/iop/detail/iop_module_catalogue.h"

#include "kiln/iop/iop_device_path.h"

namespace kiln::iop::detail {
namespace {

constexpr std::string_view kCoreModuleNames[] = {
    "sysmem",  "loadcore", "intrman",  "sifman",   "sifcmd",  "sifinit", "ioman",   "iomanx",
    "modload", "stdio",    "sysclib",  "thbase",   "thevent", "thsemap", "thmsgbx", "timrman",
    "vblank",  "secrman",  "sio2man",  "xsio2man", "sio2d",   "padman",  "xpadman", "mcman",
    "xmcman",  "mcserv",   "libsd",    "cdvdman",  "cdvdfsv", "dev9",    "usbd",    "usbhdfsd",
    "udnl",    "fileio",   "poweroff", "netman",   "ps2ip",   "dbcman",  "dbcm",
};

}  // namespace

IopModuleCatalogue::IopModuleCatalogue() {
    for (std::string_view name : kCoreModuleNames) coreNames_.emplace(name);
}

int32_t IopModuleCatalogue::loadCount(const std::string& name) const {
    auto found = loadCounts_.find(name);
    return found == loadCounts_.end() ? 0 : found->second;
}

bool IopModuleCatalogue::isAnyLoaded(std::span<const std::string_view> names) const {
    // A service that needs no module counts as loaded from the start.
    if (names.empty()) return true;
    for (std::string_view name : names) {
        if (loadCount(normaliseModuleName(name)) > 0) return true;
    }
    return false;
}

void IopModuleCatalogue::markLoaded(const std::string& name) {
    ++loadCounts_[name];
}

IopModuleLoadResult IopModuleCatalogue::acceptHleModule(std::string_view guestPath) {
    IopModuleLoadResult result = failedModuleLoad();
    std::string name = normaliseModuleName(guestPath);
    if (name.empty() || (!coreNames_.contains(name) && !serviceModuleNames_.contains(name))) return result;
    auto known = moduleIdByName_.find(name);
    // A name accepted before keeps its id: a second load returns the same id and raises the
    // reference count from 1 to 2.
    if (known != moduleIdByName_.end()) {
        ++modules_[known->second].referenceCount;
        markLoaded(name);
        result.moduleId = known->second;
        result.status = 0;
        return result;
    }
    // After id 0x7FFFFFFF the counter is negative, so new names are refused while known ones still
    // succeed above.
    if (nextHleId_ < 1) return result;  // the id space ran out
    int32_t id = nextHleId_;
    // Wraps to negative after the last id rather than overflowing.
    nextHleId_ = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
    modules_[id] = LoadedIopModule{name, 1, 0};
    moduleIdByName_[name] = id;
    markLoaded(name);
    result.moduleId = id;
    result.status = 0;
    return result;
}

void IopModuleCatalogue::recordIrxModule(int32_t moduleId, std::string_view guestPath) {
    std::string name = normaliseModuleName(guestPath);
    if (moduleId <= 0 || name.empty()) return;
    // The id is not entered in moduleIdByName_, so acceptHleModule would later give the same name
    // an id of its own. The last field is 1 here and 0 for modules accepted by name.
    modules_[moduleId] = LoadedIopModule{name, 1, 1};
    markLoaded(name);
}

void IopModuleCatalogue::setServiceModuleNames(const std::vector<std::string>& names) {
    serviceModuleNames_.clear();
    for (const std::string& name : names) {
        std::string normalised = normaliseModuleName(name);
        if (!normalised.empty()) serviceModuleNames_.insert(std::move(normalised));
    }
}

// The core and service names survive a reset; only what loading added is dropped.
void IopModuleCatalogue::reset() {
    modules_.clear();
    moduleIdByName_.clear();
    loadCounts_.clear();
    nextHleId_ = kFirstHleModuleId;
}

}  // namespace kiln::iop::detail
