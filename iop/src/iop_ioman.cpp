/*
 * Keeps the list of device drivers that guest modules register through ioman. addDriver reads the
 * guest's device block and runs the first routine of its operations table; deleteDriver looks a
 * driver up by name and runs the second. Functions other than 20 and 21 are reported as not
 * handled.
 */
#include "kiln/iop/detail/iop_ioman.h"

#include <algorithm>

#include "kiln/iop/detail/iop_guest_executor.h"
#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

constexpr size_t kDriverNameLimit = 64;

}  // namespace

int32_t IopIomanState::addDriver(uint32_t device, uint32_t gp, IopGuestExecutor& executor) {
    // These checks come before the list changes, so a refused driver leaves no trace.
    if (device == 0 || drivers_.size() >= kIomanMaximumDrivers) return -1;
    uint32_t nameAddress = memory_.read32(device);
    uint32_t operations = memory_.read32(device + 16);
    if (nameAddress == 0 || operations == 0) return -1;
    std::string name = memory_.readString(nameAddress, kDriverNameLimit);
    if (name.empty()) return -1;
    drivers_.push_back({device, gp, name});
    uint32_t init = memory_.read32(operations);
    if (init != 0 && static_cast<int32_t>(executor.callGuestFunction(init, device, 0, 0, 0, gp)) < 0) {
        // The init call may have added or removed drivers itself.
        auto added = std::find_if(drivers_.rbegin(), drivers_.rend(),
                                  [device](const IopDeviceDriver& d) { return d.device == device; });
        // The search runs backwards to drop the newest entry for this device. A reverse iterator's
        // base() points one element past it, hence the std::next.
        if (added != drivers_.rend()) drivers_.erase(std::next(added).base());
        return -1;
    }
    return 0;
}

int32_t IopIomanState::deleteDriver(uint32_t nameAddress, IopGuestExecutor& executor) {
    std::string name = memory_.readString(nameAddress, kDriverNameLimit);
    auto found = std::find_if(drivers_.begin(), drivers_.end(),
                              [&name](const IopDeviceDriver& d) { return d.name == name; });
    if (found == drivers_.end()) return -1;
    // Copied because erase invalidates the iterator. The entry is gone before the deinit call,
    // which may itself change the list.
    IopDeviceDriver driver = *found;
    drivers_.erase(found);
    uint32_t deinit = memory_.read32(memory_.read32(driver.device + 16) + 4);
    if (deinit != 0) executor.callGuestFunction(deinit, driver.device, 0, 0, 0, driver.gp);
    return 0;
}

bool IopIomanState::iomanHle(uint32_t function, IopCpuContext& context, IopGuestExecutor& executor) {
    switch (function) {
    case 20:
        context.gpr[kRegV0] = static_cast<uint32_t>(addDriver(context.gpr[kRegA0], context.gpr[kRegGp], executor));
        return true;
    case 21:
        context.gpr[kRegV0] = static_cast<uint32_t>(deleteDriver(context.gpr[kRegA0], executor));
        return true;
    default: return false;
    }
}

}  // namespace kiln::iop::detail
