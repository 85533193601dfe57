/*
 * Holds the OSD settings in two words behind one mutex and copies them to and from guest memory.
 * The syscall functions at the end pass guest arguments to the shared state and store its 0 or -1
 * as the result. The plain calls transfer the configuration word, the others up to four bytes of
 * the packed extended word. Both setters carry version and language across, so the two words agree
 * on them.
 */
#include "ee_osd_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ee_guest_blocks.h"
#include "ee_syscall_abi.h"

namespace {

constexpr uint32_t kVersionMask = 0x7u << 13;
constexpr uint32_t kLanguageMask = 0x1Fu << 16;

uint32_t versionOf(uint32_t word) { return (word >> 13) & 7u; }

int32_t fail(const char* call, uint32_t address) {
  std::fprintf(stderr, "PS2 %s error: Invalid parameter address: 0x%x\n", call, address);
  return -1;
}

uint8_t* byteAt(uint8_t* rdram, uint8_t* scratchpad, uint32_t address) {
  return resolveKernelRange(rdram, scratchpad, address, 1);
}

}  // namespace

int32_t hostTimeZoneMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  std::tm utc{};
  if (localtime_r(&now, &local) == nullptr || gmtime_r(&now, &utc) == nullptr) return 0;
  // Both broken-down times read back as if they were UTC: their distance is
  // the local offset, daylight saving included.
  const std::time_t localAsUtc = timegm(&local);
  const std::time_t utcAsUtc = timegm(&utc);
  if (localAsUtc == static_cast<std::time_t>(-1) || utcAsUtc == static_cast<std::time_t>(-1)) return 0;
  // Whole minutes, so a host at UTC+5:30 gives 330 and one at UTC-1 gives -60.
  const long long minutes = static_cast<long long>(localAsUtc - utcAsUtc) / 60;
  return static_cast<int32_t>(std::clamp<long long>(minutes, -1024, 1023));
}

// For example 0xA006 has version 5 and screen type 3: the first step gives 0x2006, the second
// 0x2000.
uint32_t normalizeOsdParam(uint32_t word) {
  if (versionOf(word) > 2) word = (word & ~kVersionMask) | (1u << 13);
  if (((word >> 1) & 3u) == 3u) word &= ~(3u << 1);
  return word;
}

// Language and version come from the configuration word alone; the extended word adds only bits
// 0..7 and 12..15. The defaults 0x12011 and 0x1010000 pack to 0x1010000 again.
uint32_t packOsdParam(uint32_t configWord, uint32_t extendedWord) {
  const uint32_t language = (configWord >> 16) & 0x1Fu;
  uint32_t version = versionOf(configWord);
  if (version > 2) version = 1;
  uint32_t high = extendedWord & 0xF000u;
  if (((extendedWord >> 14) & 3u) == 3u) high &= ~0xC000u;
  return (language << 24) | (version << 16) | high | (extendedWord & 0xFFu);
}

OsdConfigState& OsdConfigState::instance() {
  static OsdConfigState state;
  return state;
}

void OsdConfigState::cacheOsdClock() {
  if (cached_) return;
  const uint32_t minutes = static_cast<uint32_t>(hostTimeZoneMinutes());
  // The shift keeps the low 11 bits of the offset in bits 21..31, so a negative one stays in two's
  // complement: -60 gives 0xF8812011.
  config_ = (minutes << 21) | kDefaultLowBits;
  extended_ = kDefaultExtended;
  cached_ = true;
}

int32_t OsdConfigState::get(uint8_t* rdram, uint8_t* scratchpad, uint32_t destination) {
  std::lock_guard<std::mutex> lock(mutex_);
  cacheOsdClock();
  uint8_t* p = resolveKernelRange(rdram, scratchpad, destination, 4);
  if (p == nullptr) return fail("GetOsdConfigParam", destination);
  std::memcpy(p, &config_, 4);
  return 0;
}

int32_t OsdConfigState::set(uint8_t* rdram, uint8_t* scratchpad, uint32_t source) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint8_t* p = resolveKernelRange(rdram, scratchpad, source, 4);
  // Fails before either word changes.
  if (p == nullptr) return fail("SetOsdConfigParam", source);
  uint32_t word;
  std::memcpy(&word, p, 4);
  config_ = normalizeOsdParam(word);
  extended_ = packOsdParam(config_, extended_);
  // Keeps a later call from replacing the guest's word with the defaults.
  cached_ = true;
  return 0;
}

int32_t OsdConfigState::get2(uint8_t* rdram, uint8_t* scratchpad, uint32_t destination, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  cacheOsdClock();
  const uint32_t packed = packOsdParam(config_, extended_);
  // A size above 4 counts as 4; size 0 writes nothing and succeeds.
  const uint32_t n = std::min<uint32_t>(size, 4);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* p = byteAt(rdram, scratchpad, destination + i);
    // Each byte is resolved separately, so bytes before a failing address have already been
    // written.
    if (p == nullptr) return fail("GetOsdConfigParam2", destination + i);
    *p = static_cast<uint8_t>(packed >> (8 * i));
  }
  return 0;
}

int32_t OsdConfigState::set2(uint8_t* rdram, uint8_t* scratchpad, uint32_t source, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  cacheOsdClock();
  const uint32_t n = std::min<uint32_t>(size, 4);
  if (n == 0) return 0;
  const uint32_t packed = packOsdParam(config_, extended_);
  uint8_t b[4];
  // Starts from the current bytes, so a write shorter than four keeps the rest.
  for (uint32_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(packed >> (8 * i));
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = byteAt(rdram, scratchpad, source + i);
    // The guest's bytes are still only in b, so a failure stores none of them.
    if (p == nullptr) return fail("SetOsdConfigParam2", source + i);
    b[i] = *p;
  }
  uint32_t screen = b[1] >> 6;
  if (screen == 3) screen = 0;
  // Rebuilds the word field by field; bits 0..3 of the second byte are dropped. A second byte of
  // 0xF0 has screen type 3, which becomes 0, and contributes 0x3000.
  const uint32_t version = b[2] > 2 ? 1u : b[2];
  extended_ = b[0] | (((b[1] >> 4) & 1u) << 12) | (((b[1] >> 5) & 1u) << 13) | (screen << 14) | (version << 16) |
              (uint32_t(b[3]) << 24);
  uint32_t config = config_;
  // The configuration word takes a field only if the guest supplied its byte: version from the
  // third, language from the fourth.
  if (n >= 3) config = (config & ~kVersionMask) | (((extended_ >> 16) & 7u) << 13);
  if (n == 4) config = (config & ~kLanguageMask) | ((b[3] & 0x1Fu) << 16);
  config_ = normalizeOsdParam(config);
  cached_ = true;
  return 0;
}

// Does not build the defaults, so it reads 0 until another call has set the words.
uint32_t OsdConfigState::configWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

uint32_t OsdConfigState::extendedWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return extended_;
}

bool OsdConfigState::cached() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached_;
}

namespace ps2_syscalls {

using namespace ee_syscall_abi;

void GetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setResult(ctx, OsdConfigState::instance().get(rdram, scratchpadOf(runtime), arg(ctx, 0)));
}
void SetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setResult(ctx, OsdConfigState::instance().set(rdram, scratchpadOf(runtime), arg(ctx, 0)));
}
void GetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setResult(ctx, OsdConfigState::instance().get2(rdram, scratchpadOf(runtime), arg(ctx, 0), arg(ctx, 1)));
}
void SetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  setResult(ctx, OsdConfigState::instance().set2(rdram, scratchpadOf(runtime), arg(ctx, 0), arg(ctx, 1)));
}

}  // namespace ps2_syscalls
