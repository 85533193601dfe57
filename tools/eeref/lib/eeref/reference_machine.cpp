/*
 * Interprets a loaded ELF image one instruction at a time over its own RDRAM and scratchpad.
 * load() copies the segments and decodes the executable words in advance; run() then repeats
 * step(), which calls a bound handler or fetches a decoded instruction and passes it to execute().
 * Branches run their delay slot inside the same step and leave the destination in nextPc_, which
 * step() commits to the pc afterwards. Methods that return bool use false for "stop the run", with
 * the cause in failure_ and stopText_. Guest exceptions are different: raise() records them in
 * COP0 and execution continues.
 */
#include "eeref/reference_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "eegen/r5900_disasm.h"
#include "eeref/reference_mmi.h"

namespace eeref {

using eegen::Instruction;
using O = eegen::Opcode;

namespace {

// Registers hold 32-bit results sign-extended to 64 bits: 0x80000000 becomes 0xFFFFFFFF80000000.
uint64_t sx32(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }
int64_t s64(uint64_t v) { return static_cast<int64_t>(v); }

// The device windows: everything from 0xC0000000 up, and after folding the
// cached and uncached segments the BIOS, scratchpad, I/O, GS privileged and
// VU windows.
bool isDevice(uint32_t a) {
  if (a >= 0xC0000000u) return true;
  // Folding drops the segment bits, so 0xB0003000 is tested as 0x10003000 and falls into the I/O
  // window. Addresses below 0x80000000 are tested as they are.
  const uint32_t p = a >= 0x80000000u ? (a & 0x1FFFFFFFu) : a;
  return (p >= 0x1FC00000u && p < 0x20000000u) || (p >= 0x70000000u && p < 0x70004000u) ||
         (p >= 0x10000000u && p < 0x10010000u) || (p >= 0x12000000u && p < 0x12002000u) ||
         (p >= 0x11000000u && p < 0x11010000u);
}

// The scratchpad window and its image with bit 31 set.
bool isScratchpad(uint32_t a) { return (a & 0x7FFFFFFFu) - 0x70000000u < 0x4000u; }

constexpr uint32_t kAdEL = 4, kAdES = 5, kBreak = 9, kOverflow = 12;

}  // namespace

ReferenceMachine::ReferenceMachine()
    : rdram_(new uint8_t[kRdramSize]()), scratchpad_(new uint8_t[kScratchpadSize]()) {}

// Instructions are decoded once, here, so later stores to these addresses change memory but not
// what fetch() returns. Of the register state only the pc is set.
void ReferenceMachine::load(const eegen::ElfImage& elf) {
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  for (const eegen::ElfSegment& seg : elf.segments()) {
    const auto data = elf.segmentData(seg);
    // Bytes past the segment's file data, up to memSize, are written as zero; this is how a .bss
    // area gets cleared.
    for (uint32_t i = 0; i < seg.memSize; ++i) write8(seg.vaddr + i, i < data.size() ? data[i] : 0);
    if (seg.executable() && seg.fileSize >= 4) {
      lo = std::min(lo, seg.vaddr & ~3u);
      hi = std::max(hi, seg.vaddr + seg.fileSize);
    }
  }
  code_.clear();
  isCode_.clear();
  if (lo < hi) {
    codeBase_ = lo;
    // Rounds up to whole words: a range from 0x100000 to 0x100006 gives (6 + 3) / 4 = 2 slots.
    const size_t n = (hi - lo + 3) / 4;
    code_.resize(n);
    isCode_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t a = lo + static_cast<uint32_t>(4 * i);
      uint32_t w = 0;
      const eegen::ElfSegment* seg = elf.segmentContaining(a);
      // One array spans the lowest to the highest executable address, so it can include gaps or
      // data between segments. Those slots keep isCode_ at 0, and fetch() refuses them.
      if (seg && seg->executable() && elf.readWord(a, w)) {
        code_[i] = eegen::decode(w, a);
        isCode_[i] = 1;
      }
    }
  }
  s_.pc = elf.entry();
}

// Binding an address again replaces its handler. step() looks here before it fetches, so a handler
// also takes precedence over loaded code at that address.
void ReferenceMachine::bind(uint32_t address, NativeHandler handler) { handlers_[address] = std::move(handler); }

