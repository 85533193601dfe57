/*
 * Emulates the IOP's CD/DVD library on top of either a disc image opened through the host or a
 * virtual disc built by disc_. cdvdmanHle() picks the operation by function number, takes
 * arguments from the guest registers and leaves the result in v0. A read or seek finishes at once,
 * but its callback does not run here: complete() records it, takePendingCompletion() hands it out
 * for scheduling, and deliverCompletion() yields it when the scheduled time comes. These steps
 * share pendingCompletion_ and deliveryScheduled_, which keep one delivery outstanding at a time.
 * lastError_ carries the outcome to the later error query.
 */
#include "kiln/iop/detail/cdvdman_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kiln/iop/detail/disc_image_lookup.h"
#include "kiln/iop/detail/iop_memory.h"
#include "kiln/iop/detail/iop_thread_manager.h"

namespace kiln::iop::detail {
namespace {

constexpr uint32_t kInitKeepCallback = 5;
constexpr uint32_t kDiskTypePs2Dvd = 0x14;
constexpr uint32_t kDiskReady = 2;
constexpr uint32_t kStatusPaused = 10;
constexpr size_t kSearchNameLimit = 1024;
constexpr uint32_t kSearchRecordBytes = 32;
constexpr uint32_t kEventFlagAttribute = 2;

}  // namespace

void CdvdmanState::reset() {
    disc_.reset();
    closeImage();
    callback_ = 0;
    callbackGp_ = 0;
    pendingCompletion_ = {};
    deliveryScheduled_ = false;
    lastError_ = 0;
    scMode_ = 0;
    storedParameter_ = 0;
    eventFlag_ = 0;
}

void CdvdmanState::closeImage() {
    if (imageFile_ != 0) host_.closeFile(imageFile_);
    imageFile_ = 0;
    imageChecked_ = false;
}

// Opens the image on first use and remembers the outcome, even when there is no path or the handle
// is 0, so a missing image is not looked up again for each read. Zero sends the callers to the
// virtual disc.
uint64_t CdvdmanState::image() {
    if (!imageChecked_) {
        imageChecked_ = true;
        std::string path = host_.hostPath(kHostPathCdImage);
        if (!path.empty()) imageFile_ = host_.openFile(path);
    }
    return imageFile_;
}

CdvdCompletion CdvdmanState::takePendingCompletion() {
    CdvdCompletion taken = pendingCompletion_;
    if (taken.pending) deliveryScheduled_ = true;
    pendingCompletion_.pending = false;
    return taken;
}

std::optional<CdvdCompletion> CdvdmanState::deliverCompletion() {
    if (!deliveryScheduled_) return std::nullopt;
    deliveryScheduled_ = false;
    return pendingCompletion_;
}

// With no callback set, the event flag bits are the whole notice. While a delivery is pending or
// scheduled, a new completion replaces its function, gp and reason and adds no second one: a seek
// right after a read gives one callback, with the seek's reason.
void CdvdmanState::complete(uint32_t reason) {
    if (eventFlag_ != 0) threads_.setEventFlagBits(eventFlag_, kCdEventFlagBits);
    if (callback_ == 0) return;
    pendingCompletion_.function = callback_;
    pendingCompletion_.gp = callbackGp_;
    pendingCompletion_.reason = reason;
    if (!pendingCompletion_.pending && !deliveryScheduled_) pendingCompletion_.pending = true;
}

bool CdvdmanState::readSectors(uint32_t sector, uint32_t count, uint32_t buffer) {
    if (count == 0) {
        lastError_ = 0;
        return true;
    }
    size_t bytes = size_t{count} * kDiscSectorSize;
    if (count > kCdMaximumReadSectors || !memory_.isTouched(buffer, bytes)) {
        lastError_ = kCdReadError;
        return false;
    }
    // Sectors are gathered here first, so a read that fails halfway leaves the guest buffer
    // untouched.
    std::vector<uint8_t> data(bytes);
    bool read = false;
    if (uint64_t handle = image(); handle != 0) {
        // The image is the disc: a read it cannot serve whole is an error.
        size_t got = 0;
        read = host_.readFile(handle, uint64_t{sector} * kDiscSectorSize, data.data(), bytes, &got) && got == bytes;
    } else if (disc_.buildVirtualDisc()) {
        read = true;
        for (uint32_t i = 0; i < count && read; ++i) {
            read = disc_.readVirtualSector(sector + i, &data[size_t{i} * kDiscSectorSize]);
        }
    }
    read = read && memory_.writeBlock(buffer, data.data(), bytes);
    lastError_ = read ? 0 : kCdReadError;
    return read;
}

// Builds the 32-byte guest record: extent at 0, size at 4, up to 16 name bytes at 8 and the
// directory mark at 24, the rest zero. Returns 1 when it was written, else 0; lastError_ does not
// change.
uint32_t CdvdmanState::searchFile(uint32_t record, uint32_t nameAddress) {
    if (record == 0 || nameAddress == 0) return 0;
    std::string name = memory_.readString(nameAddress, kSearchNameLimit);
    uint32_t extent = 0;
    uint32_t size = 0;
    bool isDirectory = false;
    std::string identifier;
    if (uint64_t handle = image(); handle != 0) {
        std::optional<DiscImageEntry> found = findDiscImageEntry(host_, handle, name);
        if (!found) return 0;
        extent = found->extent;
        size = found->size;
        isDirectory = found->isDirectory;
        identifier = found->identifier;
    } else {
        const VirtualDiscEntry* found = disc_.findDiscEntry(name);
        if (found == nullptr) return 0;
        extent = found->extent;
        size = found->size;
        isDirectory = found->isDirectory;
        identifier = found->isoName;
    }
    uint8_t bytes[kSearchRecordBytes] = {};
    std::memcpy(bytes, &extent, 4);
    std::memcpy(bytes + 4, &size, 4);
    std::string shown = normalizeIsoName(identifier);
    std::memcpy(bytes + 8, shown.data(), std::min<size_t>(shown.size(), 16));
    bytes[24] = isDirectory ? 2 : 0;
    return memory_.writeBlock(record, bytes, sizeof bytes) ? 1 : 0;
}

uint32_t CdvdmanState::sc(int32_t code, uint32_t parameter) {
    switch (code) {
    case -1:
    case 0:
    case 1:
    case 2:
        if (parameter != 0) memory_.write32(parameter, lastError_ & 0xFF);
        // Code -1 shares this branch as a query: it reports the last error and the mode but leaves
        // the mode alone.
        if (code >= 0) scMode_ = static_cast<uint32_t>(code);
        return scMode_;
    case -2:
        lastError_ = parameter != 0 ? memory_.read8(parameter) : 0;
        return lastError_;
    case -9: return 550;
    case -11:
        if (eventFlag_ == 0) eventFlag_ = threads_.createEventFlag(kEventFlagAttribute, 0, kCdEventFlagBits);
        return static_cast<uint32_t>(eventFlag_);
    case -15: return 15000;
    case -17: return 5000;
    case -18:
        storedParameter_ = parameter != 0 ? memory_.read32(parameter) : 0;
        return 0;
    case -23: return parameter != 0 ? memory_.read32(parameter) : 0;
    default: return 0;
    }
}

bool CdvdmanState::cdvdmanHle(uint32_t function, IopCpuContext& context) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    uint32_t a2 = context.gpr[kRegA2];
    uint32_t& v0 = context.gpr[kRegV0];
    switch (function) {
    case 4:  // sceCdInit(mode)
        // Any mode but 5 drops the callback and an undelivered completion, so a delivery already
        // scheduled finds deliveryScheduled_ false and yields nothing.
        if (a0 != kInitKeepCallback) {
            callback_ = 0;
            callbackGp_ = 0;
            pendingCompletion_ = {};
            deliveryScheduled_ = false;
        }
        lastError_ = 0;
        v0 = 1;
        return true;
    case 5: v0 = 1; return true;
    case 6:  // sceCdRead(sector, count, buffer, mode)
        // A failed read returns 0 without calling complete(), so neither the event flag nor the
        // callback fires. A read of zero sectors succeeds and does complete.
        if (!readSectors(a0, a1, a2)) {
            v0 = 0;
            return true;
        }
        complete(kCdReasonRead);
        v0 = 1;
        return true;
    case 7:  // sceCdSeek(sector)
        lastError_ = 0;
        complete(kCdReasonSeek);
        v0 = 1;
        return true;
    case 8: v0 = lastError_; return true;
    case 10: v0 = searchFile(a0, a1); return true;
    case 11: v0 = 0; return true;
    case 12: v0 = kDiskTypePs2Dvd; return true;
    case 13: v0 = kDiskReady; return true;
    case 28: v0 = kStatusPaused; return true;
    case 37:  // sceCdCallback(function)
        v0 = callback_;
        callback_ = a0;
        // The caller's gp is kept with the function, since the callback later runs in a fresh
        // context and needs its module's global pointer.
        callbackGp_ = context.gpr[kRegGp];
        return true;
    case 50: v0 = sc(static_cast<int32_t>(a0), a1); return true;
    case 75: v0 = 1; return true;
    default: return false;
    }
}

}  // namespace kiln::iop::detail
