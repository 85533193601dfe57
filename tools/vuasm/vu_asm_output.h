#pragma once
// Output forms of an assembled image: the whole 16 KiB micro memory, a C array
// of its used words, and a VIF1 stream of MPG commands that uploads it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vuasm {

// 32-bit VIF words: NOP padding so that each MPG's data starts on a 64-bit
// boundary, then MPG commands of at most 256 pairs each, loading `size` bytes
// of the image to byte address 0 of micro memory.
std::vector<uint32_t> mpgStream(const std::vector<uint8_t>& image, uint32_t size);

// A C definition "const uint32_t name[] = {...};" of the used words in memory
// order, preceded by "#define NAME_SIZE bytes"-style size constant.
std::string cArray(const std::vector<uint8_t>& image, uint32_t size, std::string_view name);

bool isValidCName(std::string_view name);

}  // namespace vuasm
