// The VIF command streams: what VIF0 and VIF1 do with the bytes that DMA or
// a FIFO store hands them. VIF1 runs the full command set (UNPACK into VU1
// data memory, MPG, MSCAL/MSCALF/MSCNT into VU1, DIRECT/DIRECTHL to the GIF);
// VIF0 runs the reduced set and stops at anything else.
//
// A stream call runs on the calling thread and is not safe against another
// call for the same VIF: the VIF1 worker keeps VIF1 to one thread at a time.
// The register files, the pending GIF image and a command cut at the end of
// a range (carried to the next range of the same VIF) live in PS2Memory.
#pragma once

#include <atomic>
#include <cstdint>

class PS2Memory;

// Counters of the VIF1 stream, read by the periodic diagnostics.
struct Vif1Stats {
  std::atomic<uint64_t> cmds{0};
  std::atomic<uint64_t> mscal{0};
  std::atomic<uint64_t> mpg{0};
  std::atomic<uint64_t> direct{0};
  std::atomic<uint64_t> unpack{0};
  std::atomic<uint32_t> mscalPcs[2048]{};  // MSCAL/MSCALF starts by micro-memory doubleword
};
Vif1Stats& vif1Stats();

// The stream's switches, read once from the environment on first use.
struct VifStreamSettings {
  bool fastUnpack = true;       // BMQAC_VIF_FAST not starting with "0"
  uint32_t logCount = 0;        // BMQAC_VIFLOG n[,s]
  double logDelaySeconds = 0;
  uint64_t gifLogCount = 0;     // BMQAC_GIFLOG
  uint64_t gifLogEvery = 0;     // BMQAC_GIFEVERY
  static const VifStreamSettings& fromEnvironment();
};

void processVif1Stream(PS2Memory& memory, const uint8_t* data, uint32_t bytes);
void processVif0Stream(PS2Memory& memory, const uint8_t* data, uint32_t bytes);

// Qwords of a GIF IMAGE packet that lie beyond the end of the range: the
// rest of an image that a later DIRECT (or the next range) continues.
uint32_t gifImageOverrun(const uint8_t* data, uint32_t bytes);

// The bytes a command occupies in the stream, from its first word and the
// VIF's CYCLE (for UNPACK).
uint32_t vifCommandLength(uint32_t word, uint32_t cycle);

// Reports (a few times per process) a command of VIF `vif` (0 or 1) that was
// cut at the end of a transfer and waits for the next one.
void reportCarriedVifCommand(const PS2Memory& memory, int vif);
