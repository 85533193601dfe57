/*
 * Turns VU instruction words into records of the registers, unit class and latency each half uses.
 * vuDecodePair loads two words for vuDecodeWords, which decodes upper and lower separately, each
 * through a first table that may lead on to a second, and then compares them for conflicts over
 * the upper's destination. VuDecodeCache keeps one such record per eight bytes of micro memory:
 * ask matches first, and call rebuild when it says no, before reading pairs.
 */
#include "vu_decoder.h"

#include "vu_efu.h"
#include "vu_float.h"

namespace {

void addVfRead(VuDecodedOp& op, uint32_t reg, uint8_t mask) {
  // vf0 is never written, so reading it never waits.
  if (reg == 0 || mask == 0) return;
  // A register named twice, as when fs and ft are the same, becomes one entry with the lanes
  // merged. No decoder here adds more than two registers, which is all vfRead can hold.
  for (uint8_t i = 0; i < op.vfReadCount; ++i) {
    if (op.vfRead[i].reg == reg) {
      op.vfRead[i].mask |= mask;
      return;
    }
  }
  op.vfRead[op.vfReadCount++] = VuVfAccess{static_cast<uint8_t>(reg), mask};
}

void setVfWrite(VuDecodedOp& op, uint32_t reg, uint8_t mask) {
  if (reg == 0 || mask == 0) return;
  op.vfWrite = VuVfAccess{static_cast<uint8_t>(reg), mask};
}

// One bit per integer register, with bit 0 masked off because vi0 is constant: register 3 gives 8,
// register 0 gives 0 and so never causes a wait.
uint16_t viBit(uint32_t reg) { return static_cast<uint16_t>((1u << reg) & 0xFFFEu); }

VuDecodedOp illegalOp() {
  VuDecodedOp op;
  op.illegal = true;
  return op;
}

VuDecodedOp fmacOp() {
  VuDecodedOp op;
  op.unitClass = VuUnitClass::Fmac;
  op.latency = 4;
  return op;
}

// The multiply-add and multiply-subtract opcodes, which take ACC as an input; 46 is OPMSUB.
bool readsAccFirstTable(uint32_t opcode) {
  return (opcode >= 8 && opcode <= 15) || opcode == 33 || opcode == 35 || opcode == 37 || opcode == 39 ||
         opcode == 41 || opcode == 45 || opcode == 46;
}

bool isAccumulatorForm(uint32_t index) {
  return index <= 15 || (index >= 24 && index <= 28) || index == 30 || (index >= 32 && index <= 42) ||
         (index >= 44 && index <= 46);
}

// Same idea for the second table, but without 46: there it is OPMULA, which writes ACC without
// reading it.
bool readsAccSecondTable(uint32_t index) {
  return (index >= 8 && index <= 15) || index == 33 || index == 35 || index == 37 || index == 39 || index == 41 ||
         index == 45;
}

VuDecodedOp decodeUpperFirstTable(uint32_t word) {
  const uint32_t opcode = word & 63;
  const uint8_t dest = (word >> 21) & 15;
  const uint32_t ft = (word >> 16) & 31;
  const uint32_t fs = (word >> 11) & 31;
  const uint32_t fd = (word >> 6) & 31;
  VuDecodedOp op = fmacOp();
  addVfRead(op, fs, dest);
  if (opcode <= 27) {
    addVfRead(op, ft, vuLaneBit(opcode & 3));
  } else if (opcode >= 40) {
    // The outer product OPMSUB pairs different lanes of fs and ft, so x, y and z of ft count
    // whatever dest says.
    if (opcode == 46) addVfRead(op, ft, 0xE);
    else addVfRead(op, ft, dest);
  }
  if (readsAccFirstTable(opcode)) op.accRead = dest;
  setVfWrite(op, fd, dest);
  return op;
}

VuDecodedOp decodeUpperSecondTable(uint32_t word) {
  // Bits 6 to 10 and the low two bits form one number: 7 and 3 give 7 * 4 + 3 = 31, which is CLIP.
  const uint32_t index = ((word >> 6) & 31) * 4 + (word & 3);
  const uint8_t dest = (word >> 21) & 15;
  const uint32_t ft = (word >> 16) & 31;
  const uint32_t fs = (word >> 11) & 31;
  VuDecodedOp op = fmacOp();
  if (isAccumulatorForm(index)) {
    addVfRead(op, fs, dest);
    if (index <= 27) addVfRead(op, ft, vuLaneBit(index & 3));
    else if (index == 46) addVfRead(op, ft, 0xE);
    else if (index >= 40) addVfRead(op, ft, dest);
    // These forms put their result in ACC, so vfWrite stays empty and the pair check finds no
    // conflict for them.
    op.accWrite = dest;
    if (readsAccSecondTable(index)) op.accRead = dest;
    return op;
  }
  // Conversions and ABS: the destination is ft here, not fd, whose bits are part of the index.
  if ((index >= 16 && index <= 23) || index == 29) {
    addVfRead(op, fs, dest);
    setVfWrite(op, ft, dest);
    return op;
  }
  // CLIP compares x, y and z of fs with w of ft. It changes only clip flags, which the record does
  // not track, so no write is set.
  if (index == 31) {
    addVfRead(op, fs, 0xE);
    addVfRead(op, ft, 0x1);
    return op;
  }
  // These keep the Fmac class and its latency but name no registers, so they wait for none.
  if (index == 47 || index == 48) return op;
  return illegalOp();
}

VuDecodedOp lowerOp(VuUnitClass unitClass, uint8_t latency) {
  VuDecodedOp op;
  op.unitClass = unitClass;
  op.latency = latency;
  return op;
}

// Decodes the lower operations whose index is split between bits 6 to 10 and the low two bits.
// LQI, for example, has 13 and 0 there: 13 * 4 + 0 = 0x34. The unit number matters because MFP,
// XGKICK, WAITP and the EFU operations are illegal on any unit but 1.
VuDecodedOp decodeLowerSecondTable(uint8_t unitNumber, uint32_t word) {
  const uint32_t index = ((word >> 6) & 31) * 4 + (word & 3);
  const uint32_t is = (word >> 11) & 15;
  const uint32_t it = (word >> 16) & 15;
  const uint32_t fs = (word >> 11) & 31;
  const uint32_t ft = (word >> 16) & 31;
  const uint8_t dest = (word >> 21) & 15;
  // fsf and ftf share the four bits of dest, so an operation uses either the lane mask or these
  // two lane numbers.
  const uint8_t fsfBit = vuLaneBit((word >> 21) & 3);
  const uint8_t ftfBit = vuLaneBit((word >> 23) & 3);
  const bool vu1 = unitNumber == 1;
  VuDecodedOp op;
  switch (index) {
    case 0x30:  // MOVE
      op = lowerOp(VuUnitClass::Fmac, 4);
      addVfRead(op, fs, dest);
      setVfWrite(op, ft, dest);
      return op;
    case 0x31:  // MR32
      op = lowerOp(VuUnitClass::Fmac, 4);
      // MR32 rotates the lanes, x taking y and w taking x, so dest does not name the lanes read;
      // all four are counted.
      addVfRead(op, fs, 0xF);
      setVfWrite(op, ft, dest);
      return op;
    case 0x34:  // LQI
    case 0x36:  // LQD
      op = lowerOp(VuUnitClass::LoadStore, 4);
      op.incrementLatency1 = true;
      op.viRead = viBit(is);
      op.viWrite = viBit(is);
      op.branchBackup = true;
      setVfWrite(op, ft, dest);
      return op;
    case 0x35:  // SQI
    case 0x37:  // SQD
      op = lowerOp(VuUnitClass::LoadStore, 1);
      op.incrementLatency1 = true;
      addVfRead(op, fs, dest);
      // In the vector stores the address register is it, while the is bits belong to the fs data
      // register. The loads above use is for the address.
      op.viRead = viBit(it);
      op.viWrite = viBit(it);
      op.branchBackup = true;
      return op;
    case 0x38:  // DIV
    case 0x3A:  // RSQRT
      // The result goes to Q, which has no register field in the record; only the source lanes can
      // hold this operation up.
      op = lowerOp(VuUnitClass::Fdiv, index == 0x38 ? 7 : 13);
      addVfRead(op, fs, fsfBit);
      addVfRead(op, ft, ftfBit);
      return op;
    case 0x39:  // SQRT
      op = lowerOp(VuUnitClass::Fdiv, 7);
      addVfRead(op, ft, ftfBit);
      return op;
    case 0x3B:  // WAITQ
      op = lowerOp(VuUnitClass::Fdiv, 0);
      op.waitQ = true;
      return op;
    case 0x3C:  // MTIR
      op = lowerOp(VuUnitClass::Integer, 1);
      addVfRead(op, fs, fsfBit);
      op.viWrite = viBit(it);
      op.branchBackup = true;
      return op;
    case 0x3D:  // MFIR
      op = lowerOp(VuUnitClass::Fmac, 4);
      op.viRead = viBit(is);
      setVfWrite(op, ft, dest);
      return op;
    case 0x3E:  // ILWR
      op = lowerOp(VuUnitClass::LoadStore, 4);
      op.viRead = viBit(is);
      op.viWrite = viBit(it);
      return op;
    case 0x3F:  // ISWR
      op = lowerOp(VuUnitClass::LoadStore, 1);
      op.viRead = viBit(is) | viBit(it);
      return op;
    case 0x40:  // RNEXT
    case 0x41:  // RGET
      op = lowerOp(VuUnitClass::Fmac, 4);
      setVfWrite(op, ft, dest);
      return op;
    case 0x42:  // RINIT
    case 0x43:  // RXOR
      op = lowerOp(VuUnitClass::Integer, 1);
      addVfRead(op, fs, fsfBit);
      return op;
    case 0x64:  // MFP
      if (!vu1) return illegalOp();
      op = lowerOp(VuUnitClass::Fmac, 4);
      setVfWrite(op, ft, dest);
      return op;
    case 0x68:  // XTOP
    case 0x69:  // XITOP
      op = lowerOp(VuUnitClass::Integer, 1);
      op.viWrite = viBit(it);
      return op;
    case 0x6C:  // XGKICK
      if (!vu1) return illegalOp();
      op = lowerOp(VuUnitClass::Xgkick, 2);
      op.viRead = viBit(is);
      return op;
    case 0x7B:  // WAITP
      if (!vu1) return illegalOp();
      op = lowerOp(VuUnitClass::Efu, 0);
      op.waitP = true;
      return op;
    default:
      break;
  }
  // A latency of 0 means the index is no EFU operation, and control falls to the illegal result
  // below.
  const int efuLatency = vuEfuLatency(index);
  if (efuLatency > 0 && vu1) {
    op = lowerOp(VuUnitClass::Efu, static_cast<uint8_t>(efuLatency));
    // Lanes each operation really uses: x, y, z for the sums and lengths, x and y or x and z for
    // the two arctangents of a ratio, all four for ESUM, and one fsf lane for the rest.
    switch (index) {
      case 0x70: case 0x71: case 0x72: case 0x73: addVfRead(op, fs, 0xE); break;
      case 0x74: addVfRead(op, fs, 0xC); break;
      case 0x75: addVfRead(op, fs, 0xA); break;
      case 0x76: addVfRead(op, fs, 0xF); break;
      default: addVfRead(op, fs, fsfBit); break;
    }
    return op;
  }
  return illegalOp();
}

}  // namespace

