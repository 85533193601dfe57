/*
 * Looks through kicked GIF packets for a vertex drawn at (0,0) and prints the first few finds.
 * vu1ZeroKickNoteRun has to run earlier on the same thread, because the check takes the program id
 * and start pc from that thread's record. The report count is shared between threads.
 */
#include "vu1_zero_kick.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "vu1_image_saver.h"
#include "vu_interpreter.h"
#include "vu_unit.h"

namespace {

constexpr int kReportLimit = 6;

struct ZeroKickRun {
  uint32_t startPc = 0;
  uint64_t programId = 0;
  const void* memory = nullptr;
  uint64_t version = 0;
  bool known = false;
};

thread_local ZeroKickRun currentRun;
std::atomic<int> reportsPrinted{0};

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

void vu1ZeroKickNoteRun(const uint8_t* code, uint32_t codeSize, const VuHostLink* link, uint32_t startPc) {
  ZeroKickRun& run = currentRun;
  run.startPc = startPc;
  const bool versioned = link != nullptr && link->codeVersion != nullptr && code == link->microMemory;
  const uint64_t version = versioned ? link->codeVersion->load(std::memory_order_acquire) : 0;
  // Hashing all of micro memory is the slow step, so the same memory at the same version keeps its
  // id. Without a version counter nothing proves the code unchanged, and each run hashes again.
  if (versioned && run.known && run.memory == link->memory && run.version == version) return;
  run.programId = code != nullptr ? vu1ImageHash(code, codeSize) : 0;
  run.memory = versioned ? link->memory : nullptr;
  run.version = version;
  run.known = versioned;
}

bool vu1PacketDrawsZeroVertex(const uint8_t* packet, uint32_t length) {
  uint32_t pos = 0;
  while (uint64_t{pos} + 16 <= length) {
    const uint64_t tagLow = load64(packet + pos);
    const uint64_t regs = load64(packet + pos + 8);
    const uint32_t flg = (tagLow >> 58) & 3;
    const uint32_t dataBytes = gifTagDataBytes(tagLow);
    const bool eop = (tagLow >> 15) & 1;
    pos += 16;
    if (flg == 0) {
      const uint32_t nloop = tagLow & 0x7FFF;
      uint32_t nreg = (tagLow >> 60) & 15;
      if (nreg == 0) nreg = 16;
      for (uint32_t k = 0; k < nloop * nreg; ++k) {
        // Data cut short ends the search as "no vertex found".
        if (uint64_t{pos} + 16 * (k + 1) > length) return false;
        const uint8_t* q = packet + pos + 16 * k;
        // Descriptors are 4 bits wide and repeat after nreg quadwords: with nreg 3, k = 4 uses
        // bits 4 to 7.
        const uint32_t descriptor = (regs >> (4 * (k % nreg))) & 15;
        if (descriptor != 4 && descriptor != 5) continue;
        const uint64_t low = load64(q), high = load64(q + 8);
        const bool xZero = (low & 0xFFFF) == 0;
        const bool yZero = ((low >> 32) & 0xFFFF) == 0;
        const bool adc = (high >> 47) & 1;
        if (xZero && yZero && !adc) return true;
      }
    }
    pos += dataBytes;
    if (eop) break;
  }
  return false;
}

void vu1ZeroKickCheck(const uint8_t* packet, uint32_t length, uint32_t qwordAddress) {
  if (length < 16 || reportsPrinted.load(std::memory_order_relaxed) >= kReportLimit) return;
  if (!vu1PacketDrawsZeroVertex(packet, length)) return;
  // The load above is only a quick filter. Two threads that both saw 5 get 5 and 6 here, so only
  // one prints.
  if (reportsPrinted.fetch_add(1, std::memory_order_relaxed) >= kReportLimit) return;
  const ZeroKickRun& run = currentRun;
  std::fprintf(stderr, "[zerokick] program %016llx start pc %#x kick qw %#x: drawing vertex at (0,0)\n",
               static_cast<unsigned long long>(run.programId), run.startPc, qwordAddress);
}
