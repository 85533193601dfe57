// GsCore's packet path: GIF tags in PACKED, REGLIST and IMAGE form, the
// whole-upload fast path, and the register writes they lead to.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gif_tag.h"
#include "gs_core.h"
#include "gs_privileged_registers.h"

namespace {

// The copy lets p have any alignment. The bit positions used on the result assume a little-endian
// host, where byte 0 holds bits 0 to 7.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The result is cut to 32 bits, so count may be at most 32. For example, bits(0x1234, 4, 8) shifts
// to 0x123, masks with 0xFF and gives 0x23.
inline uint32_t bits(uint64_t value, unsigned low, unsigned count) {
  return uint32_t((value >> low) & ((uint64_t(1) << count) - 1));
}

// RGBAQ's and PACKED ST's Q: a Q of 0 (or NaN) would divide texture
// coordinates by nothing, so it becomes 1.0.
inline float qFromBits(uint32_t pattern) {
  // Negative zero compares equal to 0.0f, so it becomes 1.0 as well. Infinities pass unchanged.
  const float q = std::bit_cast<float>(pattern);
  return (q == 0.0f || std::isnan(q)) ? 1.0f : q;
}

// Serves PRIM and PRMODE alike, as their flags sit at the same bits; bits above 10 are ignored.
// For example, 0x156 gives type 6 with TME, ABE and FST set and the other flags clear.
GsPrimAttributes primAttributes(uint64_t value) {
  GsPrimAttributes a;
  a.type = uint8_t(bits(value, 0, 3));
  a.IIP = uint8_t(bits(value, 3, 1));
  a.TME = uint8_t(bits(value, 4, 1));
  a.FGE = uint8_t(bits(value, 5, 1));
  a.ABE = uint8_t(bits(value, 6, 1));
  a.AA1 = uint8_t(bits(value, 7, 1));
  a.FST = uint8_t(bits(value, 8, 1));
  a.CTXT = uint8_t(bits(value, 9, 1));
  a.FIX = uint8_t(bits(value, 10, 1));
  return a;
}

// All but the type: PRMODE and PRMODECONT never change what is drawn, only how.
void takeFlags(GsPrimAttributes& to, const GsPrimAttributes& from) {
  // Assigning the whole struct would overwrite the type that the last PRIM write chose, so it is
  // saved first and put back after.
  const uint8_t type = to.type;
  to = from;
  to.type = type;
}

// The register writes the history ring records.
bool recordedInHistory(uint8_t reg) {
  switch (reg) {
    case kGsPRIM: case kGsTEX0_1: case kGsTEX0_2: case kGsTEX2_1: case kGsTEX2_2: case kGsXYOFFSET_1:
    case kGsXYOFFSET_2: case kGsTEXCLUT: case kGsTEXA: case kGsSCISSOR_1: case kGsSCISSOR_2: case kGsALPHA_1:
    case kGsALPHA_2: case kGsTEST_1: case kGsTEST_2:
      return true;
    // The range takes in both contexts' FRAME and ZBUF and the four transfer registers up to
    // TRXDIR. Vertex, colour and texture coordinate writes stay out, or they would crowd the ring.
    default: return reg >= kGsFRAME_1 && reg <= kGsTRXDIR;
  }
}

// The words are plain integers, so each access that may meet another thread goes through an
// atomic_ref. This needs the words aligned as std::atomic_ref<uint64_t> requires.
std::atomic_ref<uint64_t> privilegedWord(GsPrivilegedRegisters* block, GsPrivilegedRegisters::Word word) {
  return std::atomic_ref<uint64_t>(block->words[word]);
}

// SIGNAL and LABEL: the ID's bits under IDMSK replace those of one half of
// SIGLBLID (shift 0 for SIGID, 32 for LBLID); the other bits stay.
void updateSiglblid(GsPrivilegedRegisters* block, uint64_t value, unsigned shift) {
  // The ID is the low half of the value and the mask the high half. With ID 0x12, mask 0xFF and
  // shift 32, bits 32 to 39 of the word become 0x12 and the others keep their values.
  const uint64_t id = value & 0xFFFFFFFFull, mask = value >> 32;
  auto word = privilegedWord(block, GsPrivilegedRegisters::SIGLBLID);
  uint64_t old = word.load(std::memory_order_relaxed);
  // A failed exchange reloads old, so the new word is worked out again from what is there now. A
  // plain load and store could lose a change made to the other half in between.
  while (!word.compare_exchange_weak(old, (old & ~(mask << shift)) | ((id & mask) << shift),
                                     std::memory_order_relaxed)) {
  }
}

constexpr uint64_t kCsrSignal = 1, kCsrFinish = 2;

}  // namespace

