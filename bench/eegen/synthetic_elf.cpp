/*
 * Generates random but seed-driven MIPS machine code and wraps it in a 32-bit little-endian ELF
 * with one code and one data segment. A Builder appends instruction words and, along the way,
 * records where functions start, which calls still lack a target and which data words must hold
 * jump-table addresses. The two public writers drive it: they emit an entry, add functions until
 * the code range is used up, then patch the calls, since a callee may lie further on than its
 * caller. Only after that can they fill the data image with case and function addresses and pass
 * both word lists to writeElfFile.
 */
#include "synthetic_elf.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace synthetic {
namespace {

constexpr uint32_t kCodeBase = 0x100000;
constexpr uint32_t kDataBase = 0x1000000;  // far above any code size used here
// Size of the area at the start of the data segment that memory() reads and writes. Jump tables
// begin right behind it, so generated stores through s1 never reach a table.
constexpr uint32_t kScratchBytes = 0x1000;
constexpr uint32_t kHugeInstructions = 30000;

// Encodings.
uint32_t rType(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
uint32_t iType(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// Rounds up when the low half has its top bit set, because addiu and lw sign-extend that half. For
// 0x1008000 this gives 0x101 and lo16 gives 0x8000, which counts as -0x8000: 0x1010000 - 0x8000 is
// the address again.
uint32_t hi16(uint32_t v) { return (v + 0x8000) >> 16; }
uint32_t lo16(uint32_t v) { return v & 0xFFFF; }

// Register numbers, primary opcodes and funct codes share this enum, and values repeat: 0x23 is
// kLw as an opcode for iType and kSubu as a funct for rType.
enum : uint32_t {
  kSp = 29, kRa = 31, kS0 = 16, kS1 = 17, kT9 = 25,
  kAddiu = 0x09, kSltiu = 0x0B, kOri = 0x0D, kLui = 0x0F, kLw = 0x23, kSw = 0x2B, kLb = 0x20, kSb = 0x28,
  kLd = 0x37, kSd = 0x3F, kBeq = 0x04, kBne = 0x05, kJal = 0x03, kAt = 1, kV0 = 2, kT0 = 8,
  kAddu = 0x21, kSubu = 0x23, kAnd = 0x24, kOr = 0x25, kXor = 0x26, kSlt = 0x2A, kSll = 0x00, kSrl = 0x02,
  kJr = 0x08, kDaddu = 0x2D,
};

// Registers a random instruction may overwrite. Missing on purpose are those the generated code
// relies on: at (1) for addresses, s1 (17) as the scratch pointer, t9 (25) as the loop counter, sp
// and ra. s0 (16) may be listed because function() saves and restores it.
const uint32_t kWork[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19};

// A call whose target is only known once every function has its address.
struct Fixup {
  // Index into code_, not a byte offset.
  size_t word;
  uint32_t function;
  bool isJal;  // else: the word is a jump-table entry holding a code address
};

// Every random choice draws from the one generator, so an added or removed draw changes all the
// code that follows it for the same seed.
class Builder {
 public:
  explicit Builder(uint32_t seed, uint32_t dataBase = kDataBase) : rng_(seed), dataBase_(dataBase) {}

  // Uniform over 0 to n - 1. n must be at least 1, as 0 would wrap the upper bound to 0xFFFFFFFF.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  uint32_t reg() { return kWork[pick(sizeof kWork / sizeof kWork[0])]; }

  // Appends exactly one word that neither branches, touches memory nor traps on overflow. That
  // makes it fit for delay slots and for filling a body to an exact length.
  void alu() {
    switch (pick(9)) {
      case 0: code_.push_back(rType(kAddu, reg(), reg(), reg())); break;
      case 1: code_.push_back(rType(kSubu, reg(), reg(), reg())); break;
      case 2: code_.push_back(rType(kXor, reg(), reg(), reg())); break;
      case 3: code_.push_back(rType(kAnd, reg(), reg(), reg())); break;
      case 4: code_.push_back(rType(kSlt, reg(), reg(), reg())); break;
      case 5: code_.push_back(rType(kSll, 0, reg(), reg(), pick(32))); break;
      case 6: code_.push_back(rType(kDaddu, reg(), reg(), reg())); break;
      case 7: code_.push_back(iType(kOri, reg(), reg(), pick(0x10000))); break;
      default: code_.push_back(iType(kAddiu, reg(), reg(), pick(0x10000))); break;
    }
  }

  void memory() {
    // Multiples of 8 from 0 to 0xFF8, so the doubleword load is aligned. The byte accesses add at
    // most 7 and end at 0xFFF, still inside the scratch area.
    const uint32_t off = pick(kScratchBytes / 8) * 8;
    switch (pick(6)) {
      case 0: code_.push_back(iType(kLw, kS1, reg(), off)); break;
      case 1: code_.push_back(iType(kSw, kS1, reg(), off)); break;
      case 2: code_.push_back(iType(kLb, kS1, reg(), off + pick(8))); break;
      case 3: code_.push_back(iType(kSb, kS1, reg(), off + pick(8))); break;
      case 4: code_.push_back(iType(kLd, kS1, reg(), off)); break;
      // Offset 24 is the one free slot of the 32-byte frame; 0, 8 and 16 hold the saved ra, s0 and
      // s1.
      default: code_.push_back(iType(kSd, kSp, reg(), 24)); break;
    }
  }

  void forwardBranch(uint32_t skip) {
    // Branch offsets count from the delay slot. With skip 3 and the branch at word 10, the slot is
    // word 11, words 12 to 14 are jumped over and the target is 11 + 4 = 15.
    code_.push_back(iType(pick(2) ? kBne : kBeq, reg(), reg(), skip + 1));
    alu();  // delay slot
    for (uint32_t i = 0; i < skip; ++i) alu();
  }

  void call(uint32_t functions) {
    // The callee is drawn from an estimated function count, so the index may exceed the functions
    // really placed; the writers reduce it before patching.
    fixups_.push_back({code_.size(), pick(functions), true});
    code_.push_back(kJal << 26);
    // Delay slot of the jal. It cannot destroy the return address, because ra is not in kWork.
    alu();
  }

  void loop(uint32_t bodyLength) {
    // t9 starts at 3 and drops by one each pass, so the body runs three times.
    code_.push_back(iType(kAddiu, 0, kT9, 3));
    const size_t head = code_.size();
    // Only single ALU and memory words go in. A nested loop or a call could change t9, which
    // function() does not save, and upset the count.
    for (uint32_t i = 0; i < bodyLength; ++i) (pick(3) ? alu() : memory());
    code_.push_back(iType(kAddiu, kT9, kT9, 0xFFFF));
    // code_.size() is the index the branch is about to take, and the offset counts from the word
    // after it. With head at 11 and the branch at 14 this is 11 - 15 = -4, and 15 - 4 leads back
    // to 11. iType keeps the low 16 bits.
    const int32_t back = static_cast<int32_t>(head) - static_cast<int32_t>(code_.size() + 1);
    code_.push_back(iType(kBne, kT9, 0, static_cast<uint32_t>(back)));
    code_.push_back(0);
  }

  // sltiu/beq guard, table load, JR; four cases that branch to a common end.
  void jumpTable() {
    // Each table takes 16 bytes, four code addresses, directly after the scratch words. The
    // writers size the data image from the final tables_.
    const uint32_t table = dataBase_ + kScratchBytes + 16 * tables_++;
    const size_t start = code_.size();
    code_.push_back(iType(kSltiu, 4, 8, 4));                 // t0 = a0 < 4
    const size_t guard = code_.size();
    code_.push_back(iType(kBeq, 8, 0, 0));                   // to the end, patched below
    // This is the guard's delay slot, so it also runs when the index is out of range; it only
    // changes t1, which does no harm there.
    code_.push_back(rType(kSll, 0, 4, 9, 2));                // t1 = a0 << 2
    code_.push_back(iType(kLui, 0, 10, hi16(table)));
    code_.push_back(iType(kAddiu, 10, 10, lo16(table)));
    code_.push_back(rType(kAddu, 10, 9, 10));
    code_.push_back(iType(kLw, 10, 10, 0));
    code_.push_back(rType(kJr, 10, 0, 0));
    code_.push_back(0);
    std::vector<size_t> endBranches;
    for (int c = 0; c < 4; ++c) {
      // Stores the case's distance from the start of the sequence; the writer adds tableStarts_
      // back to get the code address. Nine words precede the first case and each case is four
      // words long, so the offsets are 9, 13, 17 and 21.
      tableEntries_.push_back({table + 4u * c, static_cast<uint32_t>((code_.size() - start))});
      tableStarts_.push_back(start);
      alu();
      alu();
      endBranches.push_back(code_.size());
      // Comparing register 0 with itself is always true, which makes this an unconditional jump to
      // the common end. Its offset stays zero until the end is known.
      code_.push_back(iType(kBeq, 0, 0, 0));
      code_.push_back(0);
    }
    const size_t end = code_.size();
    // Fills in the empty offset fields. With the sequence at word 0, the guard is word 1 and the
    // end word 25, so the offset is 23 and 2 + 23 = 25.
    code_[guard] |= lo16(static_cast<uint32_t>(end - guard - 1));
    for (size_t b : endBranches) code_[b] |= lo16(static_cast<uint32_t>(end - b - 1));
  }

  // A load of a data word at a fixed address, as compiled code reads a
  // global.
  void dataLoad(uint32_t address) {
    // The address is built in at, which no random instruction writes, and the load adds the signed
    // low half.
    code_.push_back(iType(kLui, 0, kAt, hi16(address)));
    code_.push_back(iType(kLw, kAt, reg(), lo16(address)));
  }

  // `calls`: whether it may call other functions (a leaf makes none);
  // `globals`: data words its body may read.
  void function(uint32_t length, uint32_t functions, bool calls = true, const std::vector<uint32_t>* globals = nullptr) {
    // The position in starts_ is the function's index, the number that fixups refer to.
    starts_.push_back(static_cast<uint32_t>(code_.size()));
    code_.push_back(iType(kAddiu, kSp, kSp, 0xFFE0));
    code_.push_back(iType(kSd, kSp, kRa, 0));
    code_.push_back(iType(kSd, kSp, kS0, 8));
    code_.push_back(iType(kSd, kSp, kS1, 16));
    // s1 may be overwritten only now that the caller's value is on the stack. From here on it
    // points at the scratch area that memory() uses.
    code_.push_back(iType(kLui, 0, kS1, hi16(dataBase_)));
    code_.push_back(iType(kAddiu, kS1, kS1, lo16(dataBase_)));
    // length covers the body alone; the six words before it and the five after it come on top.
    const size_t end = code_.size() + length;
    // Multi-word pieces are added only while more than 40 words remain. The longest, a jump table,
    // takes 25, so none can run past the end. A length of 40 or less therefore gives a body of
    // plain ALU words.
    while (code_.size() + 40 < end) {
      const uint32_t what = pick(100);
      if (what < 42) {
        if (globals != nullptr && !globals->empty() && pick(40) == 0) {
          dataLoad((*globals)[pick(static_cast<uint32_t>(globals->size()))]);
        } else {
          alu();
        }
      } else if (what < 64) {
        memory();
      } else if (what < 76) {
        forwardBranch(1 + pick(5));
      } else if (what < 86) {
        if (calls) {
          call(functions);
        } else {
          // A leaf gets an ALU word in place of the call, which leaves the shares of the other
          // pieces as they are.
          alu();
        }
      } else if (what < 97) {
        loop(2 + pick(5));
      } else {
        jumpTable();
      }
    }
    while (code_.size() < end) alu();
    code_.push_back(iType(kLd, kSp, kS1, 16));
    code_.push_back(iType(kLd, kSp, kS0, 8));
    code_.push_back(iType(kLd, kSp, kRa, 0));
    code_.push_back(rType(kJr, kRa, 0, 0));
    // Pops the frame in the delay slot of the return, after ra has been reloaded.
    code_.push_back(iType(kAddiu, kSp, kSp, 32));
  }

  void finish() {
    // Call once, when all functions are placed and every index is below starts_.size(), because
    // the target is ORed into an empty field. A function at word 0x40 lies at 0x100100, and its
    // jal becomes 0x0C040040. The addresses assume kCodeBase, so a writer with another base must
    // patch for itself.
    for (const Fixup& f : fixups_) {
      const uint32_t target = kCodeBase + 4 * starts_[f.function];
      code_[f.word] |= (target >> 2) & 0x3FFFFFF;
    }
  }

  std::vector<uint32_t> code_;
  std::vector<uint32_t> starts_;  // word index of each function
  std::vector<Fixup> fixups_;
  // (data address, word offset of the case from its table's start code)
  std::vector<std::pair<uint32_t, uint32_t>> tableEntries_;
  // Runs parallel to tableEntries_: one element per case, so four equal values for each table.
  std::vector<size_t> tableStarts_;
  uint32_t tables_ = 0;

 private:
  std::mt19937 rng_;
  uint32_t dataBase_;
};

// Bytes are stored low first one by one, so the file is little-endian whatever the host's byte
// order.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An executable with one code and one data segment; the data segment
// holds `data` and is dataMemBytes long in memory (the rest zero).
bool writeElfFile(const std::string& path, uint32_t codeBase, uint32_t entry, const std::vector<uint32_t>& code,
                  uint32_t dataBase, const std::vector<uint32_t>& data, uint32_t dataMemBytes) {
  const uint32_t codeSize = static_cast<uint32_t>(code.size() * 4);
  const uint32_t dataSize = static_cast<uint32_t>(data.size() * 4);
  const uint32_t codeOffset = 0x1000;
  // Starts the data on a 0x1000 boundary in the file. Both callers pass a dataBase on such a
  // boundary, so file offset and address agree modulo the segment alignment.
  const uint32_t dataOffset = (codeOffset + codeSize + 0xFFF) & ~0xFFFu;
  // The section headers below name their sections by offset into this string: .text at 1, .data at
  // 7, .shstrtab at 13. Changing a name shifts the later offsets.
  const char shstr[] = "\0.text\0.data\0.shstrtab\0";
  const uint32_t shstrOffset = dataOffset + dataSize;
  const uint32_t shOffset = (shstrOffset + sizeof shstr + 3) & ~3u;
  // Zero-filled, which also supplies the padding between parts and the empty section header 0.
  std::vector<uint8_t> f(shOffset + 4 * 40, 0);
  // ELF header.
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
  for (size_t i = 0; i < sizeof ident; ++i) f[i] = ident[i];
  put16(f, 16, 2);       // ET_EXEC
  put16(f, 18, 8);       // EM_MIPS
  put32(f, 20, 1);
  put32(f, 24, entry);
  put32(f, 28, 52);      // program headers
  put32(f, 32, shOffset);
  put32(f, 36, 0x20924001);  // noreorder, R5900, eabi64
  put16(f, 40, 52);
  put16(f, 42, 32);
  put16(f, 44, 2);
  put16(f, 46, 40);
  put16(f, 48, 4);
  put16(f, 50, 3);
  auto phdr = [&](size_t at, uint32_t offset, uint32_t vaddr, uint32_t size, uint32_t memSize, uint32_t flags) {
    put32(f, at, 1);
    put32(f, at + 4, offset);
    put32(f, at + 8, vaddr);
    put32(f, at + 12, vaddr);
    put32(f, at + 16, size);
    put32(f, at + 20, memSize);
    put32(f, at + 24, flags);
    put32(f, at + 28, 0x1000);
  };
  phdr(52, codeOffset, codeBase, codeSize, codeSize, 5);
  // The memory size may exceed the file size but never fall below it, hence the max.
  phdr(84, dataOffset, dataBase, dataSize, std::max(dataSize, dataMemBytes), 6);
  for (size_t i = 0; i < code.size(); ++i) put32(f, codeOffset + 4 * i, code[i]);
  for (size_t i = 0; i < data.size(); ++i) put32(f, dataOffset + 4 * i, data[i]);
  for (size_t i = 0; i < sizeof shstr; ++i) f[shstrOffset + i] = static_cast<uint8_t>(shstr[i]);
  auto shdr = [&](uint32_t index, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t offset,
                  uint32_t size) {
    const size_t at = shOffset + 40 * index;
    put32(f, at, name);
    put32(f, at + 4, type);
    put32(f, at + 8, flags);
    put32(f, at + 12, addr);
    put32(f, at + 16, offset);
    put32(f, at + 20, size);
    put32(f, at + 32, 4);
  };
  shdr(1, 1, 1, 0x6, codeBase, codeOffset, codeSize);   // .text: alloc, exec
  shdr(2, 7, 1, 0x3, dataBase, dataOffset, dataSize);   // .data: write, alloc
  shdr(3, 13, 3, 0, 0, shstrOffset, sizeof shstr);       // .shstrtab

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  // If the file cannot be opened, the stream is already failed, the write does nothing and this
  // returns false.
  return static_cast<bool>(out);
}

}  // namespace

bool writeSyntheticElf(const std::string& path, uint32_t codeBytes, uint32_t seed, Layout& layout) {
  Builder b(seed);
  // The function count comes from the size: about 22 instructions a
  // function, as in compiled game code, and three huge ones.
  const uint32_t words = codeBytes / 4;
  // Huge functions appear only from 240000 words upwards, so that three of them take at most three
  // eighths of the code.
  const uint32_t huge = words >= 8 * kHugeInstructions ? 3 : 0;
  // An estimate used to draw call targets and space out the huge functions. For 0x100000 bytes it
  // is (262144 - 90000) / 24 + 3 + 1 = 7176.
  const uint32_t functions = (words - huge * kHugeInstructions) / 24 + huge + 1;
  // Entry: calls the first functions, then loops for ever.
  b.starts_.push_back(0);
  for (uint32_t i = 1; i <= 8 && i < functions; ++i) {
    b.fixups_.push_back({b.code_.size(), i, true});
    b.code_.push_back(kJal << 26);
    b.code_.push_back(0);
  }
  // Offset -1 from the delay slot is the branch itself, so the guest stays here.
  b.code_.push_back(iType(kBeq, 0, 0, 0xFFFF));
  b.code_.push_back(0);
  for (uint32_t i = 1; i < functions; ++i) {
    // layout.hugeFunctions is counted on from the caller's value, so it has to arrive as zero.
    const bool isHuge = i % (functions / (huge + 1) + 1) == 0 && layout.hugeFunctions < huge;
    if (isHuge) ++layout.hugeFunctions;
    // Guards the unsigned subtraction in case the entry code alone already exceeds the requested
    // size.
    const uint32_t remaining = words > b.code_.size() ? words - static_cast<uint32_t>(b.code_.size()) : 0;
    if (remaining < 64) break;
    const uint32_t length = isHuge ? kHugeInstructions : 12 + b.pick(24);
    // Holding back 16 words leaves room for the 11 words of prologue and epilogue, so the code
    // stays within the requested size.
    b.function(std::min(length, remaining - 16), functions);
  }
  const uint32_t placed = static_cast<uint32_t>(b.starts_.size());
  // Folds drawn indexes into the functions that exist, which must happen before finish() looks
  // them up. With 5000 placed, index 6000 becomes 1000.
  for (auto& f : b.fixups_) f.function %= placed;
  b.finish();

  // Data: scratch words, the jump tables, then a table of every function's
  // address (the functions reached only through pointers).
  std::vector<uint32_t> data(kScratchBytes / 4 + 4 * b.tables_ + placed, 0);
  for (size_t i = 0; i < b.tableEntries_.size(); ++i) {
    const auto& [address, offset] = b.tableEntries_[i];
    // Turns the table address into a word index of the data image: case 1 of the third table is at
    // 0x1001024, which is word 0x1024 / 4 = 1033.
    data[(address - kDataBase) / 4] = kCodeBase + 4 * static_cast<uint32_t>(b.tableStarts_[i] + offset);
  }
  for (uint32_t i = 0; i < placed; ++i) data[kScratchBytes / 4 + 4 * b.tables_ + i] = kCodeBase + 4 * b.starts_[i];

  layout.codeBytes = static_cast<uint32_t>(b.code_.size() * 4);
  layout.functions = placed;
  layout.jumpTables = b.tables_;
  return writeElfFile(path, kCodeBase, kCodeBase, b.code_, kDataBase, data, static_cast<uint32_t>(data.size() * 4));
}

// Checks the shape first, then emits the entry and fills the code range, patches the calls and
// lays out the data. As above, layout.hugeFunctions must come in as zero.
bool writeGameShapedElf(const std::string& path, const GameShape& shape, uint32_t seed, Layout& layout,
                        std::string& error) {
  constexpr uint32_t kRdramEnd = 0x2000000;
  constexpr uint32_t kStubWords = 2;      // jr ra; nop
  constexpr uint32_t kLeastBodyWords = 11;  // prologue and epilogue of function()
  const uint32_t codeBase = shape.codeBase;
  if (shape.codeEnd <= codeBase + 0x1000 || shape.codeEnd > kRdramEnd || (codeBase & 3) != 0) {
    error = "the code range is not a range of guest memory";
    return false;
  }
  // Data after the code, far enough to hold every named data address.
  const uint32_t dataBase = (shape.codeEnd + 0xFFF) & ~0xFFFu;
  uint32_t dataEnd = dataBase + kScratchBytes;
  for (uint32_t a : shape.dataAddresses) {
    if (a < codeBase || a + 4 > kRdramEnd) {
      error = "a data address lies outside guest memory";
      return false;
    }
    // Addresses below dataBase read the code segment and need no extra data. Others extend the end
    // to a full page: with dataBase 0x400000, address 0x401004 moves it to 0x402000.
    if (a >= dataBase) dataEnd = std::max(dataEnd, (a + 4 + 0xFFF) & ~0xFFFu);
  }
  std::vector<uint32_t> starts(shape.functionStarts);
  std::sort(starts.begin(), starts.end());
  // The loop below takes the distance to the next start as its room, and a duplicate would make
  // that zero.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  const uint32_t entry = codeBase + 8;
  for (uint32_t a : starts) {
    if ((a & 3) != 0 || a < entry + 0x100 || a >= shape.codeEnd) {
      error = "a function start lies outside the code or too close to the entry";
      return false;
    }
  }
  if (!std::binary_search(starts.begin(), starts.end(), shape.exitCall)) {
    error = "the exit call is not one of the function starts";
    return false;
  }

  Builder b(seed, dataBase);
  auto wordOf = [&](uint32_t address) { return (address - codeBase) / 4; };
  // Two words of no function before the entry, as the table starts above
  // the code's first word.
  b.code_.push_back(0);
  b.code_.push_back(0);
  // The entry: every data word read once, the leaf calls, the exit call.
  b.starts_.push_back(static_cast<uint32_t>(b.code_.size()));
  for (uint32_t a : shape.dataAddresses) b.dataLoad(a);
  std::vector<size_t> leafCallWords;
  for (uint32_t i = 0; i < shape.leafCalls; ++i) {
    // The leaves have no address yet, so the jal positions are kept and patched after the
    // functions are placed.
    leafCallWords.push_back(b.code_.size());
    b.code_.push_back(kJal << 26);
    b.code_.push_back(0);
  }
  // This target is given by the shape, so it is encoded at once and needs no fixup.
  b.code_.push_back((kJal << 26) | ((shape.exitCall >> 2) & 0x3FFFFFF));
  b.code_.push_back(0);
  b.code_.push_back(iType(kBeq, 0, 0, 0xFFFF));
  b.code_.push_back(0);

  // Functions from here to the end, each bound address starting one. The
  // function count at the density of the executable above: about 24
  // instructions each, three huge ones, every so often a leaf.
  const uint32_t words = wordOf(shape.codeEnd);
  const uint32_t huge = 3;
  const uint32_t expected = (words - huge * kHugeInstructions) / 24 + huge + 1;
  // A function takes about 36 words with its prologue and epilogue.
  const uint32_t placedEstimate = words / 36;
  const uint32_t hugeEvery = placedEstimate / (huge + 1) + 1;
  // Plans for a quarter more leaves than needed, leaving slack for late ones. With an estimate of
  // 32768 functions and 64 leaf calls this is 32768 / 81 = 404.
  const uint32_t leafEvery = std::max<uint32_t>(1, placedEstimate / (shape.leafCalls + shape.leafCalls / 4 + 1));
  std::vector<uint32_t> leaves;
  std::vector<uint32_t> boundWords;
  for (uint32_t a : starts) boundWords.push_back(wordOf(a));
  size_t nextBound = 0;
  uint32_t index = 0;
  uint32_t nextLeaf = leafEvery;
  while (b.code_.size() < words) {
    const uint32_t at = static_cast<uint32_t>(b.code_.size());
    while (nextBound < boundWords.size() && boundWords[nextBound] < at) ++nextBound;
    const bool bound = nextBound < boundWords.size() && boundWords[nextBound] == at;
    // The next bound address after this function, or the end of the code. If the function itself
    // starts on a bound address, the search moves one further.
    const uint32_t limit = nextBound + (bound ? 1 : 0) < boundWords.size() ? boundWords[nextBound + (bound ? 1 : 0)] : words;
    const uint32_t room = limit - at;
    ++index;
    if (room < kStubWords + kLeastBodyWords + 16) {
      // Too little room before the next bound address for a body: a stub.
      b.starts_.push_back(at);
      b.code_.push_back(rType(kJr, kRa, 0, 0));
      // In the delay slot of the return: the stub returns 0 in v0.
      b.code_.push_back(iType(kAddiu, 0, kV0, 0));
      while (b.code_.size() < limit) b.code_.push_back(0);
      continue;
    }
    // A huge function must fit whole before the next bound address; otherwise this turn passes and
    // a later multiple of hugeEvery gets the chance.
    const bool isHuge = !bound && index % hugeEvery == 0 && layout.hugeFunctions < huge &&
                        room >= kHugeInstructions + kLeastBodyWords + kStubWords + 16;
    // Testing for at least nextLeaf lets a leaf that falls due on a bound or huge function move to
    // the next ordinary one. nextLeaf advances by the fixed step, so such delays do not add up.
    const bool leaf = !bound && !isHuge && index >= nextLeaf && leaves.size() < shape.leafCalls;
    if (leaf) nextLeaf += leafEvery;
    uint32_t length = isHuge ? kHugeInstructions : 12 + b.pick(24);
    // Never leave a gap before the next bound address that is too small for
    // a function of its own.
    if (length + kLeastBodyWords + kStubWords + 16 > room) length = room - kLeastBodyWords;
    if (isHuge) ++layout.hugeFunctions;
    if (leaf) leaves.push_back(at);
    b.function(length, expected, !leaf, &shape.dataAddresses);
    while (b.code_.size() < limit && limit - b.code_.size() < kStubWords + kLeastBodyWords + 16) b.code_.push_back(0);
  }
  b.code_.resize(words);
  const uint32_t placed = static_cast<uint32_t>(b.starts_.size());
  for (auto& f : b.fixups_) f.function %= placed;
  // Does the work of finish() with the shape's own code base.
  for (Fixup& f : b.fixups_) {
    const uint32_t target = codeBase + 4 * b.starts_[f.function];
    b.code_[f.word] |= (target >> 2) & 0x3FFFFFF;
  }
  b.fixups_.clear();
  // Must come before the patching below, which takes one entry of leaves for each leaf call.
  if (leaves.size() < shape.leafCalls) {
    error = "the code is too small for the leaf calls (" + std::to_string(leaves.size()) + " of " + std::to_string(shape.leafCalls) + " after " + std::to_string(index) + " functions, one every " + std::to_string(leafEvery) + ")";
    return false;
  }
  for (size_t i = 0; i < leafCallWords.size(); ++i) {
    b.code_[leafCallWords[i]] |= ((codeBase + 4 * leaves[i]) >> 2) & 0x3FFFFFF;
  }

  std::vector<uint32_t> data(kScratchBytes / 4 + 4 * b.tables_ + placed, 0);
  for (size_t i = 0; i < b.tableEntries_.size(); ++i) {
    const auto& [address, offset] = b.tableEntries_[i];
    data[(address - dataBase) / 4] = codeBase + 4 * static_cast<uint32_t>(b.tableStarts_[i] + offset);
  }
  for (uint32_t i = 0; i < placed; ++i) data[kScratchBytes / 4 + 4 * b.tables_ + i] = codeBase + 4 * b.starts_[i];
  // The jump tables and function addresses may need more than the pages reserved so far, so the
  // end grows to cover them.
  if (dataBase + data.size() * 4 > dataEnd) dataEnd = (dataBase + static_cast<uint32_t>(data.size()) * 4 + 0xFFF) & ~0xFFFu;
  if (dataEnd > kRdramEnd) {
    error = "the data does not fit below the end of RDRAM";
    return false;
  }

  layout.codeBytes = static_cast<uint32_t>(b.code_.size() * 4);
  layout.functions = placed;
  layout.jumpTables = b.tables_;
  // The segment's memory size reaches to dataEnd, so named data addresses beyond the stored words
  // are still mapped and read as zero.
  if (!writeElfFile(path, codeBase, entry, b.code_, dataBase, data, dataEnd - dataBase)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace synthetic