uint8_t* ReferenceMachine::hostByte(uint32_t a) const {
  // The scratchpad must be tested first, because isDevice() also claims its window and its image
  // at 0xF0000000.
  if (isScratchpad(a)) return scratchpad_.get() + (a & 0x3FFFu);
  if (isDevice(a)) return nullptr;
  // The mask makes RDRAM repeat every 32 MB and removes the segment bits, so 0x00100000,
  // 0x80100000 and 0x02100000 reach the same byte.
  return rdram_.get() + (a & 0x1FFFFFFu);
}

bool ReferenceMachine::read8(uint32_t a, uint8_t& v) const {
  const uint8_t* p = hostByte(a);
  if (!p) return false;
  v = *p;
  return true;
}

bool ReferenceMachine::write8(uint32_t a, uint8_t v) {
  uint8_t* p = hostByte(a);
  if (!p) return false;
  *p = v;
  return true;
}

// RDRAM takes any alignment, byte by byte; the scratchpad and the TLB-mapped
// range (device windows to generated code) refuse misaligned accesses with
// an address error, and a TLB miss is one too. BadVAddr is not written: the
// runtime's slow paths leave it alone.
ReferenceMachine::Route ReferenceMachine::route(uint32_t a, uint32_t size, bool write, uint32_t& routed) {
  routed = a;
  const bool mapped = a >= 0xC0000000u && !isScratchpad(a);
  if ((mapped || isScratchpad(a)) && (a % size) != 0) {
    raise(write ? kAdES : kAdEL);
    return Route::kFault;
  }
  if (!mapped) return Route::kGo;
  if (!translateTlb(a, routed)) {
    raise(write ? kAdES : kAdEL);
    return Route::kFault;
  }
  // A translation that leads outside RDRAM ends the run instead of raising a guest exception.
  if (routed >= kRdramSize) {
    failure_ = StopReason::kDeviceAccess;
    char buf[80];
    std::snprintf(buf, sizeof buf, "TLB-mapped 0x%08X reaches physical 0x%08X", a, routed);
    stopText_ = buf;
    return Route::kStop;
  }
  return Route::kGo;
}

// The first valid entry that matches wins. With a mask of 0 the page is 4 KB (m = 0xFFF): for vpn2
// 0xC0001000 and pfn 0x123, address 0xC0001234 becomes 0x00123234. The parts are joined with OR,
// which relies on pfn << 12 having no bits inside m.
bool ReferenceMachine::translateTlb(uint32_t a, uint32_t& physical) const {
  for (const RefTlbEntry& e : s_.tlb) {
    if (!e.valid) continue;
    const uint32_t m = (e.mask & 0x1FFE000u) | 0xFFFu;
    if ((e.vpn2 & ~m) == (a & ~m)) {
      physical = (a & m) | (e.pfn << 12);
      return true;
    }
  }
  return false;
}

// True means the run may go on, not that data was read: after a guest fault it is also true and v
// is 0. False means the run stops.
template <typename T>
bool ReferenceMachine::load(uint32_t a, T& v) {
  v = 0;
  uint32_t p = a;
  switch (route(a, sizeof(T), false, p)) {
    case Route::kFault: return true;
    case Route::kStop: return false;
    case Route::kGo: break;
  }
  uint8_t bytes[sizeof(T)];
  for (uint32_t i = 0; i < sizeof(T); ++i) {
    if (!read8(p + i, bytes[i])) {
      failure_ = StopReason::kDeviceAccess;
      char buf[64];
      std::snprintf(buf, sizeof buf, "read of device address 0x%08X", a);
      stopText_ = buf;
      return false;
    }
  }
  std::memcpy(&v, bytes, sizeof(T));
  return true;
}

// Uses the same return convention as load(). Each byte is checked before the first one is written,
// so a store that runs into a device window leaves memory unchanged.
template <typename T>
bool ReferenceMachine::store(uint32_t a, T v) {
  uint32_t p = a;
  switch (route(a, sizeof(T), true, p)) {
    case Route::kFault: return true;
    case Route::kStop: return false;
    case Route::kGo: break;
  }
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  for (uint32_t i = 0; i < sizeof(T); ++i) {
    if (!hostByte(p + i)) {
      failure_ = StopReason::kDeviceAccess;
      char buf[64];
      std::snprintf(buf, sizeof buf, "write of device address 0x%08X", a);
      stopText_ = buf;
      return false;
    }
  }
  for (uint32_t i = 0; i < sizeof(T); ++i) write8(p + i, bytes[i]);
  return true;
}

