// The console's OSD configuration as the kernel keeps it: a configuration
// word (display bits, a version 0..2, a language number and the time-zone
// offset in minutes) and an extended word, with defaults taken once from the
// host's clock and time zone, and the four syscalls that read and write them.
#pragma once

#include <cstdint>
#include <mutex>

#include "ps2_recompiled.h"

class PS2Runtime;

// (host local time - UTC) in whole minutes, clamped to -1024..1023 (the
// field's 11 signed bits); 0 when a conversion fails.
int32_t hostTimeZoneMinutes();

// A version above 2 becomes 1 and a screen type of 3 becomes 0; every
// other bit stays.
uint32_t normalizeOsdParam(uint32_t word);
// The extended word as the guest reads it, from the two stored words.
uint32_t packOsdParam(uint32_t configWord, uint32_t extendedWord);

class OsdConfigState {
 public:
  static constexpr uint32_t kDefaultLowBits = 0x12011;
  static constexpr uint32_t kDefaultExtended = 0x1010000;

  // The process's state, which the syscalls use.
  static OsdConfigState& instance();

  // The four syscalls' work: 0, or -1 after the error line for an address
  // that neither RDRAM nor the scratchpad backs.
  int32_t get(uint8_t* rdram, uint8_t* scratchpad, uint32_t destination);
  int32_t set(uint8_t* rdram, uint8_t* scratchpad, uint32_t source);
  int32_t get2(uint8_t* rdram, uint8_t* scratchpad, uint32_t destination, uint32_t size);
  int32_t set2(uint8_t* rdram, uint8_t* scratchpad, uint32_t source, uint32_t size);

  uint32_t configWord();
  uint32_t extendedWord();
  bool cached();

 private:
  // Builds the default words from the host clock unless they are set; the
  // caller holds mutex_.
  void cacheOsdClock();

  std::mutex mutex_;
  uint32_t config_ = 0;
  uint32_t extended_ = 0;
  bool cached_ = false;
};

namespace ps2_syscalls {

void GetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_syscalls