// A packet under 16 bytes cannot hold even one tag and is ignored. Without a backend the whole
// packet is dropped, its register writes included. The mutex has to be recursive, because the fast
// path reaches uploadImage, which locks it again.
void GsCore::processGifPacket(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length < 16) return;
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  if (!backend_) return;
  // Flushing before the parse means that the draws of earlier packets are finished when this one
  // starts to change state.
  if (settings_.drainEveryPacket) backend_->flush();
  // The fast path returns false before it writes any register, so the general parser can start
  // from the first byte with the state untouched.
  if (tryFastUploadLocked(data, length)) return;
  parsePacketLocked(data, length);
}

// One host-to-local image upload as a packet of its own: four A+D writes of
// BITBLTBUF, TRXPOS, TRXREG and TRXDIR, then one IMAGE tag whose data fills
// the packet exactly. The first tag's EOP, PRE and PRIM are not looked at.
bool GsCore::tryFastUploadLocked(const uint8_t* data, uint32_t length) {
  // 96 bytes are the first tag (16), four A+D quadwords (64) and the IMAGE tag (16). The reads
  // below rely on this test.
  if (length < 96) return false;
  const GifTag first = GifTag::decode(data);
  if (first.NLOOP != 4 || first.FLG != kGifPacked || first.NREG != 1 || first.descriptor(0) != kGifPackedAD)
    return false;
  uint64_t values[4];
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* qword = data + 16 + 16 * i;
    // Byte 8 of an A+D quadword is the register number. Comparing it with consecutive numbers
    // demands the four registers in exactly this order, so values[0] is BITBLTBUF and values[3] is
    // TRXDIR.
    if (qword[8] != kGsBITBLTBUF + i) return false;
    values[i] = load64(qword);
  }
  if (bits(values[3], 0, 2) != kGsHostToLocal) return false;
  // RRW and RRH: a transfer with no width or no height is left to the general parser.
  if (bits(values[2], 0, 12) == 0 || bits(values[2], 32, 12) == 0) return false;
  const GifTag image = GifTag::decode(data + 80);
  if (image.FLG != kGifImage || image.NLOOP == 0) return false;
  // An NLOOP of 4 needs 96 + 64 = 160 bytes. A shorter or longer packet goes to the general
  // parser, which handles cut-off data and further tags.
  if (uint64_t(length) != 96 + 16 * uint64_t(image.NLOOP)) return false;
  // The four register writes still reach the history through writeRegisterUnlocked, but the two
  // tags leave no GIF tag entries on this path.
  uploadImage(values[0], values[1], values[2], values[3], data + 96, length - 96);
  return true;
}