VuDecodedOp vuDecodeUpper(uint32_t word) {
  const uint32_t opcode = word & 63;
  // Opcodes 60 to 63 select the second table, where their low two bits become part of the index;
  // 48 to 59 are undefined.
  if (opcode < 48) return decodeUpperFirstTable(word);
  if (opcode >= 60) return decodeUpperSecondTable(word);
  return illegalOp();
}

VuDecodedOp vuDecodeLower(uint8_t unitNumber, uint32_t word) {
  // Both words do nothing: 0 would decode as LQ with an empty dest, and 0x8000033C is MOVE with an
  // empty dest, the customary lower NOP. Returning a default record keeps them from occupying a
  // unit.
  if (word == 0 || word == 0x8000033Cu) return VuDecodedOp{};
  const uint32_t opcode = word >> 25;
  const uint32_t is = (word >> 11) & 15;
  const uint32_t it = (word >> 16) & 15;
  const uint32_t fs = (word >> 11) & 31;
  const uint32_t ft = (word >> 16) & 31;
  const uint8_t dest = (word >> 21) & 15;
  VuDecodedOp op;
  switch (opcode) {
    case 0x00:  // LQ
      op = lowerOp(VuUnitClass::LoadStore, 4);
      op.viRead = viBit(is);
      setVfWrite(op, ft, dest);
      return op;
    case 0x01:  // SQ
      op = lowerOp(VuUnitClass::LoadStore, 1);
      op.viRead = viBit(it);
      addVfRead(op, fs, dest);
      return op;
    case 0x04:  // ILW
      op = lowerOp(VuUnitClass::LoadStore, 4);
      op.viRead = viBit(is);
      op.viWrite = viBit(it);
      return op;
    case 0x05:  // ISW
      op = lowerOp(VuUnitClass::LoadStore, 1);
      op.viRead = viBit(is) | viBit(it);
      return op;
    case 0x08:  // IADDIU
    case 0x09:  // ISUBIU
      op = lowerOp(VuUnitClass::Integer, 1);
      op.viRead = viBit(is);
      op.viWrite = viBit(it);
      op.branchBackup = true;
      return op;
    case 0x10:  // FCEQ
    case 0x12:  // FCAND
    case 0x13:  // FCOR
      op = lowerOp(VuUnitClass::Integer, 1);
      // The destination is fixed: these clip flag tests put their result in vi1 whatever the
      // word's register fields hold.
      op.viWrite = viBit(1);
      return op;
    case 0x11:  // FCSET
    case 0x15:  // FSSET
      return lowerOp(VuUnitClass::Fmac, 4);
    case 0x14:  // FSEQ
    case 0x16:  // FSAND
    case 0x17:  // FSOR
    case 0x1C:  // FCGET
      op = lowerOp(VuUnitClass::Integer, 1);
      op.viWrite = viBit(it);
      return op;
    case 0x18:  // FMEQ
    case 0x1A:  // FMAND
    case 0x1B:  // FMOR
      op = lowerOp(VuUnitClass::Integer, 1);
      op.viRead = viBit(is);
      op.viWrite = viBit(it);
      return op;
    case 0x20:  // B
      return lowerOp(VuUnitClass::Branch, 0);
    case 0x21:  // BAL
      op = lowerOp(VuUnitClass::Branch, 1);
      // The link register gets the return address, hence latency 1 where a plain B has 0.
      op.viWrite = viBit(it);
      return op;
    case 0x24:  // JR
    case 0x2C:  // IBLTZ
    case 0x2D:  // IBGTZ
    case 0x2E:  // IBLEZ
    case 0x2F:  // IBGEZ
      op = lowerOp(VuUnitClass::Branch, 0);
      op.viRead = viBit(is);
      return op;
    case 0x25:  // JALR
      op = lowerOp(VuUnitClass::Branch, 1);
      op.viRead = viBit(is);
      op.viWrite = viBit(it);
      return op;
    case 0x28:  // IBEQ
    case 0x29:  // IBNE
      op = lowerOp(VuUnitClass::Branch, 0);
      op.viRead = viBit(is) | viBit(it);
      return op;
    // Opcode 0x40 is shared by many operations; the low six bits tell them apart below.
    case 0x40:
      break;
    default:
      return illegalOp();
  }
  const uint32_t function = word & 63;
  const uint32_t id = (word >> 6) & 15;
  switch (function) {
    case 0x30:  // IADD
    case 0x31:  // ISUB
    case 0x34:  // IAND
    case 0x35:  // IOR
      op = lowerOp(VuUnitClass::Integer, 1);
      op.viRead = viBit(is) | viBit(it);
      op.viWrite = viBit(id);
      op.branchBackup = true;
      return op;
    case 0x32:  // IADDI
      op = lowerOp(VuUnitClass::Integer, 1);
      op.viRead = viBit(is);
      // IADDI writes it, not id, because its immediate lies in the bits that hold id in the forms
      // above.
      op.viWrite = viBit(it);
      op.branchBackup = true;
      return op;
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x3F:
      return decodeLowerSecondTable(unitNumber, word);
    default:
      return illegalOp();
  }
}

