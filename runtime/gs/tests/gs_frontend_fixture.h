#pragma once
// A GsCore attached to its own local memory and privileged block, with a
// recording backend (drawing into local memory through a software rasterizer
// when asked) whose log starts empty after the attachment.

#include <cstring>
#include <memory>
#include <vector>

#include "gs_core.h"
#include "gs_local_memory.h"
#include "gs_packet_builder.h"
#include "gs_privileged_registers.h"
#include "gs_recording_backend.h"

namespace gs_test {

struct FrontEnd {
  std::shared_ptr<BackendLog> log = std::make_shared<BackendLog>();
  std::vector<uint8_t> vram = std::vector<uint8_t>(kGsLocalMemorySize, 0);
  GsPrivilegedRegisters privileged;
  GsCore gs;

  explicit FrontEnd(bool drawInto = false, const GsFrontEndSettings& settings = GsFrontEndSettings{})
      : gs(std::make_unique<RecordingBackend>(log, drawInto), settings) {
    gs.attachLocalMemory(vram.data(), uint32_t(vram.size()), &privileged);
    log->clear();
  }

  void send(const GifPacket& p) { gs.processGifPacket(p.data(), p.size()); }
  // A+D writes in one packet.
  void write(std::initializer_list<std::pair<uint8_t, uint64_t>> writes) {
    GifPacket p;
    p.tag(uint32_t(writes.size()), kGifPacked, {kGifPackedAD});
    for (const auto& [reg, value] : writes) p.ad(reg, value);
    send(p);
  }
  uint64_t word(GsPrivilegedRegisters::Word w) const { return privileged.words[w]; }
  std::vector<BackendCall> draws() { return log->of(BackendCall::kDraw); }
};

}  // namespace gs_test
