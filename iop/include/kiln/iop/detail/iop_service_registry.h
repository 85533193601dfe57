// The front end's native services and the map from server id to the active
// service that answers it. A SID claimed twice among active services is a
// configuration error: then no SID is routed at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiln/iop/detail/iop_module_catalogue.h"
#include "kiln/iop/detail/iop_service.h"

namespace kiln::iop::detail {

class IopServiceRegistry {
public:
    explicit IopServiceRegistry(std::vector<std::unique_ptr<IopService>> services);

    // Every service's module names, active or not, in service order.
    std::vector<std::string> moduleNames() const;
    // Recomputes which services are active and rebuilds the SID map.
    void rebuild(const IopModuleCatalogue& catalogue);

    IopService* serviceFor(uint32_t sid) const;
    bool isActive(size_t index) const { return active_[index]; }
    const std::string& configError() const { return configError_; }
    size_t size() const { return services_.size(); }
    IopService& service(size_t index) const { return *services_[index]; }

    template <typename Visit>
    void forEachActive(Visit visit) const {
        for (size_t i = 0; i < services_.size(); ++i) {
            if (active_[i]) visit(*services_[i]);
        }
    }

private:
    std::vector<std::unique_ptr<IopService>> services_;
    std::vector<bool> active_;
    std::unordered_map<uint32_t, IopService*> serviceBySid_;
    std::string configError_;
};

}  // namespace kiln::iop::detail
