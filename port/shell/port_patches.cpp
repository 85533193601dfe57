/*
 * Implements the five replacement routines, which read their arguments from the guest registers in
 * ctx and exchange data with guest RAM through checked spans. Handlers that write a block to guest
 * memory check its range before writing and build it in a local array first, then copy it over.
 * Data addresses come from portPatchAddresses(), and the player's settings are asked for on each
 * call, so a menu change takes effect without rebinding. The state kept between calls is the zone
 * counters and two switches cached from the environment.
 */
#include "port_patches.h"

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "guest_pointer.h"
#include "guest_memory_access.h"
#include "handler_registers.h"
#include "port_patch_profile.h"
#include "port_settings.h"

namespace port_patches {
namespace {

// Keeps the low 25 bits, a 32 MB range, so a segment prefix drops out: 0x80100000 becomes offset
// 0x100000.
constexpr uint32_t kRdramMask = 0x1FFFFFF;
constexpr int kRegA1 = 5;
constexpr int kRegSp = 29;
constexpr float kFarDepth = 1024.0f;

struct Vec3 {
  float x, y, z;
};

// Guest data through the checked span: a range that would run past the end
// of RDRAM is refused, never read or written.
uint8_t* span(uint8_t* rdram, uint32_t address, uint32_t length) {
  return guestSpan(rdram, address & kRdramMask, length);
}

// On a refused range out keeps its old value, so callers test the result before using it. The
// memcpy makes the load valid for a guest address of any alignment.
bool loadFloat(uint8_t* rdram, uint32_t address, float& out) {
  const uint8_t* p = span(rdram, address, 4);
  if (!p) return false;
  std::memcpy(&out, p, 4);
  return true;
}

bool loadWord(uint8_t* rdram, uint32_t address, uint32_t& out) {
  const uint8_t* p = span(rdram, address, 4);
  if (!p) return false;
  std::memcpy(&out, p, 4);
  return true;
}

float fpuFloat(const R5900Context* ctx, int reg) { return std::bit_cast<float>(ctx->fpr[reg]); }

// Takes the low 32 bits of the 128-bit register, which is where a guest address sits.
uint32_t gprWord(const R5900Context* ctx, int reg) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(ctx->gpr[reg]));
}

bool variableBeginsWithZero(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '0';
}

// BMQAC_CULLWIDE=0... keeps the culling volume at the game's own width.
bool cullingStaysNarrow() {
  // Read once: changing the variable while the program runs has no effect.
  static const bool narrow = variableBeginsWithZero("BMQAC_CULLWIDE");
  return narrow;
}

bool zoneStatsRequested() {
  // Presence alone counts, so even BMQAC_ZONESTATS=0 turns the statistics on.
  static const bool requested = std::getenv("BMQAC_ZONESTATS") != nullptr;
  return requested;
}

ZoneTestCounts zoneCounts;

// ---- culling volume -------------------------------------------------------

void writeCorner(float* out, float x, float y, float z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// The plane through corners a, b, c with its normal turned away from the
// reference point (0, 0, e).
void buildPlane(const Vec3& a, const Vec3& b, const Vec3& c, float e, float* out) {
  // Two edges that share corner a; their cross product is perpendicular to the plane. Its sign
  // depends on the order of the corners, which is why the side test below is needed.
  const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z};
  const Vec3 v{c.x - a.x, c.y - a.y, c.z - a.z};
  Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  // The grouping of these sums decides how they round, so reordering the terms can change the last
  // bits of the result.
  const float length = sqrtf((n.y * n.y + n.x * n.x) + n.z * n.z);
  n.x = n.x / length;
  n.y = n.y / length;
  n.z = n.z / length;
  // Dot product of the normal with the vector from a to the reference point; a result of zero or
  // more means the normal does not point away, so it is flipped. With a.z = -1, e = -5 and n = (0,
  // 0, 1) it is (-5 + 1) * 1 = -4, and the normal stays.
  const float side = ((0.0f - a.y) * n.y + (0.0f - a.x) * n.x) + (e - a.z) * n.z;
  if (side >= 0.0f) {
    n.x = -n.x;
    n.y = -n.y;
    n.z = -n.z;
  }
  const float record[6] = {a.x, a.y, a.z, n.x, n.y, n.z};
  std::memcpy(out, record, sizeof(record));
}