// Records the exception without redirecting control: nextPc_ is not touched, so execution
// continues after the instruction instead of at a vector. The code goes into Cause bits 2-6, so
// overflow (12) is stored as 0x30. In a delay slot, Cause bit 31 is set and EPC names the branch;
// otherwise the bit is cleared and EPC is the current pc.
void ReferenceMachine::raise(uint32_t code) {
  code &= 0x1F;
  if (inDelaySlot_) {
    s_.cop0Cause = (s_.cop0Cause & 0xFFFFFF83u) | 0x80000000u | (code << 2);
    s_.cop0Epc = branchPc_;
  } else {
    s_.cop0Cause = (s_.cop0Cause & 0x7FFFFF83u) | (code << 2);
    s_.cop0Epc = s_.pc;
  }
  s_.cop0Status |= 2;
}

const Instruction* ReferenceMachine::fetch(uint32_t a) {
  if ((a & 3u) != 0 || a < codeBase_) return nullptr;
  const size_t i = (a - codeBase_) / 4;
  if (i >= code_.size() || !isCode_[i]) return nullptr;
  return &code_[i];
}

// Clears a stop request left from before the call. The limit is relative to instructions already
// counted and is checked only between steps, so a branch, which counts its slot as well, can pass
// it by one. Handler calls are not counted.
StopReason ReferenceMachine::run(uint64_t maxInstructions) {
  stop_ = false;
  failure_ = StopReason::kStopped;
  stopText_.clear();
  const uint64_t limit = count_ + maxInstructions;
  while (!stop_) {
    if (count_ >= limit) return StopReason::kLimit;
    if (!step()) return failure_;
  }
  return StopReason::kStopped;
}

bool ReferenceMachine::step() {
  if (auto h = handlers_.find(s_.pc); h != handlers_.end()) {
    // The return address goes into the pc before the handler runs, so a handler can still choose
    // another destination by changing the pc.
    s_.pc = static_cast<uint32_t>(s_.gpr[31][0]);
    h->second(*this);
    return true;
  }
  const Instruction* in = fetch(s_.pc);
  if (!in) {
    failure_ = StopReason::kNoCode;
    char buf[64];
    std::snprintf(buf, sizeof buf, "pc 0x%08X is not in the loaded code", s_.pc);
    stopText_ = buf;
    return false;
  }
  ++count_;
  // Sequential flow is the default; control transfers overwrite nextPc_ in execute().
  nextPc_ = s_.pc + 4;
  // When execution fails, the pc is not advanced, so after an unsupported instruction it still
  // points there, or at the branch if the failure was in its delay slot.
  if (!execute(*in)) return false;
  s_.pc = nextPc_;
  return true;
}

// Runs the instruction in the delay slot of the branch at branchAddress.
bool ReferenceMachine::runDelaySlot(uint32_t branchAddress) {
  const Instruction* in = fetch(branchAddress + 4);
  ++count_;
  if (!in) {
    failure_ = StopReason::kNoCode;
    stopText_ = "a delay slot outside the loaded code";
    return false;
  }
  if (in->has(eegen::kFlagDelaySlot)) {
    failure_ = StopReason::kUnsupported;
    stopText_ = "a branch in a delay slot";
    return false;
  }
  // The pc points at the slot while it executes and returns to the branch afterwards, whether or
  // not the slot succeeded. inDelaySlot_ and branchPc_ let raise() report the branch.
  const uint32_t saved = s_.pc;
  s_.pc = branchAddress + 4;
  inDelaySlot_ = true;
  branchPc_ = branchAddress;
  const bool ok = execute(*in);
  inDelaySlot_ = false;
  s_.pc = saved;
  return ok;
}

