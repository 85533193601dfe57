// Where the port patches sit in the executable: the entry addresses of the
// game routines they replace and the guest data those routines use. The
// handlers take every address from here, and here every address comes from
// the profile the program carries (game_profile.h): the supported game's in
// the game's build, a test guest's own in its tests.
#pragma once

#include <cstdint>
#include <span>

#include "ps2_recompiled.h"

struct PortPatchAddresses {
  // Camera values the culling-volume builder reads.
  uint32_t nearDistance = 0;    // f32 n
  uint32_t angleFactor = 0;     // f32 k
  uint32_t referenceDepth = 0;  // f32 E: the point (0, 0, E) lies inside the volume
  uint32_t planeCornerIndices = 0;  // 6 planes x 3 u32 corner numbers
  // What it writes.
  uint32_t corners = 0;  // 8 x (x, y, z) f32
  uint32_t sphere = 0;   // centre x, y, z and radius, f32
  uint32_t planes = 0;   // 6 x (point x, y, z, unit normal x, y, z) f32
  // Look-around rates: two signed bytes at the start of each record.
  uint32_t lookRateTable = 0;
  uint32_t lookRateRecordBytes = 0;
  // Draw-distance limits by zone.
  uint32_t zoneTablePointer = 0;  // u32 address of the table, 0 when none
  uint32_t zoneTableRow = 0;      // u32 current row, 0xFFFFFFFF when no limit applies
};

// One replaced routine: its guest entry, the handler's name and the handler.
struct PortPatchBinding {
  uint32_t guestEntry = 0;
  const char* handlerName = "";
  RecompiledFunction handler = nullptr;
};

// The carried profile's values, read at the first call.
const PortPatchAddresses& portPatchAddresses();
std::span<const PortPatchBinding> portPatchBindings();