// ---- projection -----------------------------------------------------------

struct ProjectionInputs {
  float s, ax, ay, cx, cy, zmin, zmax, nearz, farz;
  bool widescreen;
};

// Kept out of line so that no part of the arithmetic can be scheduled
// outside the stretch that runs under round-toward-zero.
[[gnu::noinline]] void computeProjection(const ProjectionInputs& in, float out[16]) {
  float ax = in.ax;
  // 0.75 is 4:3 divided by 16:9. Shrinking only the x scale fits more of the scene in sideways and
  // leaves the vertical view alone.
  if (in.widescreen) ax = ax * 0.75f;
  // After division by depth z the result is cz + az / z, which maps nearz to zmax and farz to
  // zmin. With nearz 1, farz 3, zmin 0 and zmax 10, az is 15 and cz is -5, giving 10 at z = 1 and
  // 0 at z = 3.
  const float az = ((in.farz * in.nearz) * (in.zmax - in.zmin)) / (in.farz - in.nearz);
  const float cz = (in.farz * in.zmin - in.nearz * in.zmax) / (in.farz - in.nearz);
  // For finite inputs the product has the rows (s*ax, 0, 0, 0), (0, s*ay, 0, 0), (cx, cy, cz, 1)
  // and (0, 0, az, 0): the last two rows of left swap those of right.
  const float left[4][4] = {{in.s, 0, 0, 0}, {0, in.s, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}};
  const float right[4][4] = {{ax, 0, 0, 0}, {0, in.ay, 0, 0}, {0, 0, az, 0}, {in.cx, in.cy, cz, 1}};
  // The whole product is evaluated, zero terms included, as the game does:
  // an infinite or NaN input reaches the entries it reaches there.
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      out[row * 4 + col] = ((left[row][0] * right[0][col] + left[row][1] * right[1][col]) +
                            left[row][2] * right[2][col]) +
                           left[row][3] * right[3][col];
    }
  }
}

// Switches the calling thread's SSE rounding mode for the life of the object. The destructor puts
// back the whole saved control word, so the mode cannot leak into later host code; copying is
// barred because a second restore could come at the wrong time.
class TowardZeroRounding {
 public:
  TowardZeroRounding() : saved_(_mm_getcsr()) { _mm_setcsr((saved_ & ~_MM_ROUND_MASK) | _MM_ROUND_TOWARD_ZERO); }
  ~TowardZeroRounding() { _mm_setcsr(saved_); }
  TowardZeroRounding(const TowardZeroRounding&) = delete;
  TowardZeroRounding& operator=(const TowardZeroRounding&) = delete;

 private:
  unsigned int saved_;
};

// ---- look rates -----------------------------------------------------------

void scaleLookRate(uint8_t* rdram, R5900Context* ctx, uint32_t byteIndex) {
  const PortPatchAddresses& at = portPatchAddresses();
  // Only the low byte of the argument selects the record, so the index runs from 0 to 255.
  const uint32_t record = ps2_stubs::argU32(ctx, 0) & 0xFF;
  const uint8_t* p = span(rdram, at.lookRateTable + record * at.lookRateRecordBytes + byteIndex, 1);
  // The byte is signed, since a rate can turn either way; one that cannot be read counts as 0, no
  // movement.
  const int8_t stored = p ? static_cast<int8_t>(*p) : 0;
  int64_t rate = stored;
  const int32_t percent = lookSpeedPercent();
  // At 100 percent the stored byte passes through untouched. At 50 percent a stored -40 becomes
  // -40 * 0.7071 = -28.28, rounded to -28. Above 100 the result may leave the byte range (127 at
  // 200 percent gives 180), so it stays a 64-bit value.
  if (percent != 100) rate = static_cast<int64_t>(std::round(std::sqrt(percent / 100.0) * stored));
  ps2_stubs::setV0Low64(ctx, rate);
}