// The caller holds the mutex and has checked backend_, which the IMAGE branch uses without a test.
// Offset never passes length, so the unsigned length - offset cannot wrap; every step below keeps
// to that.
void GsCore::parsePacketLocked(const uint8_t* data, uint32_t length) {
  uint32_t offset = 0;
  // EOP does not end the packet: every tag sequence in it is parsed.
  while (length - offset >= 16) {
    // Each tag starts with Q at 1.0. A PACKED ST may then change it, and a PACKED RGBAQ leaves it
    // alone, so a tag without ST draws with 1.0.
    regs_.Q = 1.0f;
    const GifTag tag = GifTag::decode(data + offset);
    const uint32_t registers = tag.registerCount();
    if (!history_.paused()) {
      GsHistoryEntry e = historyEntry(kGsHistoryGifTag);
      e.packetLength = length;
      e.NLOOP = tag.NLOOP;
      e.FLG = tag.FLG;
      e.NREG = uint8_t(registers);
      recordHistoryLocked(e);
    }
    // PRIM must go in before the tag's data: it sets the type by which the vertices are assembled
    // and empties the vertex queue.
    if (tag.PRE) writeRegisterUnlocked(kGsPRIM, tag.PRIM);
    offset += 16;

    if (tag.FLG == kGifPacked) {
      for (uint32_t loop = 0; loop < tag.NLOOP; ++loop)
        for (uint32_t k = 0; k < registers; ++k) {
          // When the data runs out, the writes made so far stay in effect and the rest of the tag
          // is dropped.
          if (length - offset < 16) return;
          writePackedRegisterUnlocked(tag.descriptor(k), load64(data + offset), load64(data + offset + 8));
          offset += 16;
        }
    } else if (tag.FLG == kGifReglist) {
      for (uint32_t loop = 0; loop < tag.NLOOP; ++loop)
        for (uint32_t k = 0; k < registers; ++k) {
          if (length - offset < 8) return;
          // A REGLIST descriptor is used directly as a register number, and the value has the
          // register's own layout. Y of an XYZ2 is therefore at bit 16 here, but at bit 32 in
          // PACKED form.
          writeRegisterUnlocked(tag.descriptor(k), load64(data + offset));
          offset += 8;
        }
      // The next tag starts on a 16-byte boundary.
      if ((uint64_t(tag.NLOOP) * registers) & 1) offset = std::min(offset + 8, length);
    } else {
      // IMAGE data that continues in the next packet is not carried over: the
      // backend's transfer stays open for whatever IMAGE data comes next.
      const uint32_t size = uint32_t(std::min<uint64_t>(16 * uint64_t(tag.NLOOP), length - offset));
      // Any format other than PACKED and REGLIST ends up here. The size is clipped to the bytes
      // that are left, so a tag with NLOOP 4 and only 32 bytes behind it passes on 32, not 64.
      backend_->writeTransferData(data + offset, size);
      offset += size;
    }
  }
}

void GsCore::writePackedRegister(uint8_t descriptor, uint64_t lo, uint64_t hi) {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  writePackedRegisterUnlocked(descriptor, lo, hi);
}

// Unpacks one quadword. PACKED spreads the fields over 128 bits, so colours, coordinates and
// vertices are decoded here, while PRIM, A+D and the plain registers are passed to
// writeRegisterUnlocked. The caller holds the mutex.
void GsCore::writePackedRegisterUnlocked(uint8_t descriptor, uint64_t lo, uint64_t hi) {
  // ADC is bit 111 of the quadword. When set, the vertex still enters the queue and advances it,
  // but the primitive it completes is not drawn.
  const bool adc = bits(hi, 47, 1) != 0;
  switch (descriptor) {
    case kGifPackedPRIM: writeRegisterUnlocked(kGsPRIM, lo & 0x7FF); break;
    case kGifPackedRGBAQ:
      // Each component is the low byte of its own 32-bit word. Q is not among them: it keeps the
      // value of the last ST or tag start.
      regs_.R = uint8_t(bits(lo, 0, 8));
      regs_.G = uint8_t(bits(lo, 32, 8));
      regs_.B = uint8_t(bits(hi, 0, 8));
      regs_.A = uint8_t(bits(hi, 32, 8));
      break;
    case kGifPackedST:
      regs_.S = std::bit_cast<float>(bits(lo, 0, 32));
      regs_.T = std::bit_cast<float>(bits(lo, 32, 32));
      regs_.Q = qFromBits(bits(hi, 0, 32));
      break;
    case kGifPackedUV:
      regs_.U = uint16_t(bits(lo, 0, 14));
      regs_.V = uint16_t(bits(lo, 32, 14));
      break;
    case kGifPackedXYZF2:
    case kGifPackedXYZF3:
      // Z starts at bit 4 here and has 24 bits, and the vertex brings its own fog. That fog goes
      // to this vertex alone; regs_.F does not change.
      queueVertex(bits(lo, 0, 16), bits(lo, 32, 16), bits(hi, 4, 24), uint8_t(bits(hi, 36, 8)),
                  descriptor == kGifPackedXYZF2 && !adc);
      break;
    case kGifPackedXYZ2:
    case kGifPackedXYZ3:
      // This form has no fog field, so the vertex takes the value of the last FOG write.
      queueVertex(bits(lo, 0, 16), bits(lo, 32, 16), bits(hi, 0, 32), regs_.F, descriptor == kGifPackedXYZ2 && !adc);
      break;
    case kGifPackedFOG: regs_.F = uint8_t(bits(hi, 36, 8)); break;
    // The low byte of the upper half is a full register number, so A+D reaches registers that a
    // 4-bit descriptor cannot name.
    case kGifPackedAD: writeRegisterUnlocked(uint8_t(hi), lo); break;
    case kGifPackedNOP: break;
    default:
      // TEX0_1, TEX0_2, CLAMP_1, CLAMP_2 and the reserved 0xB, as themselves.
      if (descriptor <= 0xB) writeRegisterUnlocked(descriptor, lo);
      break;
  }
}

