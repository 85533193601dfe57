// Native replacements of five game routines: a culling volume and projection
// widened for 16:9 (hor+), a draw-distance test that can keep every zone in
// view, and look-around rates scaled by the player's look speed. Each is bound
// at the routine's guest entry and follows the native handler form; the
// arithmetic is the game's own except where the settings ask for the change.
#pragma once

#include <cstdint>

#include "ps2_recompiled.h"

namespace port_patches {

// Reads f12 (view angle) and f13 (horizontal-to-vertical factor); writes the
// eight corners, the bounding sphere and the six planes of the culling volume.
void buildCullFrustum(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// v0 (low 64 bits) = the look rate byte 0 / byte 1 of record (a0 & 0xFF),
// scaled by the square root of the look speed.
void scaleLookRate0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void scaleLookRate1(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Writes the 4x4 projection matrix at a0 from f12..f19 and the float at sp,
// computed under round-toward-zero.
void setupProjection(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// v0 (low 64 bits) = 1 when the object whose zone record is at a1 is drawn.
void zoneVisible(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The zone-test counts kept while BMQAC_ZONESTATS is set (game thread only).
struct ZoneTestCounts {
  uint64_t tests = 0;
  uint64_t hidden = 0;
};
ZoneTestCounts zoneTestCounts();

}  // namespace port_patches
