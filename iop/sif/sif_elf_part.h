// The game's request to load an executable part into EE memory: the PT_LOAD
// segments of a MIPS executable on the host go into RDRAM and the
// scratchpad, and the caller gets the entry point, gp and sp. Guest paths are
// confined to their device's root folder like every guest file path. Game
// thread only; never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_stubs {

inline constexpr uint32_t kElfPartPathMaxLength = 252;

// What a load gives: the entry point and the gp of the register
// information (0 when the file has none).
struct SifElfPartResult {
  uint32_t entry = 0;
  uint32_t gp = 0;
};

// The host path of a guest device path below its root folder, empty when it
// has none (rom0:, an unknown device, a host path of its own, "..").
std::string resolveElfPartHostPath(std::string_view guestPath);

// Loads the PT_LOAD segments; false with the reason in `reason`. Segments
// loaded before a failing one stay loaded; a segment's bounds are checked
// before any byte of it is written.
bool loadElfSegments(const std::string& hostPath, uint8_t* rdram, PS2Runtime* runtime, std::string_view section,
                     SifElfPartResult& result, std::string& reason);

// 0 or -1; the result block (0: none) receives {entry, gp, sp, 0}.
int32_t SifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pathAddress,
                       std::string_view section, uint32_t resultAddress);

// a0 guest path, a1 section name (empty: "all"), a2 result block.
void sifLoadElfPartEntry(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
