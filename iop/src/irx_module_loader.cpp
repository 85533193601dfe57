// Loading IRX modules: fetch the image, place and relocate it, run its start
// function inside the load request, and record the module.
#include "hex_text.h"
#include "iop_emulator_impl.h"
#include "kiln/iop/detail/irx_image.h"
#include "kiln/iop/detail/irx_image_source.h"

namespace kiln::iop::detail {
namespace {

// Keeps what follows the last slash, backslash or colon: "cdrom0:\DRIVERS\PAD.IRX;1" gives
// "PAD.IRX;1", version suffix and case untouched. A path without a separator is returned whole,
// and one that ends in a separator gives an empty name.
std::string moduleNameOf(std::string_view path) {
    size_t cut = path.find_last_of("/\\:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

IopModuleLoadResult IopEmulator::Impl::loadModule(std::string_view guestPath, const void* arguments,
                                                  int32_t argumentLength) {
    std::vector<uint8_t> image;
    if (!readIrxFromPath(*host_, guestPath, image)) {
        host_->log(kIopLogWarning, "[IOP] failed to open IRX '" + std::string(guestPath) + "'");
        return failedModuleLoad();
    }
    return loadIrxElf(guestPath, image, arguments, argumentLength);
}

IopModuleLoadResult IopEmulator::Impl::loadModuleFromBuffer(uint32_t eeAddress, const void* arguments,
                                                            int32_t argumentLength) {
    std::vector<uint8_t> image;
    if (!readIrxFromEe(*host_, eeAddress, image)) return failedModuleLoad();
    // A buffer has no path, so its address is made into one. The text holds no separator, so
    // moduleNameOf later returns it whole and it serves as the module's name too.
    return loadIrxElf("buffer@0x" + hexText(eeAddress), image, arguments, argumentLength);
}

IopModuleLoadResult IopEmulator::Impl::loadIrxElf(std::string_view path, const std::vector<uint8_t>& image,
                                                  const void* arguments, int32_t argumentLength) {
    IrxImageLayout layout = placeIrxImage(image, memory_, arenaCursor_, fixedRanges_);
    // Taken over before the status is looked at, so the cursor the placement answered also stands
    // when the load is refused below.
    arenaCursor_ = layout.arenaCursor;
    switch (layout.status) {
    case kIrxPlaced: break;
    case kIrxNotMipsElf:
        host_->log(kIopLogError, "[IOP] rejected invalid/non-MIPS IRX ELF");
        return failedModuleLoad();
    case kIrxArenaExhausted:
        host_->log(kIopLogError, "[IOP] module arena exhausted");
        return failedModuleLoad();
    case kIrxFixedRangeInUse:
        // The end is summed in 64 bits, so a range that reaches the top of the address space does
        // not wrap to a small number in the message.
        host_->log(kIopLogError, "[IOP] rejected fixed-address IRX '" + std::string(path) + "': 0x" +
                                     hexText(layout.base) + "-0x" + hexText(uint64_t{layout.base} + layout.span) +
                                     " overlaps memory in use");
        return failedModuleLoad();
    default: return failedModuleLoad();
    }
    // Not a reason to refuse the module: it is still started and recorded.
    if (!layout.relocationsOk) host_->log(kIopLogWarning, "[IOP] one or more IRX relocations were unsupported");

    // Taken once the image is placed, so a refused image uses up no id, and before the start
    // function runs, so a load made meanwhile gets a later one.
    int32_t id = nextModuleId_++;
    uint32_t argumentBlock = 0;
    if (arguments != nullptr && argumentLength > 0) {
        uint32_t length = static_cast<uint32_t>(argumentLength);
        // One byte more than the arguments, for the zero written behind them: 5 argument bytes
        // take a block of 6.
        argumentBlock = memory_.allocate(length + 1, 16);
        if (argumentBlock != 0) {
            memory_.writeBlock(argumentBlock, arguments, length);
            memory_.write8(argumentBlock + length, 0);
        }
    }
    int32_t status = static_cast<int32_t>(runGuestCall(layout.entry, static_cast<uint32_t>(argumentLength),
                                                       argumentBlock, 0, 0, layout.gp, kIopModuleStartBudget));
    // The block lives for the start call alone. Freeing it earlier would let the guest code read
    // released memory.
    if (argumentBlock != 0) memory_.free(argumentBlock);

    IrxModuleRecord record{id,          std::string(path), moduleNameOf(path), layout.base,
                           layout.entry, layout.gp,         status == 0 || status == 2};
    // The record is kept whatever the start function returned; its last field tells whether that
    // was 0 or 2.
    irxModules_[id] = std::move(record);
    publishCounters();
    host_->log(kIopLogInfo, "[IOP] loaded IRX id=" + std::to_string(id) + " entry=0x" + hexText(layout.entry) +
                                " base=0x" + hexText(layout.base) + " start=" + std::to_string(status));
    // Success here means that the image was placed and its start function called. The caller has
    // to read the status to learn what that function answered.
    return {true, id, status};
}

}  // namespace kiln::iop::detail
