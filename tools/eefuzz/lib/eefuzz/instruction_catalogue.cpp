/*
 * Holds two constant tables and the lookups over them. The first ties each opcode the fuzzer
 * writes to the shape of its operands and to one group; the second pairs groups with their
 * command-line names. catalogue() hands out the first table whole, and callers filter it by group,
 * as the session does for its coverage check. parseGroup and groupName search the second table in
 * opposite directions. Both tables are compile-time constants, so the functions share no changing
 * state and can be called at any time and in any order. An opcode is listed once, because the
 * session's coverage counters are kept per opcode.
 */
#include "eefuzz/instruction_catalogue.h"

namespace eefuzz {
namespace {

using O = eegen::Opcode;
using S = Shape;
using G = Group;

// clang-format off
constexpr CatalogueEntry kEntries[] = {
  // ---- integer
  {O::ADDU, S::kRdRsRt, G::kInteger}, {O::SUBU, S::kRdRsRt, G::kInteger}, {O::ADD, S::kRdRsRt, G::kInteger},
  {O::SUB, S::kRdRsRt, G::kInteger}, {O::ADDIU, S::kRtRsImm, G::kInteger}, {O::ADDI, S::kRtRsImm, G::kInteger},
  {O::DADDU, S::kRdRsRt, G::kInteger}, {O::DSUBU, S::kRdRsRt, G::kInteger}, {O::DADD, S::kRdRsRt, G::kInteger},
  {O::DSUB, S::kRdRsRt, G::kInteger}, {O::DADDIU, S::kRtRsImm, G::kInteger}, {O::DADDI, S::kRtRsImm, G::kInteger},
  {O::LUI, S::kRtUimm, G::kInteger}, {O::AND, S::kRdRsRt, G::kInteger}, {O::OR, S::kRdRsRt, G::kInteger},
  {O::XOR, S::kRdRsRt, G::kInteger}, {O::NOR, S::kRdRsRt, G::kInteger}, {O::ANDI, S::kRtRsUimm, G::kInteger},
  {O::ORI, S::kRtRsUimm, G::kInteger}, {O::XORI, S::kRtRsUimm, G::kInteger}, {O::SLT, S::kRdRsRt, G::kInteger},
  {O::SLTU, S::kRdRsRt, G::kInteger}, {O::SLTI, S::kRtRsImm, G::kInteger}, {O::SLTIU, S::kRtRsImm, G::kInteger},
  {O::SLL, S::kRdRtSa, G::kInteger}, {O::SRL, S::kRdRtSa, G::kInteger}, {O::SRA, S::kRdRtSa, G::kInteger},
  {O::SLLV, S::kRdRtRs, G::kInteger}, {O::SRLV, S::kRdRtRs, G::kInteger}, {O::SRAV, S::kRdRtRs, G::kInteger},
  {O::DSLL, S::kRdRtSa, G::kInteger}, {O::DSRL, S::kRdRtSa, G::kInteger}, {O::DSRA, S::kRdRtSa, G::kInteger},
  {O::DSLL32, S::kRdRtSa, G::kInteger}, {O::DSRL32, S::kRdRtSa, G::kInteger}, {O::DSRA32, S::kRdRtSa, G::kInteger},
  {O::DSLLV, S::kRdRtRs, G::kInteger}, {O::DSRLV, S::kRdRtRs, G::kInteger}, {O::DSRAV, S::kRdRtRs, G::kInteger},
  {O::MOVZ, S::kRdRsRt, G::kInteger}, {O::MOVN, S::kRdRsRt, G::kInteger},

  // ---- both multiply/divide pipelines
  {O::MULT, S::kMulDiv, G::kMulDiv}, {O::MULTU, S::kMulDiv, G::kMulDiv}, {O::MADD, S::kMulDiv, G::kMulDiv},
  {O::MADDU, S::kMulDiv, G::kMulDiv}, {O::DIV, S::kDivide, G::kMulDiv}, {O::DIVU, S::kDivide, G::kMulDiv},
  {O::MFHI, S::kRd, G::kMulDiv}, {O::MFLO, S::kRd, G::kMulDiv}, {O::MTHI, S::kRs, G::kMulDiv},
  {O::MTLO, S::kRs, G::kMulDiv},
  {O::MULT1, S::kMulDiv, G::kMulDiv}, {O::MULTU1, S::kMulDiv, G::kMulDiv}, {O::MADD1, S::kMulDiv, G::kMulDiv},
  {O::MADDU1, S::kMulDiv, G::kMulDiv}, {O::DIV1, S::kDivide, G::kMulDiv}, {O::DIVU1, S::kDivide, G::kMulDiv},
  {O::MFHI1, S::kRd, G::kMulDiv}, {O::MFLO1, S::kRd, G::kMulDiv}, {O::MTHI1, S::kRs, G::kMulDiv},
  {O::MTLO1, S::kRs, G::kMulDiv},

  // ---- MMI lane arithmetic
  {O::PADDW, S::kRdRsRt, G::kMmiLanes}, {O::PADDH, S::kRdRsRt, G::kMmiLanes}, {O::PADDB, S::kRdRsRt, G::kMmiLanes},
  {O::PSUBW, S::kRdRsRt, G::kMmiLanes}, {O::PSUBH, S::kRdRsRt, G::kMmiLanes}, {O::PSUBB, S::kRdRsRt, G::kMmiLanes},
  {O::PADDSW, S::kRdRsRt, G::kMmiLanes}, {O::PADDSH, S::kRdRsRt, G::kMmiLanes}, {O::PADDSB, S::kRdRsRt, G::kMmiLanes},
  {O::PSUBSW, S::kRdRsRt, G::kMmiLanes}, {O::PSUBSH, S::kRdRsRt, G::kMmiLanes}, {O::PSUBSB, S::kRdRsRt, G::kMmiLanes},
  {O::PADDUW, S::kRdRsRt, G::kMmiLanes}, {O::PADDUH, S::kRdRsRt, G::kMmiLanes}, {O::PADDUB, S::kRdRsRt, G::kMmiLanes},
  {O::PSUBUW, S::kRdRsRt, G::kMmiLanes}, {O::PSUBUH, S::kRdRsRt, G::kMmiLanes}, {O::PSUBUB, S::kRdRsRt, G::kMmiLanes},
  {O::PADSBH, S::kRdRsRt, G::kMmiLanes},
  {O::PCGTW, S::kRdRsRt, G::kMmiLanes}, {O::PCGTH, S::kRdRsRt, G::kMmiLanes}, {O::PCGTB, S::kRdRsRt, G::kMmiLanes},
  {O::PCEQW, S::kRdRsRt, G::kMmiLanes}, {O::PCEQH, S::kRdRsRt, G::kMmiLanes}, {O::PCEQB, S::kRdRsRt, G::kMmiLanes},
  {O::PMAXW, S::kRdRsRt, G::kMmiLanes}, {O::PMAXH, S::kRdRsRt, G::kMmiLanes}, {O::PMINW, S::kRdRsRt, G::kMmiLanes},
  {O::PMINH, S::kRdRsRt, G::kMmiLanes}, {O::PABSW, S::kRdRt, G::kMmiLanes}, {O::PABSH, S::kRdRt, G::kMmiLanes},
  {O::PSLLH, S::kRdRtSa, G::kMmiLanes}, {O::PSRLH, S::kRdRtSa, G::kMmiLanes}, {O::PSRAH, S::kRdRtSa, G::kMmiLanes},
  {O::PSLLW, S::kRdRtSa, G::kMmiLanes}, {O::PSRLW, S::kRdRtSa, G::kMmiLanes}, {O::PSRAW, S::kRdRtSa, G::kMmiLanes},
  {O::PSLLVW, S::kRdRtRs, G::kMmiLanes}, {O::PSRLVW, S::kRdRtRs, G::kMmiLanes}, {O::PSRAVW, S::kRdRtRs, G::kMmiLanes},
  {O::PAND, S::kRdRsRt, G::kMmiLanes}, {O::POR, S::kRdRsRt, G::kMmiLanes}, {O::PXOR, S::kRdRsRt, G::kMmiLanes},
  {O::PNOR, S::kRdRsRt, G::kMmiLanes}, {O::PLZCW, S::kRdRs, G::kMmiLanes},

  // ---- MMI moves, packs, SA
  {O::PEXTLW, S::kRdRsRt, G::kMmiMoves}, {O::PEXTUW, S::kRdRsRt, G::kMmiMoves}, {O::PEXTLH, S::kRdRsRt, G::kMmiMoves},
  {O::PEXTUH, S::kRdRsRt, G::kMmiMoves}, {O::PEXTLB, S::kRdRsRt, G::kMmiMoves}, {O::PEXTUB, S::kRdRsRt, G::kMmiMoves},
  {O::PPACW, S::kRdRsRt, G::kMmiMoves}, {O::PPACH, S::kRdRsRt, G::kMmiMoves}, {O::PPACB, S::kRdRsRt, G::kMmiMoves},
  {O::PEXT5, S::kRdRt, G::kMmiMoves}, {O::PPAC5, S::kRdRt, G::kMmiMoves}, {O::PINTH, S::kRdRsRt, G::kMmiMoves},
  {O::PINTEH, S::kRdRsRt, G::kMmiMoves}, {O::PCPYLD, S::kRdRsRt, G::kMmiMoves}, {O::PCPYUD, S::kRdRsRt, G::kMmiMoves},
  {O::PCPYH, S::kRdRt, G::kMmiMoves}, {O::PEXEH, S::kRdRt, G::kMmiMoves}, {O::PREVH, S::kRdRt, G::kMmiMoves},
  {O::PEXCH, S::kRdRt, G::kMmiMoves}, {O::PEXEW, S::kRdRt, G::kMmiMoves}, {O::PROT3W, S::kRdRt, G::kMmiMoves},
  {O::PEXCW, S::kRdRt, G::kMmiMoves}, {O::QFSRV, S::kRdRsRt, G::kMmiMoves}, {O::MFSA, S::kRd, G::kMmiMoves},
  {O::MTSA, S::kRs, G::kMmiMoves}, {O::MTSAB, S::kRsImm, G::kMmiMoves}, {O::MTSAH, S::kRsImm, G::kMmiMoves},

  // ---- the 128-bit HI/LO
  {O::PMFHI, S::kRd, G::kMmiHiLo}, {O::PMFLO, S::kRd, G::kMmiHiLo}, {O::PMTHI, S::kRs, G::kMmiHiLo},
  {O::PMTLO, S::kRs, G::kMmiHiLo}, {O::PMFHL_LW, S::kRd, G::kMmiHiLo}, {O::PMFHL_UW, S::kRd, G::kMmiHiLo},
  {O::PMFHL_SLW, S::kRd, G::kMmiHiLo}, {O::PMFHL_LH, S::kRd, G::kMmiHiLo}, {O::PMFHL_SH, S::kRd, G::kMmiHiLo},
  {O::PMTHL_LW, S::kRs, G::kMmiHiLo},
  {O::PMULTW, S::kRdRsRt, G::kMmiHiLo}, {O::PMULTUW, S::kRdRsRt, G::kMmiHiLo}, {O::PMADDW, S::kRdRsRt, G::kMmiHiLo},
  {O::PMADDUW, S::kRdRsRt, G::kMmiHiLo}, {O::PMSUBW, S::kRdRsRt, G::kMmiHiLo}, {O::PMULTH, S::kRdRsRt, G::kMmiHiLo},
  {O::PMADDH, S::kRdRsRt, G::kMmiHiLo}, {O::PMSUBH, S::kRdRsRt, G::kMmiHiLo}, {O::PHMADH, S::kRdRsRt, G::kMmiHiLo},
  {O::PHMSBH, S::kRdRsRt, G::kMmiHiLo}, {O::PDIVW, S::kRsRt, G::kMmiHiLo}, {O::PDIVUW, S::kRsRt, G::kMmiHiLo},
  {O::PDIVBW, S::kRsRt, G::kMmiHiLo},

  // ---- loads and stores (glue)
  {O::LQ, S::kMemory, G::kMemory}, {O::SQ, S::kMemory, G::kMemory}, {O::LD, S::kMemory, G::kMemory},
  {O::SD, S::kMemory, G::kMemory}, {O::LW, S::kMemory, G::kMemory}, {O::LWU, S::kMemory, G::kMemory},
  {O::SW, S::kMemory, G::kMemory}, {O::LH, S::kMemory, G::kMemory}, {O::LHU, S::kMemory, G::kMemory},
  {O::SH, S::kMemory, G::kMemory}, {O::LB, S::kMemory, G::kMemory}, {O::LBU, S::kMemory, G::kMemory},
  {O::SB, S::kMemory, G::kMemory},
};
// clang-format on

struct GroupName {
  Group group;
  // A view that owns nothing. The rows use string literals, which live as long as the process, so
  // views handed out by groupName stay valid.
  std::string_view name;
};
// A new group needs a row here as well as its enumerator: without one parseGroup cannot select it
// and groupName prints "?". The order of the rows does not matter, since both searches compare
// whole values and neither groups nor names repeat. The memory row exists for groupName only.
constexpr GroupName kGroupNames[] = {
    {Group::kInteger, "integer"},     {Group::kMulDiv, "muldiv"},     {Group::kMmiLanes, "mmi-lanes"},
    {Group::kMmiMoves, "mmi-moves"},  {Group::kMmiHiLo, "mmi-hilo"},  {Group::kMemory, "memory"},
};

}  // namespace

// The span points into the static table, so it stays valid for the whole process and nobody has to
// free it. Its length comes from the array type, so a new row is picked up without a count to
// update. Entries come in table order, which the session's coverage check relies on when several
// instructions tie for the fewest appearances: it names the first of them.
std::span<const CatalogueEntry> catalogue() { return kEntries; }

// Compares the name exactly, including case: "muldiv" gives Group::kMulDiv, while "MulDiv" and
// "mul" match no row. The output parameter is written only on a match, so after false it still
// holds what the caller put there, such as the default kInteger of ProgramOptions. Callers must
// therefore check the result before they use the group.
bool parseGroup(std::string_view name, Group& group) {
  for (const GroupName& g : kGroupNames) {
    // The second condition keeps the glue group from being selected. For "memory" the name matches
    // the last row but the group test fails, the loop runs out and the result is false, as for an
    // unknown name. Without it a session could concentrate on loads and stores, which are meant to
    // appear only between the instructions of another group.
    if (g.name == name && g.group != Group::kMemory) {
      group = g.group;
      return true;
    }
  }
  // No fallback group is chosen here, so a misspelt name cannot quietly turn into a run of some
  // other group.
  return false;
}

// Not quite the inverse of parseGroup: kMemory gives "memory" here, although parseGroup refuses
// that name. For the other five groups, passing the result to parseGroup gives the same group
// back. The result is a view, so code that builds a message with + has to make a std::string of it
// first, as the session does for its label.
std::string_view groupName(Group g) {
  for (const GroupName& n : kGroupNames) {
    if (n.group == g) return n.name;
  }
  // Reached only by a value without a row, since the six enumerators all have one. A printable
  // mark keeps reports readable where an empty view would leave a gap in the text.
  return "?";
}

}  // namespace eefuzz
