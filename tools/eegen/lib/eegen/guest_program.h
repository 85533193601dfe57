// What the generator knows about the executable once discovery is done: the
// functions with their extents and inner entries, the resolved jump tables,
// the bindings, and the guest-PC table that maps addresses to functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "eegen/binding_list.h"
#include "eegen/code_map.h"
#include "eegen/elf_reader.h"
#include "eegen/generator_config.h"

namespace eegen {

// Why an address is a function start (a bit set; the manifest prints them).
enum StartReason : uint32_t {
  kStartEntry = 1u << 0,        // the ELF entry point
  kStartSymbol = 1u << 1,       // a function symbol
  kStartCallTarget = 1u << 2,   // target of a JAL or of a linking branch
  kStartJumpTarget = 1u << 3,   // target of a J outside the jumping function
  kStartBinding = 1u << 4,      // bound to a native handler
  kStartConfig = 1u << 5,       // named by the config
  kStartDataWord = 1u << 6,     // a word of initialised data holds its address
  kStartCodePointer = 1u << 7,  // code builds its address as a constant
  kStartExit = 1u << 8,         // where a function leaves its own code: a branch
                                // out of it, its fall-through end, a return
                                // site or SYSCALL+4 past its end, a jump-table
                                // target outside it
  kStartKernelEntry = 1u << 9,  // handed to the kernel to run later (a thread
                                // entry, an interrupt or alarm handler)
};

std::string startReasonNames(uint32_t reasons);

struct JumpTable {
  uint32_t jump = 0;   // the JR
  uint32_t table = 0;  // guest address of the first word
  uint32_t count = 0;  // words read
  bool fromConfig = false;
  bool bounded = false;  // count from the code's bound check or the config
  std::vector<uint32_t> targets;  // distinct code addresses, sorted
};

struct GuestFunction {
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
  uint32_t reasons = 0;
  // A hard start ends the code of the function before it when that code
  // reaches it by falling through; a soft start (an exit target only) is
  // translated as a stretch of its own but leaves enclosing functions whole.
  bool hard = false;
  bool everyWord = false;
  bool sizeFromSymbol = false;
  int binding = -1;    // index into GuestProgram::bindings; bound functions are not translated
  std::string symbol;  // raw bytes of the naming symbol, if any
  // Addresses inside (start, end) at which the function can begin, sorted.
  std::vector<uint32_t> innerEntries;
  // Register jumps of this function's code with resolved tables, by JR address.
  std::map<uint32_t, JumpTable> jumpTables;

  uint32_t instructionCount() const { return (end - start) / 4; }
  bool contains(uint32_t a) const { return a >= start && a < end; }
  bool bound() const { return binding >= 0; }
};

// Something the manifest reports about the code: an instruction that has no
// translation, a register jump whose targets are unknown, control that runs
// out of the code.
struct CodeNote {
  uint32_t address = 0;
  std::string kind;  // "untranslated", "unresolved-jump", "falls-out-of-code"
  std::string text;
  bool operator<(const CodeNote& o) const { return address < o.address || (address == o.address && kind < o.kind); }
};

struct GuestPcTablePlan {
  uint32_t base = 0;
  uint32_t end = 0;  // exclusive
  // Registered addresses, ascending, with the function (index into
  // GuestProgram::functions) that the slot holds.
  std::vector<uint32_t> addresses;
  std::vector<uint32_t> owners;
  uint32_t slotCount() const { return (end - base) / 4; }
};

struct GuestProgram {
  const ElfImage* elf = nullptr;
  CodeMap code;
  GeneratorConfig config;
  std::vector<ResolvedBinding> bindings;
  // Per binding: which wrapper serves it. Bindings of one handler share a
  // wrapper; wrappers are numbered by the handlers' sorted names.
  std::vector<uint32_t> bindingWrapper;
  // The profile the program carries (game_profile_tables.h), from its
  // binding list: guest pcs at which the runtime hooks in (the manifest says
  // whether the table registers them), data addresses and sizes, the range
  // of plausible return addresses, and the list's name.
  std::vector<ProfileValue> hooks;
  std::vector<ProfileValue> data;
  std::optional<CodeRange> returnRange;  // end inclusive
  std::string profileName;
  bool hasFunctionSymbols = false;
  std::vector<GuestFunction> functions;  // sorted by start, one per start
  std::vector<CodeNote> notes;
  GuestPcTablePlan table;

  // Index of the function that starts at `a`, or -1.
  int functionAt(uint32_t a) const;
};

}  // namespace eegen