// The wait comes before writeRegister takes the mutex, so this function does not itself hold the
// mutex while it waits.
void GsCore::writeRegisterLocked(uint8_t reg, uint64_t value) {
  idleWait();
  writeRegister(reg, value);
}

void GsCore::writeRegister(uint8_t reg, uint64_t value) {
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  writeRegisterUnlocked(reg, value);
}

// Every register write ends here, and the caller holds the mutex. The two contexts' registers have
// consecutive numbers, so reg minus the _1 number is the context index, 0 or 1. Most cases only
// store fields for later draws. Direct writes can arrive without a backend, hence the tests for
// it.
void GsCore::writeRegisterUnlocked(uint8_t reg, uint64_t value) {
  Registers& r = regs_;
  switch (reg) {
    case kGsPRIM: writePrim(value); break;
    case kGsRGBAQ:
      r.R = uint8_t(bits(value, 0, 8));
      r.G = uint8_t(bits(value, 8, 8));
      r.B = uint8_t(bits(value, 16, 8));
      r.A = uint8_t(bits(value, 24, 8));
      r.Q = qFromBits(bits(value, 32, 32));
      break;
    case kGsST:
      r.S = std::bit_cast<float>(bits(value, 0, 32));
      r.T = std::bit_cast<float>(bits(value, 32, 32));
      break;
    case kGsUV:
      r.U = uint16_t(bits(value, 0, 14));
      r.V = uint16_t(bits(value, 16, 14));
      break;
    case kGsXYZF2:
    case kGsXYZF3:
      // XYZF3 queues its vertex just as XYZF2 does, but completes a primitive without drawing it.
      queueVertex(bits(value, 0, 16), bits(value, 16, 16), bits(value, 32, 24), uint8_t(bits(value, 56, 8)),
                  reg == kGsXYZF2);
      break;
    case kGsXYZ2:
    case kGsXYZ3:
      queueVertex(bits(value, 0, 16), bits(value, 16, 16), bits(value, 32, 32), r.F, reg == kGsXYZ2);
      break;
    case kGsTEX0_1:
    case kGsTEX0_2: writeTex0(reg - kGsTEX0_1, value); break;
    case kGsCLAMP_1:
    case kGsCLAMP_2: r.context[reg - kGsCLAMP_1].CLAMP = value; break;
    case kGsFOG: r.F = uint8_t(bits(value, 56, 8)); break;
    case kGsTEX1_1:
    case kGsTEX1_2: r.context[reg - kGsTEX1_1].TEX1 = value; break;
    case kGsTEX2_1:
    case kGsTEX2_2: writeTex2(reg - kGsTEX2_1, value); break;
    case kGsXYOFFSET_1:
    case kGsXYOFFSET_2:
      // The offsets stay in sixteenths of a pixel: 0x8000 means 2048 pixels.
      r.context[reg - kGsXYOFFSET_1].xyoffset = {uint16_t(bits(value, 0, 16)), uint16_t(bits(value, 32, 16))};
      break;
    case kGsPRMODECONT:
      r.AC = uint8_t(bits(value, 0, 1));
      // Switching AC takes the flags at once from the register it now selects. The type stays that
      // of the last PRIM.
      takeFlags(r.attributes, r.AC ? r.prim : r.prmode);
      break;
    case kGsPRMODE:
      r.prmode = primAttributes(value);
      r.prmode.type = 0;
      // While AC is 1 the value only waits in r.prmode, until a PRMODECONT write selects it.
      if (r.AC == 0) takeFlags(r.attributes, r.prmode);
      break;
    case kGsTEXCLUT:
      r.texclut = {uint8_t(bits(value, 0, 6)), uint8_t(bits(value, 6, 6)), uint16_t(bits(value, 12, 10))};
      break;
    case kGsSCANMSK: r.SCANMSK = value; break;
    case kGsMIPTBP1_1:
    case kGsMIPTBP1_2: r.context[reg - kGsMIPTBP1_1].MIPTBP1 = value; break;
    case kGsMIPTBP2_1:
    case kGsMIPTBP2_2: r.context[reg - kGsMIPTBP2_1].MIPTBP2 = value; break;
    case kGsTEXA:
      r.TA0 = uint8_t(bits(value, 0, 8));
      r.AEM = uint8_t(bits(value, 15, 1));
      r.TA1 = uint8_t(bits(value, 32, 8));
      break;
    case kGsFOGCOL:
      r.FCR = uint8_t(bits(value, 0, 8));
      r.FCG = uint8_t(bits(value, 8, 8));
      r.FCB = uint8_t(bits(value, 16, 8));
      break;
    case kGsTEXFLUSH:
      if (backend_) backend_->textureFlush();
      break;
    case kGsSCISSOR_1:
    case kGsSCISSOR_2:
      r.context[reg - kGsSCISSOR_1].scissor = {uint16_t(bits(value, 0, 11)), uint16_t(bits(value, 16, 11)),
                                                uint16_t(bits(value, 32, 11)), uint16_t(bits(value, 48, 11))};
      break;
    case kGsALPHA_1:
    case kGsALPHA_2: r.context[reg - kGsALPHA_1].ALPHA = value; break;
    case kGsDIMX: r.DIMX = value; break;
    case kGsDTHE: r.DTHE = value; break;
    case kGsCOLCLAMP: r.COLCLAMP = value; break;
    case kGsTEST_1:
    case kGsTEST_2: r.context[reg - kGsTEST_1].TEST = value; break;
    case kGsPABE: r.PABE = uint8_t(bits(value, 0, 1)); break;
    case kGsFBA_1:
    case kGsFBA_2: r.context[reg - kGsFBA_1].FBA = value; break;
    case kGsFRAME_1:
    case kGsFRAME_2:
      r.context[reg - kGsFRAME_1].frame = {bits(value, 0, 9), bits(value, 16, 6), uint8_t(bits(value, 24, 6)),
                                           bits(value, 32, 32)};
      break;
    case kGsZBUF_1:
    case kGsZBUF_2:
      // The register holds just the low four bits of the depth format. Adding 0x30 gives the full
      // format number, so 0xA becomes 0x3A.
      r.context[reg - kGsZBUF_1].zbuf = {bits(value, 0, 9), uint8_t(bits(value, 24, 4) + 0x30),
                                         uint8_t(bits(value, 32, 1))};
      break;
    case kGsBITBLTBUF:
      // BITBLTBUF, TRXPOS and TRXREG only fill in the setup. Nothing moves until TRXDIR is
      // written, so they have to come first.
      r.transfer.SBP = bits(value, 0, 14);
      r.transfer.SBW = uint8_t(bits(value, 16, 6));
      r.transfer.SPSM = uint8_t(bits(value, 24, 6));
      r.transfer.DBP = bits(value, 32, 14);
      r.transfer.DBW = uint8_t(bits(value, 48, 6));
      r.transfer.DPSM = uint8_t(bits(value, 56, 6));
      break;
    case kGsTRXPOS:
      r.transfer.SSAX = uint16_t(bits(value, 0, 11));
      r.transfer.SSAY = uint16_t(bits(value, 16, 11));
      r.transfer.DSAX = uint16_t(bits(value, 32, 11));
      r.transfer.DSAY = uint16_t(bits(value, 48, 11));
      r.transfer.DIR = uint8_t(bits(value, 59, 2));
      break;
    case kGsTRXREG:
      r.transfer.RRW = uint16_t(bits(value, 0, 12));
      r.transfer.RRH = uint16_t(bits(value, 32, 12));
      break;
    case kGsTRXDIR: startTransfer(value); break;
    case kGsHWREG:
      if (backend_) {
        uint8_t bytes[8];
        std::memcpy(bytes, &value, 8);  // least significant byte first
        // These eight bytes take the same way as IMAGE data and continue the transfer that is
        // open.
        backend_->writeTransferData(bytes, 8);
      }
      break;
    case kGsFINISH:
      if (backend_) {
        // The drawing has to be finished before the FINISH bit is set below, because whoever sees
        // the bit takes the earlier work as done.
        backend_->flush();
        backend_->syncPoint(0);
      }
      if (privileged_) privileged_->csr().fetch_or(kCsrFinish);
      break;
    default: writePrivilegedRegister(reg, value); break;
  }
  // Recording comes after the switch, so a TRXDIR write leaves its transfer entry first and its
  // register entry second.
  if (recordedInHistory(reg) && !history_.paused()) {
    GsHistoryEntry e = historyEntry(kGsHistoryRegisterWrite);
    e.registerNumber = reg;
    e.registerValue = value;
    recordHistoryLocked(e);
  }
}