// The branch's condition is already evaluated; the slot runs unless a
// likely branch is not taken.
bool ReferenceMachine::branch(const Instruction& in, bool taken, bool likely) {
  if (taken || !likely) {
    if (!runDelaySlot(in.address)) return false;
  } else {
    ++count_;  // the skipped slot still counts
  }
  // The fall-through is address + 8 because the delay slot at address + 4 has been run or skipped.
  nextPc_ = taken ? in.target : in.address + 8;
  return true;
}

bool ReferenceMachine::execute(const Instruction& in) {
  const uint32_t a = in.address;
  // Operands are copied before anything is written. JR and JALR therefore jump to the old register
  // value even if the delay slot changes it or rd equals rs.
  const uint64_t rs = reg(in.rs), rt = reg(in.rt);
  const uint32_t rs32 = static_cast<uint32_t>(rs), rt32 = static_cast<uint32_t>(rt);
  const uint32_t ea = rs32 + static_cast<uint32_t>(in.imm);
  const uint64_t ret = sx32(a + 8);
  switch (in.opcode) {
    // ---- control transfers
    case O::J: nextPc_ = in.target; return runDelaySlot(a);
    // The link register is written before the delay slot runs, so the slot already sees the new
    // return address.
    case O::JAL: setReg(31, ret); nextPc_ = in.target; return runDelaySlot(a);
    case O::JR: nextPc_ = rs32; return runDelaySlot(a);
    case O::JALR: setReg(in.rd, ret); nextPc_ = rs32; return runDelaySlot(a);
    case O::BEQ: return branch(in, rs == rt, false);
    case O::BNE: return branch(in, rs != rt, false);
    case O::BLEZ: return branch(in, s64(rs) <= 0, false);
    case O::BGTZ: return branch(in, s64(rs) > 0, false);
    case O::BLTZ: return branch(in, s64(rs) < 0, false);
    case O::BGEZ: return branch(in, s64(rs) >= 0, false);
    case O::BEQL: return branch(in, rs == rt, true);
    case O::BNEL: return branch(in, rs != rt, true);
    case O::BLEZL: return branch(in, s64(rs) <= 0, true);
    case O::BGTZL: return branch(in, s64(rs) > 0, true);
    case O::BLTZL: return branch(in, s64(rs) < 0, true);
    case O::BGEZL: return branch(in, s64(rs) >= 0, true);
    // The link is written whether or not the branch is taken; the condition uses the copy of rs
    // read earlier, even when rs is register 31.
    case O::BLTZAL: setReg(31, ret); return branch(in, s64(rs) < 0, false);
    case O::BGEZAL: setReg(31, ret); return branch(in, s64(rs) >= 0, false);
    case O::BLTZALL: setReg(31, ret); return branch(in, s64(rs) < 0, true);
    case O::BGEZALL: setReg(31, ret); return branch(in, s64(rs) >= 0, true);

    // ---- 32-bit arithmetic, sign-extended results
    case O::ADDU: setReg32(in.rd, rs32 + rt32); return true;
    case O::SUBU: setReg32(in.rd, rs32 - rt32); return true;
    case O::ADDIU: setReg32(in.rt, rs32 + static_cast<uint32_t>(in.imm)); return true;
    // The sum is formed in 64 bits so that overflow is visible: 0x7FFFFFFF + 1 exceeds INT32_MAX,
    // raises the exception and leaves the destination unchanged.
    case O::ADD: case O::ADDI: case O::SUB: {
      const int64_t x = static_cast<int32_t>(rs32);
      const int64_t y = in.opcode == O::ADDI ? in.imm : static_cast<int32_t>(rt32);
      const int64_t r = in.opcode == O::SUB ? x - y : x + y;
      if (r < INT32_MIN || r > INT32_MAX) {
        raise(kOverflow);
      } else {
        setReg32(in.opcode == O::ADDI ? in.rt : in.rd, static_cast<uint32_t>(r));
      }
      return true;
    }
    case O::LUI: setReg32(in.rt, static_cast<uint32_t>(in.imm) << 16); return true;

    // ---- 64-bit arithmetic
    case O::DADDU: setReg(in.rd, rs + rt); return true;
    case O::DSUBU: setReg(in.rd, rs - rt); return true;
    case O::DADDIU: setReg(in.rt, rs + static_cast<uint64_t>(static_cast<int64_t>(in.imm))); return true;
    case O::DADD: case O::DADDI: case O::DSUB: {
      const __int128 x = s64(rs);
      const __int128 y = in.opcode == O::DADDI ? in.imm : s64(rt);
      const __int128 r = in.opcode == O::DSUB ? x - y : x + y;
      if (r < INT64_MIN || r > INT64_MAX) {
        raise(kOverflow);
      } else {
        setReg(in.opcode == O::DADDI ? in.rt : in.rd, static_cast<uint64_t>(static_cast<int64_t>(r)));
      }
      return true;
    }

    // ---- logic (ANDI, ORI, XORI: the immediate is zero-extended)
    case O::AND: setReg(in.rd, rs & rt); return true;
    case O::OR: setReg(in.rd, rs | rt); return true;
    case O::XOR: setReg(in.rd, rs ^ rt); return true;
    case O::NOR: setReg(in.rd, ~(rs | rt)); return true;
    case O::ANDI: setReg(in.rt, rs & (static_cast<uint32_t>(in.imm) & 0xFFFFu)); return true;
    case O::ORI: setReg(in.rt, rs | (static_cast<uint32_t>(in.imm) & 0xFFFFu)); return true;
    case O::XORI: setReg(in.rt, rs ^ (static_cast<uint32_t>(in.imm) & 0xFFFFu)); return true;

    // ---- comparisons of the 64-bit values
    case O::SLT: setReg(in.rd, s64(rs) < s64(rt) ? 1 : 0); return true;
    case O::SLTU: setReg(in.rd, rs < rt ? 1 : 0); return true;
    case O::SLTI: setReg(in.rt, s64(rs) < in.imm ? 1 : 0); return true;
    // The immediate is sign-extended first and then compared as unsigned, so -1 stands for the
    // largest 64-bit value.
    case O::SLTIU: setReg(in.rt, rs < static_cast<uint64_t>(static_cast<int64_t>(in.imm)) ? 1 : 0); return true;

    // ---- shifts
    case O::SLL: setReg32(in.rd, rt32 << in.sa); return true;
    case O::SRL: setReg32(in.rd, rt32 >> in.sa); return true;
    case O::SRA: setReg32(in.rd, static_cast<uint32_t>(static_cast<int32_t>(rt32) >> in.sa)); return true;
    case O::SLLV: setReg32(in.rd, rt32 << (rs32 & 31)); return true;
    case O::SRLV: setReg32(in.rd, rt32 >> (rs32 & 31)); return true;
    case O::SRAV: setReg32(in.rd, static_cast<uint32_t>(static_cast<int32_t>(rt32) >> (rs32 & 31))); return true;
    case O::DSLL: setReg(in.rd, rt << in.sa); return true;
    case O::DSRL: setReg(in.rd, rt >> in.sa); return true;
    case O::DSRA: setReg(in.rd, static_cast<uint64_t>(s64(rt) >> in.sa)); return true;
    case O::DSLL32: setReg(in.rd, rt << (in.sa + 32)); return true;
    case O::DSRL32: setReg(in.rd, rt >> (in.sa + 32)); return true;
    case O::DSRA32: setReg(in.rd, static_cast<uint64_t>(s64(rt) >> (in.sa + 32))); return true;
    case O::DSLLV: setReg(in.rd, rt << (rs32 & 63)); return true;
    case O::DSRLV: setReg(in.rd, rt >> (rs32 & 63)); return true;
    case O::DSRAV: setReg(in.rd, static_cast<uint64_t>(s64(rt) >> (rs32 & 63))); return true;

    case O::MOVZ: if (rt == 0) setReg(in.rd, rs); return true;
    case O::MOVN: if (rt != 0) setReg(in.rd, rs); return true;

    // ---- multiply and divide, first pipeline
    case O::MULT: case O::MULTU: case O::MADD: case O::MADDU: {
      const bool sign = in.opcode == O::MULT || in.opcode == O::MADD;
      uint64_t p = sign ? static_cast<uint64_t>(int64_t{static_cast<int32_t>(rs32)} * static_cast<int32_t>(rt32))
                        : uint64_t{rs32} * rt32;
      if (in.opcode == O::MADD || in.opcode == O::MADDU) {
        // The accumulator is built from the low words of HI and LO; their sign-extended upper
        // halves are ignored. HI = 1 and LO = 2 give 0x100000002.
        p += (static_cast<uint64_t>(static_cast<uint32_t>(s_.hi)) << 32) | static_cast<uint32_t>(s_.lo);
      }
      s_.lo = sx32(static_cast<uint32_t>(p));
      s_.hi = sx32(static_cast<uint32_t>(p >> 32));
      setReg(in.rd, s_.lo);
      return true;
    }
    case O::DIV: {
      const int32_t n = static_cast<int32_t>(rs32), d = static_cast<int32_t>(rt32);
      // Division by zero has a fixed result here, and so has 0x80000000 / -1 below; neither may
      // reach the host's division, where both are undefined behaviour.
      if (d == 0) {
        s_.lo = n < 0 ? 1 : ~uint64_t{0};
        s_.hi = sx32(static_cast<uint32_t>(n));
      } else if (n == INT32_MIN && d == -1) {
        s_.lo = sx32(0x80000000u);
        s_.hi = 0;
      } else {
        s_.lo = sx32(static_cast<uint32_t>(n / d));
        s_.hi = sx32(static_cast<uint32_t>(n % d));
      }
      return true;
    }
    case O::DIVU:
      if (rt32 == 0) {
        s_.lo = ~uint64_t{0};
        s_.hi = sx32(rs32);
      } else {
        s_.lo = sx32(rs32 / rt32);
        s_.hi = sx32(rs32 % rt32);
      }
      return true;
    case O::MFHI: setReg(in.rd, s_.hi); return true;
    case O::MFLO: setReg(in.rd, s_.lo); return true;
    case O::MTHI: s_.hi = rs; return true;
    case O::MTLO: s_.lo = rs; return true;

    // ---- loads and stores
    case O::LB: { int8_t v; if (!load(ea, v)) return false; setReg(in.rt, static_cast<uint64_t>(int64_t{v})); return true; }
    case O::LBU: { uint8_t v; if (!load(ea, v)) return false; setReg(in.rt, v); return true; }
    case O::LH: { int16_t v; if (!load(ea, v)) return false; setReg(in.rt, static_cast<uint64_t>(int64_t{v})); return true; }
    case O::LHU: { uint16_t v; if (!load(ea, v)) return false; setReg(in.rt, v); return true; }
    case O::LW: { uint32_t v; if (!load(ea, v)) return false; setReg32(in.rt, v); return true; }
    case O::LWU: { uint32_t v; if (!load(ea, v)) return false; setReg(in.rt, v); return true; }
    case O::LD: { uint64_t v; if (!load(ea, v)) return false; setReg(in.rt, v); return true; }
    case O::LQ: {
      // The quadword forms ignore the low four address bits.
      uint64_t lo = 0, hi = 0;
      if (!load(ea & ~0xFu, lo) || !load((ea & ~0xFu) + 8, hi)) return false;
      // This writes the register array directly, so it has to keep register 0 unchanged itself.
      if (in.rt != 0) {
        s_.gpr[in.rt][0] = lo;
        s_.gpr[in.rt][1] = hi;
      }
      return true;
    }
    case O::SB: return store(ea, static_cast<uint8_t>(rt));
    case O::SH: return store(ea, static_cast<uint16_t>(rt));
    case O::SW: return store(ea, rt32);
    case O::SD: return store(ea, rt);
    case O::SQ: return store(ea & ~0xFu, s_.gpr[in.rt][0]) && store((ea & ~0xFu) + 8, in.rt ? s_.gpr[in.rt][1] : 0);
    case O::LWL: case O::LWR: case O::SWL: case O::SWR: {
      // The unaligned forms work on the aligned word that contains the address. The store forms
      // read it first, merge in the register's bytes and write the whole word back.
      const uint32_t wa = ea & ~3u, b = ea & 3u;
      uint32_t w;
      if (!load(wa, w)) return false;
      if (in.opcode == O::LWL) {
        // With b = 1, s is 16: the low two bytes of the word move to the top of the register and
        // its low 16 bits stay.
        const uint32_t s = 24 - 8 * b, m = s == 0 ? 0 : (1u << s) - 1;
        setReg32(in.rt, (rt32 & m) | (w << s));
      } else if (in.opcode == O::LWR) {
        // With b = 1 the mask is 0xFF000000, so the register's top byte stays and the word's upper
        // three bytes move down. b = 0 is separate because shifting a 32-bit value by 32 is
        // undefined.
        const uint32_t m = b == 0 ? 0 : 0xFFFFFFFFu << (32 - 8 * b);
        const uint32_t v = (rt32 & m) | (w >> (8 * b));
        if (b == 0) {
          setReg32(in.rt, v);
        } else {
          // A partial LWR keeps the upper 32 bits of the register; only the full-word case
          // sign-extends.
          setReg(in.rt, (rt & 0xFFFFFFFF00000000ull) | v);
        }
      } else if (in.opcode == O::SWL) {
        const uint32_t s = 24 - 8 * b;
        return store(wa, (w & ~(0xFFFFFFFFu >> s)) | (rt32 >> s));
      } else {
        return store(wa, (w & ~(0xFFFFFFFFu << (8 * b))) | (rt32 << (8 * b)));
      }
      return true;
    }
    case O::LDL: case O::LDR: case O::SDL: case O::SDR: {
      const uint32_t da = ea & ~7u, b = ea & 7u;
      uint64_t w;
      if (!load(da, w)) return false;
      const uint64_t ones = ~uint64_t{0};
      if (in.opcode == O::LDL) {
        const uint32_t s = 56 - 8 * b;
        const uint64_t m = s == 0 ? 0 : (uint64_t{1} << s) - 1;
        setReg(in.rt, (rt & m) | (w << s));
      } else if (in.opcode == O::LDR) {
        // b = 0 replaces the whole register and also avoids an undefined shift by 64.
        const uint64_t m = b == 0 ? 0 : ones << (64 - 8 * b);
        setReg(in.rt, (rt & m) | (w >> (8 * b)));
      } else if (in.opcode == O::SDL) {
        const uint32_t s = 56 - 8 * b;
        return store(da, (w & ~(ones >> s)) | (rt >> s));
      } else {
        return store(da, (w & ~(ones << (8 * b))) | (rt << (8 * b)));
      }
      return true;
    }

    // ---- system
    case O::SYSCALL:
      // A delay slot is refused because the handler's pc becomes nextPc_, which belongs to the
      // branch there.
      if (inDelaySlot_ || !syscall_) {
        failure_ = StopReason::kUnsupported;
        stopText_ = inDelaySlot_ ? "a SYSCALL in a delay slot" : "a SYSCALL without a handler";
        return false;
      }
      // The handler sees the pc already past the SYSCALL; whatever pc it leaves is where execution
      // resumes.
      s_.pc = a + 4;
      syscall_(*this);
      nextPc_ = s_.pc;
      return true;
    case O::BREAK: raise(kBreak); return true;
    case O::SYNC: case O::CACHE: case O::PREF: return true;
    default: {
      // Pipeline 1, the SA register and the multimedia set have rules of their own.
      if (executeMmiGroup(s_, in)) return true;
      bool ok = false;
      // The return value says whether the instruction was recognised, and ok whether the run may
      // continue. An unrecognised one is offered to the coprocessor rules next.
      if (executeSystem(in, ok)) return ok;
      if (const auto r = in.has(eegen::kFlagCop1) ? executeFpu(in) : in.has(eegen::kFlagCop2) ? executeVu0(in) : std::nullopt) {
        return *r;
      }
      break;
    }
  }
  failure_ = StopReason::kUnsupported;
  char buf[96];
  std::snprintf(buf, sizeof buf, "no reference rule for '%s' at 0x%08X",
                in.valid() ? eegen::formatInstruction(in).c_str() : ".word", a);
  stopText_ = buf;
  return false;
}

// The system rules (reference_system.cpp) load and store through the same
// paths.
template bool ReferenceMachine::load<uint32_t>(uint32_t, uint32_t&);
// The templates are defined in this source file, so each width used from another one needs an
// explicit instantiation here, or linking fails.
template bool ReferenceMachine::load<uint64_t>(uint32_t, uint64_t&);
template bool ReferenceMachine::store<uint32_t>(uint32_t, uint32_t);
template bool ReferenceMachine::store<uint64_t>(uint32_t, uint64_t);

}  // namespace eeref