VuDecodedPair vuDecodeWords(uint8_t unitNumber, uint32_t lower, uint32_t upper) {
  VuDecodedPair pair;
  pair.lower = lower;
  pair.upper = upper;
  pair.iBit = (upper >> 31) & 1;
  pair.eBit = (upper >> 30) & 1;
  pair.mBit = (upper >> 29) & 1;
  pair.dBit = (upper >> 28) & 1;
  pair.tBit = (upper >> 27) & 1;
  pair.upperOp = vuDecodeUpper(upper);
  // With the I bit the lower word is the immediate for I, not an instruction.
  if (!pair.iBit) pair.lowerOp = vuDecodeLower(unitNumber, lower);
  const VuVfAccess& upperWrite = pair.upperOp.vfWrite;
  // A zero mask covers both "no vector result" and a write to vf0, which setVfWrite drops, so vf0
  // never counts as a conflict.
  if (upperWrite.mask != 0) {
    const VuDecodedOp& low = pair.lowerOp;
    // Registers are compared without their lanes, so an upper writing vf5.x and a lower writing
    // vf5.w still conflict.
    const bool lowerWrites = low.vfWrite.mask != 0 && low.vfWrite.reg == upperWrite.reg;
    bool lowerReads = false;
    for (uint8_t i = 0; i < low.vfReadCount; ++i) {
      if (low.vfRead[i].reg == upperWrite.reg) lowerReads = true;
    }
    // Example with an upper that writes vf5: a lower SQ storing vf5 sets oldValueReg to 5 and
    // leaves discardReg at kVuNoRegister, while a lower LQ into vf5 sets both to 5.
    if (lowerReads || lowerWrites) pair.oldValueReg = upperWrite.reg;
    if (lowerWrites) pair.discardReg = upperWrite.reg;
  }
  return pair;
}