// The pseudo registers, SIGNAL and LABEL: only with a privileged block.
void GsCore::writePrivilegedRegister(uint8_t reg, uint64_t value) {
  if (privileged_ == nullptr) return;
  using W = GsPrivilegedRegisters;
  switch (reg) {
    case kGsDISPFB1: privilegedWord(privileged_, W::DISPFB1).store(value, std::memory_order_relaxed); break;
    case kGsDISPLAY1: privilegedWord(privileged_, W::DISPLAY1).store(value, std::memory_order_relaxed); break;
    case kGsDISPFB2: privilegedWord(privileged_, W::DISPFB2).store(value, std::memory_order_relaxed); break;
    case kGsDISPLAY2: privilegedWord(privileged_, W::DISPLAY2).store(value, std::memory_order_relaxed); break;
    case kGsBGCOLOR: privilegedWord(privileged_, W::BGCOLOR).store(value, std::memory_order_relaxed); break;
    case kGsSIGNAL:
      updateSiglblid(privileged_, value, 0);
      // The ID is stored before the bit that announces it. LABEL, below, changes its half of the
      // word without raising any bit in CSR.
      privileged_->csr().fetch_or(kCsrSignal);
      break;
    case kGsLABEL: updateSiglblid(privileged_, value, 32); break;
    default: break;  // no register of that number
  }
}