// ---- zones ----------------------------------------------------------------

constexpr uint32_t kZoneIdSlots = 4;

// The game's own draw-distance test. Whatever cannot be read counts as no
// limit: drawing an object too many is harmless, losing one is not.
bool originalZoneTest(uint8_t* rdram, uint32_t recordAddress) {
  const PortPatchAddresses& at = portPatchAddresses();
  uint32_t table = 0, row = 0;
  if (!loadWord(rdram, at.zoneTablePointer, table) || !loadWord(rdram, at.zoneTableRow, row)) return true;
  // The record is 24 bytes: four 32-bit ids, their count at offset 16 and a float at offset 20.
  const uint8_t* record = span(rdram, recordAddress, 24);
  if (!record) return true;
  uint32_t ids[kZoneIdSlots], count = 0;
  float distance = 0.0f;
  std::memcpy(ids, record, sizeof(ids));
  std::memcpy(&count, record + 16, 4);
  std::memcpy(&distance, record + 20, 4);
  if (table == 0 || row == 0xFFFFFFFFu || count == 0) return true;
  uint32_t stride = 0, rowZero = 0;
  // The table header holds the row stride at offset 0 and the guest address of row zero at offset
  // 8.
  if (!loadWord(rdram, table, stride) || !loadWord(rdram, table + 8, rowZero)) return true;
  if (distance < 0.0f) distance = 0.0f;
  // The record holds four ids; a larger guest count never reads past them.
  const uint32_t tried = std::min(count, kZoneIdSlots);
  // A row holds one limit byte per id, so both the row number and the ids are cut to their low
  // byte before indexing.
  const uint32_t rowStart = rowZero + stride * (row & 0xFF);
  for (uint32_t i = 0; i < tried; ++i) {
    const uint8_t* limit = span(rdram, rowStart + (ids[i] & 0xFF), 1);
    if (!limit) return true;
    // Limits are stored in tenths: a byte of 25 means 2.5. One id whose limit is reached is enough
    // to draw the object; it is hidden only when every id tried has a higher limit.
    if (distance >= static_cast<float>(*limit) / 10.0f) return true;
  }
  return false;
}

}  // namespace

void buildCullFrustum(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const PortPatchAddresses& at = portPatchAddresses();
  float n = 0, k = 0, e = 0;
  // All inputs and outputs are resolved before anything is written, so one refused range leaves
  // the guest's previous volume whole instead of partly updated.
  uint8_t* indexBytes = span(rdram, at.planeCornerIndices, 6 * 3 * 4);
  uint8_t* cornerBytes = span(rdram, at.corners, 8 * 3 * 4);
  uint8_t* sphereBytes = span(rdram, at.sphere, 4 * 4);
  uint8_t* planeBytes = span(rdram, at.planes, 6 * 6 * 4);
  if (!loadFloat(rdram, at.nearDistance, n) || !loadFloat(rdram, at.angleFactor, k) ||
      !loadFloat(rdram, at.referenceDepth, e) || !indexBytes || !cornerBytes || !sphereBytes || !planeBytes) {
    return;
  }
  float h = fpuFloat(ctx, 13);
  // The factor 4/3 is the inverse of the 0.75 in computeProjection; the two must change together,
  // or objects at the sides of the wide picture would be culled while in view.
  if (widescreenEnabled() && !cullingStaysNarrow()) h = h * 1.3333334f;
  // Half the view angle, times the guest's factor k, gives the vertical slope t; th is the
  // horizontal one.
  const float t = tanf((fpuFloat(ctx, 12) * 0.5f) * k);
  const float th = t * h;

  // The corner number is a bit pattern: bit 0 selects positive x, bit 1 negative y and bit 2 the
  // far end. The guest's plane table refers to corners by these numbers, so the order is fixed.
  // The view looks along negative z.
  float corners[8][3];
  writeCorner(corners[0], -th * n, t * n, -n);
  writeCorner(corners[1], th * n, t * n, -n);
  writeCorner(corners[2], -th * n, -t * n, -n);
  writeCorner(corners[3], th * n, -t * n, -n);
  writeCorner(corners[4], -th * kFarDepth, t * kFarDepth, -kFarDepth);
  writeCorner(corners[5], th * kFarDepth, t * kFarDepth, -kFarDepth);
  writeCorner(corners[6], -th * kFarDepth, -t * kFarDepth, -kFarDepth);
  writeCorner(corners[7], th * kFarDepth, -t * kFarDepth, -kFarDepth);
  std::memcpy(cornerBytes, corners, sizeof(corners));

  // The centre sits on the view axis halfway between the near and far ends: with n = 24 it is -(24
  // + 1024) * 0.5 = -524.
  const float cz = -(n + kFarDepth) * 0.5f;
  const float tn = t * n, thn = th * n, dz = -n - cz;
  const float sphere[4] = {0.0f, 0.0f, cz, sqrtf((tn * tn + thn * thn) + dz * dz)};
  std::memcpy(sphereBytes, sphere, sizeof(sphere));

  uint32_t indices[18];
  std::memcpy(indices, indexBytes, sizeof(indices));
  auto corner = [&corners](uint32_t index) {
    // The mask keeps an index read from guest memory inside the eight corners; 9, for instance,
    // selects corner 1.
    const float* c = corners[index & 7];
    return Vec3{c[0], c[1], c[2]};
  };
  for (int plane = 0; plane < 6; ++plane) {
    float record[6];
    buildPlane(corner(indices[plane * 3]), corner(indices[plane * 3 + 1]), corner(indices[plane * 3 + 2]), e,
               record);
    std::memcpy(planeBytes + plane * sizeof(record), record, sizeof(record));
  }
}

