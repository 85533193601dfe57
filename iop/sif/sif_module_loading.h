// The game's IOP module load requests: by path and from an image in EE
// memory. Each goes to the IOP library through the runtime's IOP facade
// (what is loaded depends on the library's mode); every module the library
// reports as loaded is recorded in the module registry. Game thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_stubs {

inline constexpr uint32_t kModulePathMaxLength = 260;
inline constexpr uint32_t kModuleArgumentsMaxLength = 0x10000;
inline constexpr uint32_t kModuleKeyImageBytes = 2048;

// "iopbuf:fnv64:" and 16 hexadecimal digits of a hash of the image's first
// 2048 bytes (each read at (address + i) & 0x1FFFFFF).
std::string moduleBufferKey(const uint8_t* rdram, uint32_t imageAddress);

// a0 path, a1 argument length, a2 argument block: the module id, -1 on failure.
void SifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// a0 EE address of an IRX image, a1 argument length, a2 argument block.
void SifLoadModuleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