void GsCore::writePrim(uint64_t value) {
  Registers& r = regs_;
  r.prim = primAttributes(value);
  // With AC at 1, PRIM supplies type and flags. With AC at 0, only the type is taken and the flags
  // remain those of PRMODE.
  if (r.AC) {
    r.attributes = r.prim;
  } else {
    r.attributes.type = r.prim.type;
  }
  // Vertices left from an unfinished primitive are dropped, so they cannot join vertices of the
  // new type. This happens even when the type is the same as before.
  vertexCount_ = 0;
}

// The fields are taken from the whole 64-bit value, as TH lies across its middle in bits 30 to 33.
// Both this and writeTex2 pass the TEXCLUT state of the moment to loadClut, so TEXCLUT has to be
// written before them.
void GsCore::writeTex0(int context, uint64_t value) {
  GsTex0& t = regs_.context[context].tex0;
  t.TBP0 = bits(value, 0, 14);
  t.TBW = uint8_t(bits(value, 14, 6));
  t.PSM = uint8_t(bits(value, 20, 6));
  t.TW = uint8_t(bits(value, 26, 4));
  t.TH = uint8_t(bits(value, 30, 4));
  t.TCC = uint8_t(bits(value, 34, 1));
  t.TFX = uint8_t(bits(value, 35, 2));
  t.CBP = bits(value, 37, 14);
  t.CPSM = uint8_t(bits(value, 51, 4));
  t.CSM = uint8_t(bits(value, 55, 1));
  t.CSA = uint8_t(bits(value, 56, 5));
  t.CLD = uint8_t(bits(value, 61, 3));
  if (backend_) backend_->loadClut(t, regs_.texclut);
}

