// The MMI definition table is complete and well-formed, and the
// instruction catalogue that the fuzzer and the --strict listing draw from
// reaches every integer, multiply/divide and multimedia instruction.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "eefuzz/instruction_catalogue.h"
#include "eegen/elf_reader.h"
#include "eegen/r5900_decoder.h"
#include "eeref/mmi_definitions.h"

namespace {

using eegen::Opcode;

// Splits at white space. Empty or blank text gives an empty vector, which the lane map test relies
// on to tell that a row has no map.
std::vector<std::string> tokens(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// "t3" names a source lane that exists at the given width.
bool validLane(const std::string& t, int laneBytes, const std::string& sources) {
  // The length check comes first: it makes t[0] readable and leaves at least one character for the
  // lane number.
  if (t.size() < 2 || sources.find(t[0]) == std::string::npos) return false;
  const int lane = std::stoi(t.substr(1));
  // A register has 16 / laneBytes lanes, so with 4-byte lanes "t3" is the last valid one and "t4"
  // is rejected.
  return lane >= 0 && lane < 16 / laneBytes;
}

// Checks both directions: each row must belong to a multimedia opcode not seen before, then each
// multimedia opcode must have been seen. Together they make rows and opcodes match one to one.
TEST(MmiDefinitionTable, EveryMultimediaInstructionHasExactlyOneRowUnderItsOwnName) {
  std::set<Opcode> seen;
  for (const eeref::MmiDefinition& d : eeref::mmiDefinitions()) {
    EXPECT_TRUE(seen.insert(d.opcode).second) << d.mnemonic << " has two rows";
    // Both sides become std::string so that the text is compared and not the pointers.
    EXPECT_EQ(std::string(d.mnemonic), std::string(eegen::opcodeInfo(d.opcode).spelling));
    EXPECT_TRUE(eegen::opcodeInfo(d.opcode).flags & eegen::kFlagMmi) << d.mnemonic << " is not a multimedia instruction";
    EXPECT_NE(std::string(d.rule), "") << d.mnemonic;
  }
  for (int i = 0; i < eegen::kOpcodeCount; ++i) {
    const auto op = static_cast<Opcode>(i);
    if (eegen::opcodeInfo(op).flags & eegen::kFlagMmi) {
      EXPECT_TRUE(seen.count(op)) << eegen::opcodeInfo(op).spelling << " has no row";
    }
  }
}

TEST(MmiDefinitionTable, LaneMapsNameOneExistingLanePerDestinationLane) {
  for (const eeref::MmiDefinition& d : eeref::mmiDefinitions()) {
    const std::vector<std::string> t = tokens(d.laneMap);
    if (d.operation == eeref::MmiOperation::kSelect) {
      // A sourceBytes of 0 means the source lanes are as wide as the destination lanes. With
      // laneBytes 2 and sourceBytes 1 a map has 8 entries, each naming a byte lane from 0 to 15.
      const int from = d.sourceBytes ? d.sourceBytes : d.laneBytes;
      EXPECT_EQ(t.size(), static_cast<size_t>(16 / d.laneBytes)) << d.mnemonic;
      for (const std::string& x : t) EXPECT_TRUE(validLane(x, from, "sthl")) << d.mnemonic << ": " << x;
    } else if (d.operation == eeref::MmiOperation::kToHiLo) {
      // These maps are written "destination=source", such as "h0=s0". Their length is not fixed
      // here, only that they are not empty.
      EXPECT_FALSE(t.empty()) << d.mnemonic;
      for (const std::string& x : t) {
        const size_t eq = x.find('=');
        // Must be fatal: without '=' the position is npos, and the two substr calls below would
        // not split the entry.
        ASSERT_NE(eq, std::string::npos) << d.mnemonic << ": " << x;
        EXPECT_TRUE(validLane(x.substr(0, eq), d.laneBytes, "hl")) << d.mnemonic << ": " << x;
        EXPECT_TRUE(validLane(x.substr(eq + 1), d.laneBytes, "s")) << d.mnemonic << ": " << x;
      }
    } else {
      EXPECT_TRUE(t.empty()) << d.mnemonic << " has a lane map it does not use";
    }
  }
}

// The integer instructions of the translation tables.
constexpr Opcode kInteger[] = {
    Opcode::ADDU,   Opcode::ADDIU,  Opcode::SUBU,   Opcode::ADD,    Opcode::ADDI,   Opcode::SUB,   Opcode::DADDU,
    Opcode::DADDIU, Opcode::DSUBU,  Opcode::DADD,   Opcode::DADDI,  Opcode::DSUB,   Opcode::AND,   Opcode::OR,
    Opcode::XOR,    Opcode::NOR,    Opcode::ANDI,   Opcode::ORI,    Opcode::XORI,   Opcode::LUI,   Opcode::SLT,
    Opcode::SLTI,   Opcode::SLTU,   Opcode::SLTIU,  Opcode::SLL,    Opcode::SRL,    Opcode::SRA,   Opcode::SLLV,
    Opcode::SRLV,   Opcode::SRAV,   Opcode::DSLL,   Opcode::DSRL,   Opcode::DSRA,   Opcode::DSLL32, Opcode::DSRL32,
    Opcode::DSRA32, Opcode::DSLLV,  Opcode::DSRLV,  Opcode::DSRAV,  Opcode::MOVZ,   Opcode::MOVN,  Opcode::MULT,
    Opcode::MULTU,  Opcode::DIV,    Opcode::DIVU,   Opcode::MADD,   Opcode::MADDU,  Opcode::MFHI,  Opcode::MFLO,
    Opcode::MTHI,   Opcode::MTLO,
};

// Every instruction the catalogue must reach: the integer ones above, and
// every instruction of the multimedia set, the SA register or either
// HI/LO pipeline.
std::set<Opcode> requiredOpcodes() {
  // Starts from the hand-written list, because the flags below pick out only multimedia and HI/LO
  // instructions. An opcode found both ways, such as MULT, is stored once.
  std::set<Opcode> want(std::begin(kInteger), std::end(kInteger));
  for (int i = 0; i < eegen::kOpcodeCount; ++i) {
    const auto op = static_cast<Opcode>(i);
    if (eegen::opcodeInfo(op).flags & (eegen::kFlagMmi | eegen::kFlagHiLo)) want.insert(op);
  }
  return want;
}

// The catalogue may hold more than the required opcodes, but none twice.
TEST(InstructionCatalogue, ReachesEveryIntegerMultiplyAndMultimediaInstruction) {
  std::set<Opcode> have;
  for (const eefuzz::CatalogueEntry& e : eefuzz::catalogue()) {
    EXPECT_TRUE(have.insert(e.op).second) << eegen::opcodeInfo(e.op).spelling << " is listed twice";
  }
  for (Opcode op : requiredOpcodes()) EXPECT_TRUE(have.count(op)) << eegen::opcodeInfo(op).spelling;
}

// Works from the assembled listing and not the catalogue: each word is decoded again, so an
// instruction counts only if its encoding leads back to the same opcode.
TEST(InstructionCatalogue, TheStrictListingAssemblesToEveryRequiredInstruction) {
  const eegen::ElfImage elf = eegen::ElfImage::load(KILN_FORMS_ELF);
  std::set<Opcode> found;
  for (const eegen::ElfSegment& seg : elf.segments()) {
    // Data segments are skipped, since their words need not decode as instructions.
    if (!seg.executable()) continue;
    // Stops at fileSize, so a zero-filled tail is not decoded, and a + 4 keeps the last read
    // inside the segment.
    for (uint32_t a = seg.vaddr; a + 4 <= seg.vaddr + seg.fileSize; a += 4) {
      uint32_t w = 0;
      if (elf.readWord(a, w)) found.insert(eegen::decode(w, a).opcode);
    }
  }
  // One undecodable word is enough to fail, since every Invalid result lands in the same set.
  EXPECT_FALSE(found.count(Opcode::Invalid)) << "a word of the listing is no R5900 instruction";
  for (Opcode op : requiredOpcodes()) EXPECT_TRUE(found.count(op)) << eegen::opcodeInfo(op).spelling;
}

}  // namespace
