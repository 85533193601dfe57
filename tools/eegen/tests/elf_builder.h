// A small, valid guest executable built in memory, and the table of ways to
// damage it that the ELF reader must reject.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace eegen::testing {

// Two PT_LOAD segments (code at 0x100000 with a zero-filled tail, data at
// 0x200000) and six sections: null, .text, .data, .symtab, .strtab,
// .shstrtab. Symbols _start (the entry) and main.
std::vector<uint8_t> buildTestElf();

namespace elf_layout {
inline constexpr uint32_t kPhdr0 = 0x34;
inline constexpr uint32_t kPhdr1 = 0x54;
inline constexpr uint32_t kCode = 0x80;
inline constexpr uint32_t kData = 0x90;
inline constexpr uint32_t kStrtab = 0xA0;
inline constexpr uint32_t kSymtab = 0xB0;
inline constexpr uint32_t kShstrtab = 0xE0;
inline constexpr uint32_t kShdrs = 0x108;
inline constexpr uint32_t kShdrSize = 40;
inline constexpr uint32_t kSectionCount = 6;
inline constexpr uint32_t kCodeAddress = 0x100000;
inline constexpr uint32_t kDataAddress = 0x200000;
inline constexpr uint32_t kCodeWords[4] = {0x27BDFFF0, 0x00000000, 0x03E00008, 0x27BD0010};
inline uint32_t section(uint32_t index, uint32_t field) { return kShdrs + index * kShdrSize + field; }
inline uint32_t symbol(uint32_t index, uint32_t field) { return kSymtab + index * 16 + field; }
}  // namespace elf_layout

void put16(std::vector<uint8_t>& image, uint32_t offset, uint16_t value);
void put32(std::vector<uint8_t>& image, uint32_t offset, uint32_t value);

struct MalformedCase {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* message;  // a part of the error message
};

const std::vector<MalformedCase>& malformedCases();

}  // namespace eegen::testing