void scaleLookRate0(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { scaleLookRate(rdram, ctx, 0); }
void scaleLookRate1(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { scaleLookRate(rdram, ctx, 1); }

void setupProjection(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  uint8_t* matrix = span(rdram, ps2_stubs::argU32(ctx, 0), 64);
  float farz = 0;
  // Eight floats arrive in f12 to f19; the ninth, the far distance, is on the guest stack. If it
  // or the matrix cannot be reached, the matrix stays as it was.
  if (!matrix || !loadFloat(rdram, gprWord(ctx, kRegSp), farz)) return;
  const ProjectionInputs in{fpuFloat(ctx, 12), fpuFloat(ctx, 13), fpuFloat(ctx, 14),
                            fpuFloat(ctx, 15), fpuFloat(ctx, 16), fpuFloat(ctx, 17),
                            fpuFloat(ctx, 18), fpuFloat(ctx, 19), farz,
                            widescreenEnabled()};
  float out[16];
  {
    // The block limits the changed rounding to the computation; the mode is restored before the
    // copy below.
    TowardZeroRounding rounding;
    computeProjection(in, out);
  }
  std::memcpy(matrix, out, sizeof(out));
}

void zoneVisible(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  const bool fullDistance = drawDistanceEnabled();
  const bool counting = zoneStatsRequested();
  // With full draw distance the answer is known, so the original test is skipped unless its
  // statistics are wanted.
  if (fullDistance && !counting) {
    ps2_stubs::setV0Low64(ctx, 1);
    return;
  }
  // When counting, the test runs even at full distance, so hidden tells how many objects the
  // original limit would have dropped although they are drawn.
  const bool visible = originalZoneTest(rdram, gprWord(ctx, kRegA1));
  if (counting) {
    ++zoneCounts.tests;
    if (!visible) ++zoneCounts.hidden;
    if (zoneCounts.tests % 20000 == 0) {
      std::fprintf(stderr, "[zone] %llu tests, %llu hidden by the original limit\n",
                   static_cast<unsigned long long>(zoneCounts.tests),
                   static_cast<unsigned long long>(zoneCounts.hidden));
    }
  }
  ps2_stubs::setV0Low64(ctx, fullDistance || visible ? 1 : 0);
}

ZoneTestCounts zoneTestCounts() { return zoneCounts; }

}  // namespace port_patches
