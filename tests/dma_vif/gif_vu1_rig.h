// What the end-to-end runs of VIF1 chains put behind a memory: a GIF queue
// that keeps every packet it is handed, with its path, and VU1 running the
// memory's micro and data memory, kicking PATH1 packets into that queue.
#pragma once

#include <cstdint>
#include <vector>

#include "dma_vif_fixture.h"
#include "gif_queue.h"
#include "ps2_memory.h"
#include "vu_unit.h"

namespace dma_vif_test {

struct SeenPacket {
  int path;
  Bytes bytes;
};

class GifVu1Rig {
 public:
  explicit GifVu1Rig(PS2Memory& mem) : queue_(copyingSettings()) {
    queue_.setDumpHook([this](int path, const uint8_t* d, uint32_t n) { seen.push_back({path, Bytes(d, d + n)}); });
    queue_.setSubmitCallback([](const uint8_t*, uint32_t) {});
    mem.gifQueue = &queue_;
    vu1.reset(1);
    link_.memory = &mem;
    link_.microMemory = mem.vu1Code();
    link_.codeVersion = &mem.vu1CodeChanges;
    link_.submitPath1 = [&mem](const uint8_t* d, uint32_t n) { mem.submitGifPacket(1, d, n, true, false); };
    mem.vu1RunCallback = [this, &mem](uint32_t pc, uint32_t top, uint32_t itop) {
      vu1.startProgram(mem.vu1Code(), 0x4000, mem.vu1Data(), 0x4000, &link_, pc, top, itop, 0x10000);
    };
  }
  GifVu1Rig(const GifVu1Rig&) = delete;
  GifVu1Rig& operator=(const GifVu1Rig&) = delete;

  std::vector<SeenPacket> seen;
  VuUnit vu1;

 private:
  static GifQueueSettings copyingSettings() {
    GifQueueSettings settings;
    settings.inPlace = false;
    return settings;
  }

  GifQueue queue_;
  VuHostLink link_;
};

}  // namespace dma_vif_test
