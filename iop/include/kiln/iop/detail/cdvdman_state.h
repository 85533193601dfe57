// The cdvdman library: sector reads and file searches on the disc, with
// completion reported the way cdvdman does it, through its event flag and an
// optional callback the emulator runs as a deferred guest call.
//
// The disc is the configured image file when it opens (reads and searches
// both use it; a short read fails), and otherwise the virtual disc built from
// the host's CD root folder. The drive is always ready, never busy.
//
// Completions: a read or seek with a callback set records {callback, gp,
// reason}; the first one since the last delivery is taken by the import
// dispatch (takePendingCompletion), which schedules one delivery, and every
// later one before that delivery only updates the record, so one callback
// serves any number of completions. The delivery takes the record as it is
// then (deliverCompletion).
// Runs on the thread that runs the emulator; no locks of its own.
#pragma once

#include <cstdint>
#include <optional>

#include "kiln/iop/detail/iop_cpu_context.h"
#include "kiln/iop/detail/virtual_disc_image.h"
#include "kiln/iop/iop_host.h"

namespace kiln::iop::detail {

class IopMemory;
class IopThreadManager;

inline constexpr uint32_t kCdReadError = 0x30;
inline constexpr uint32_t kCdMaximumReadSectors = 1024;
inline constexpr uint32_t kCdEventFlagBits = 0x29;
inline constexpr uint32_t kCdReasonRead = 1;
inline constexpr uint32_t kCdReasonSeek = 4;

struct CdvdCompletion {
    uint32_t function = 0;
    uint32_t gp = 0;
    uint32_t reason = 0;
    bool pending = false;
};

class CdvdmanState {
public:
    CdvdmanState(IopHost& host, IopMemory& memory, IopThreadManager& threads)
        : host_(host), memory_(memory), threads_(threads), disc_(host) {}
    ~CdvdmanState() { closeImage(); }
    CdvdmanState(const CdvdmanState&) = delete;
    CdvdmanState& operator=(const CdvdmanState&) = delete;

    void reset();
    bool cdvdmanHle(uint32_t function, IopCpuContext& context);

    // The completion waiting for a delivery to be scheduled, clearing it.
    CdvdCompletion takePendingCompletion();
    // At the delivery: the record as it stands, none when it was dropped
    // (sceCdInit) since it was scheduled.
    std::optional<CdvdCompletion> deliverCompletion();

    VirtualDiscImage& disc() { return disc_; }
    uint32_t lastError() const { return lastError_; }
    int32_t eventFlag() const { return eventFlag_; }

private:
    // The image file's handle when an image is configured and opens; 0 otherwise.
    uint64_t image();
    void closeImage();
    bool readSectors(uint32_t sector, uint32_t count, uint32_t buffer);
    uint32_t searchFile(uint32_t record, uint32_t nameAddress);
    void complete(uint32_t reason);
    uint32_t sc(int32_t code, uint32_t parameter);

    IopHost& host_;
    IopMemory& memory_;
    IopThreadManager& threads_;
    uint32_t callback_ = 0;
    uint32_t callbackGp_ = 0;
    CdvdCompletion pendingCompletion_;
    bool deliveryScheduled_ = false;
    uint32_t lastError_ = 0;
    uint32_t scMode_ = 0;
    uint32_t storedParameter_ = 0;
    int32_t eventFlag_ = 0;
    uint64_t imageFile_ = 0;
    bool imageChecked_ = false;
    VirtualDiscImage disc_;
};

}  // namespace kiln::iop::detail
