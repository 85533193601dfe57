#pragma once
// The VU register file shared by the interpreter, the generated native programs
// and the VU1 capture file. Its layout is fixed byte for byte.

#include <cstddef>
#include <cstdint>

struct Vu1State {
  float vf[32][4];         // x, y, z, w; vf0 reads (0, 0, 0, 1)
  int32_t vi[16];          // 16-bit values stored sign-extended; vi0 reads 0
  float acc[4];
  float Q;
  float P;
  float I;
  uint32_t R;              // bit pattern; sign and exponent always those of 1.0
  uint32_t TPC;            // byte address in micro memory
  uint32_t MAC;
  uint32_t clip;
  uint32_t status;
  uint64_t cycle;
  uint8_t ebitPending;
  uint8_t stopAfterDelay;
  uint8_t dEnable;
  uint8_t tEnable;
  uint8_t dStop;
  uint8_t tStop;
  uint8_t reserved0[2];
  uint32_t TOP;
  uint32_t ITOP;
  uint8_t branchPending;
  uint8_t reserved1[3];
  uint32_t branchTarget;
  uint32_t branchDelay;
  uint32_t reserved2;
};

static_assert(sizeof(Vu1State) == 664, "Vu1State is shared with native programs and capture files");
static_assert(offsetof(Vu1State, vf) == 0);
static_assert(offsetof(Vu1State, vi) == 512);
static_assert(offsetof(Vu1State, acc) == 576);
static_assert(offsetof(Vu1State, Q) == 592);
static_assert(offsetof(Vu1State, P) == 596);
static_assert(offsetof(Vu1State, I) == 600);
static_assert(offsetof(Vu1State, R) == 604);
static_assert(offsetof(Vu1State, TPC) == 608);
static_assert(offsetof(Vu1State, MAC) == 612);
static_assert(offsetof(Vu1State, clip) == 616);
static_assert(offsetof(Vu1State, status) == 620);
static_assert(offsetof(Vu1State, cycle) == 624);
static_assert(offsetof(Vu1State, ebitPending) == 632);
static_assert(offsetof(Vu1State, stopAfterDelay) == 633);
static_assert(offsetof(Vu1State, dEnable) == 634);
static_assert(offsetof(Vu1State, tEnable) == 635);
static_assert(offsetof(Vu1State, dStop) == 636);
static_assert(offsetof(Vu1State, tStop) == 637);
static_assert(offsetof(Vu1State, TOP) == 640);
static_assert(offsetof(Vu1State, ITOP) == 644);
static_assert(offsetof(Vu1State, branchPending) == 648);
static_assert(offsetof(Vu1State, branchTarget) == 652);
static_assert(offsetof(Vu1State, branchDelay) == 656);
static_assert(offsetof(Vu1State, reserved2) == 660);

// XGKICK callback handed to native programs: kick(context, quadword index into
// VU1 data memory) sends one GIF packet chain and returns the quadwords sent.
struct KickSink {
  void* context = nullptr;
  uint32_t (*kick)(void* context, uint32_t qwordAddress) = nullptr;
};

// Status register bits.
inline constexpr uint32_t kStatusZ = 1u << 0;
inline constexpr uint32_t kStatusS = 1u << 1;
inline constexpr uint32_t kStatusU = 1u << 2;
inline constexpr uint32_t kStatusO = 1u << 3;
inline constexpr uint32_t kStatusI = 1u << 4;
inline constexpr uint32_t kStatusD = 1u << 5;
inline constexpr uint32_t kStatusZS = 1u << 6;
inline constexpr uint32_t kStatusSS = 1u << 7;
inline constexpr uint32_t kStatusUS = 1u << 8;
inline constexpr uint32_t kStatusOS = 1u << 9;
inline constexpr uint32_t kStatusIS = 1u << 10;
inline constexpr uint32_t kStatusDS = 1u << 11;