// TEX2 changes only the format and CLUT fields of the context's TEX0.
void GsCore::writeTex2(int context, uint64_t value) {
  GsTex0& t = regs_.context[context].tex0;
  // The fields sit at the same bits as in TEX0. Base, width and size of the texture keep what the
  // last TEX0 write gave them.
  t.PSM = uint8_t(bits(value, 20, 6));
  t.CBP = bits(value, 37, 14);
  t.CPSM = uint8_t(bits(value, 51, 4));
  t.CSM = uint8_t(bits(value, 55, 1));
  t.CSA = uint8_t(bits(value, 56, 5));
  t.CLD = uint8_t(bits(value, 61, 3));
  if (backend_) backend_->loadClut(t, regs_.texclut);
}

// Writing TRXDIR is what starts a transfer. XDIR is stored first, so that the log and the backend
// see the complete setup.
void GsCore::startTransfer(uint64_t value) {
  regs_.transfer.XDIR = bits(value, 0, 2);
  logTransfer();
  if (backend_) backend_->beginTransfer(regs_.transfer);
  if (!history_.paused()) recordHistoryLocked(historyEntry(kGsHistoryTransfer));
}

void GsCore::logTransfer() {
  // The count is a budget of log lines: it goes down by one per transfer, and at 0 logging stops.
  if (transferLogLinesLeft_ == 0) return;
  --transferLogLinesLeft_;
  const GsTransferSetup& s = regs_.transfer;
  std::fprintf(stderr, "[gsxfer] dir=%u DBP=%#x DBW=%u DPSM=%#x pos=(%u,%u) size=%ux%u SBP=%#x SPSM=%#x\n", s.XDIR,
               s.DBP, unsigned(s.DBW), unsigned(s.DPSM), unsigned(s.DSAX), unsigned(s.DSAY), unsigned(s.RRW),
               unsigned(s.RRH), s.SBP, unsigned(s.SPSM));
}

// Goes through the ordinary register writes, so the transfer registers keep these values
// afterwards and the history sees them. TRXDIR comes last because it opens the transfer with what
// the other three have set; the data can only follow that.
void GsCore::uploadImage(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir, const uint8_t* data,
                         uint32_t bytes) {
  if (data == nullptr || bytes == 0) return;
  std::lock_guard<std::recursive_mutex> lock(gsMutex_);
  if (!backend_) return;
  writeRegisterUnlocked(kGsBITBLTBUF, bitbltbuf);
  writeRegisterUnlocked(kGsTRXPOS, trxpos);
  writeRegisterUnlocked(kGsTRXREG, trxreg);
  writeRegisterUnlocked(kGsTRXDIR, trxdir);
  backend_->writeTransferData(data, bytes);
}
