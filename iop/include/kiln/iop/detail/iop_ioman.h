// The ioman library's device-driver registration: AddDrv runs the driver's
// init as a guest call and keeps it (at most 16), DelDrv runs its deinit and
// drops it. The file functions of ioman are not emulated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln/iop/detail/iop_cpu_context.h"

namespace kiln::iop::detail {

class IopGuestExecutor;
class IopMemory;

inline constexpr size_t kIomanMaximumDrivers = 16;

struct IopDeviceDriver {
    uint32_t device = 0;
    uint32_t gp = 0;
    std::string name;
};

class IopIomanState {
public:
    explicit IopIomanState(IopMemory& memory) : memory_(memory) {}

    // Forgets every driver without calling anything.
    void reset() { drivers_.clear(); }
    bool iomanHle(uint32_t function, IopCpuContext& context, IopGuestExecutor& executor);
    const std::vector<IopDeviceDriver>& drivers() const { return drivers_; }

private:
    int32_t addDriver(uint32_t device, uint32_t gp, IopGuestExecutor& executor);
    int32_t deleteDriver(uint32_t nameAddress, IopGuestExecutor& executor);

    IopMemory& memory_;
    std::vector<IopDeviceDriver> drivers_;
};

}  // namespace kiln::iop::detail