VuDecodedPair vuDecodePair(uint8_t unitNumber, const uint8_t* code, uint32_t pc) {
  // The lower word comes first in memory, the upper four bytes later.
  return vuDecodeWords(unitNumber, vuLoad32(code + pc), vuLoad32(code + pc + 4));
}

VuDecodeCache::VuDecodeCache() : pairs_(kPairs) {}

void VuDecodeCache::clear() {
  for (auto& p : pairs_) p = VuDecodedPair{};
  code_ = nullptr;
  memory_ = nullptr;
  codeSize_ = 0;
  pairCount_ = 0;
  version_ = 0;
  // matches fails from here on, even for a null code pointer with size and version 0.
  valid_ = false;
}

void VuDecodeCache::rebuild(uint8_t unitNumber, const uint8_t* code, uint32_t codeSize, const void* memory,
                            uint64_t version) {
  // Leftover bytes short of a full pair are dropped and anything past kPairs is ignored: 20 bytes
  // give 2 pairs, 16384 give 2048. Entries from pairCount_ up keep their earlier contents, and
  // pair() does no range check, so callers must stay below pairCount().
  pairCount_ = codeSize / 8 < kPairs ? codeSize / 8 : kPairs;
  for (uint32_t i = 0; i < pairCount_; ++i) pairs_[i] = vuDecodePair(unitNumber, code, i * 8);
  code_ = code;
  memory_ = memory;
  codeSize_ = codeSize;
  version_ = version;
  valid_ = true;
}
