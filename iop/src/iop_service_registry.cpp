/*
 * Owns the services and maps each RPC server id to the active service that answers it. Lookups use
 * only the map made by the last rebuild, so rebuild must run again after the catalogue's load
 * counts change.
 */
#include "kiln/iop/detail/iop_service_registry.h"

#include "hex_text.h"

namespace kiln::iop::detail {

IopServiceRegistry::IopServiceRegistry(std::vector<std::unique_ptr<IopService>> services)
    : services_(std::move(services)), active_(services_.size(), false) {}

std::vector<std::string> IopServiceRegistry::moduleNames() const {
    std::vector<std::string> names;
    for (const auto& service : services_) {
        for (std::string_view name : service->moduleNames()) names.emplace_back(name);
    }
    return names;
}

void IopServiceRegistry::rebuild(const IopModuleCatalogue& catalogue) {
    serviceBySid_.clear();
    configError_.clear();
    for (size_t i = 0; i < services_.size(); ++i) active_[i] = catalogue.isAnyLoaded(services_[i]->moduleNames());
    for (size_t i = 0; i < services_.size(); ++i) {
        if (!active_[i]) continue;
        for (uint32_t sid : services_[i]->rpcServerIds()) {
            // Two active services with one id empty the whole map, so no id is answered until a
            // rebuild finds no clash. Inactive services cannot clash, and the active flags stay as
            // computed.
            if (serviceBySid_.contains(sid)) {
                configError_ = "duplicate IOP SID 0x" + hexText(sid) + " in core services";
                serviceBySid_.clear();
                return;
            }
            serviceBySid_[sid] = services_[i].get();
        }
    }
}

// The registry keeps ownership of the returned service; null means no active service has the id.
IopService* IopServiceRegistry::serviceFor(uint32_t sid) const {
    auto found = serviceBySid_.find(sid);
    return found == serviceBySid_.end() ? nullptr : found->second;
}

}  // namespace kiln::iop::detail
