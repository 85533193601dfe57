// The generator's optional config file: what the executable itself does not
// say. One setting per line, '#' starts a comment:
//
//   code START END             guest code lies in [START, END) (repeatable;
//                              replaces the ranges taken from the file)
//   function GUEST             a function starts at GUEST (symbol or address)
//   every-word GUEST           the function at GUEST can be entered at every
//                              instruction word and is registered at each
//   jump-table JR TABLE COUNT  the register jump at JR goes through COUNT
//                              words at TABLE
//   table BASE END             the guest-PC table spans [BASE, END) instead of
//                              the registered addresses' own bounds
//   huge-function N            functions of N or more instructions go to
//                              units of their own, compiled without
//                              optimisation
//   direct-jump-depth N        J to another function is a direct host call
//                              while fewer than N such calls are nested
//   mmi-cases GUEST COUNT      the COUNT instruction words from GUEST (symbol
//                              or address) are cases of the MMI self-check,
//                              each with rs t0, rt t1 and rd t2 (or r0)
//                              (repeatable; without one, the cases are the
//                              code's own multimedia instructions)
//
// Numbers are decimal or 0x-prefixed hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eegen/code_map.h"
#include "eegen/elf_reader.h"

namespace eegen {

struct GuestRef {
  int line = 0;
  std::string symbol;
  std::optional<uint32_t> address;
};

struct JumpTableHint {
  uint32_t jump = 0;
  uint32_t table = 0;
  uint32_t count = 0;
};

struct MmiCaseWords {
  GuestRef first;
  uint32_t count = 0;
};

inline constexpr uint32_t kMaxMmiCases = 4096;

struct GeneratorConfig {
  std::string displayName;
  std::vector<CodeRange> codeRanges;
  std::vector<GuestRef> functions;
  std::vector<GuestRef> everyWord;
  std::vector<JumpTableHint> jumpTables;
  std::optional<CodeRange> tableBounds;
  uint32_t hugeFunctionInstructions = 16000;
  uint32_t directJumpDepth = 64;
  std::vector<MmiCaseWords> mmiCases;
};

inline constexpr uint32_t kMaxJumpTableEntries = 65536;

// Throws InputError.
GeneratorConfig parseGeneratorConfig(std::string_view text, const std::string& displayName);
GeneratorConfig loadGeneratorConfig(const std::string& path);

// The address a reference names. Throws InputError for an unknown symbol.
uint32_t resolveGuestRef(const GuestRef& ref, const ElfImage& elf, const std::string& displayName);

}  // namespace eegen
