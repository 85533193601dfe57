/*
 * Walks a VIF command stream and applies each command to a PS2Memory: register writes, VU code
 * uploads, unpacks into VU data, VU1 runs and GIF packets. One VifWalk serves one range of one
 * unit; what must outlive the range stays in the PS2Memory, namely the registers, the bytes of a
 * cut command and the count of image qwords still owed. run first finishes a carried command, then
 * walk measures each command before executing it. While VIF1 is owed image data, pendingImageStep
 * takes the place of normal decoding.
 */
#include "vif_stream.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ps2_memory.h"
#include "vif_unpack.h"

namespace {

// Command codes (bits 24-30 of the command word).
enum VifCode : uint32_t {
  kNop = 0x00,
  kStcycl = 0x01,
  kOffset = 0x02,
  kBase = 0x03,
  kItop = 0x04,
  kStmod = 0x05,
  kMskpath3 = 0x06,
  kMark = 0x07,
  kFlushe = 0x10,
  kFlush = 0x11,
  kFlusha = 0x13,
  kMscal = 0x14,
  kMscalf = 0x15,
  kMscnt = 0x17,
  kStmask = 0x20,
  kStrow = 0x30,
  kStcol = 0x31,
  kMpg = 0x4A,
  kDirect = 0x50,
  kDirectHL = 0x51,
};

constexpr uint32_t kStatMark = 1u << 6;
constexpr uint32_t kStatDoubleBuffer = 1u << 7;
constexpr uint32_t kStatInterrupt = 1u << 11;

// Copied with memcpy because a byte stream gives no promise of alignment for a wider read.
inline uint32_t wordAt(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline uint64_t dwordAt(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline uint32_t codeOf(uint32_t word) { return (word >> 24) & 0x7Fu; }
inline uint32_t numOf(uint32_t word) { return (word >> 16) & 0xFFu; }
inline uint32_t immediateOf(uint32_t word) { return word & 0xFFFFu; }
// UNPACK is a whole range, 0x60 to 0x7F; the low five bits carry the mask flag and the data
// format.
inline bool isUnpack(uint32_t code) { return (code & 0x60u) == 0x60u; }
inline bool isDirect(uint32_t code) { return code == kDirect || code == kDirectHL; }
// The count field has 16 bits, so 0 stands for 65536 qwords.
inline uint32_t directQwords(uint32_t word) { return immediateOf(word) ? immediateOf(word) : 65536u; }

// Decodes format and counts from the command word and the cycle register. Code 0x6C gives vn 3, vl
// 0 and no mask; cycle 0x0104 gives cl 4 and wl 1. A zero NUM means 256 writes, and a zero cl or
// wl is taken as 1.
vif_unpack::UnpackShape unpackShape(uint32_t word, uint32_t cycle) {
  vif_unpack::UnpackShape s;
  const uint32_t code = codeOf(word);
  s.vl = code & 3u;
  s.vn = (code >> 2) & 3u;
  s.masked = (code & 0x10u) != 0;
  s.unsignedData = (word & 0x4000u) != 0;
  s.writes = numOf(word) ? numOf(word) : 256u;
  s.cl = (cycle & 0xFFu) ? (cycle & 0xFFu) : 1u;
  s.wl = ((cycle >> 8) & 0xFFu) ? ((cycle >> 8) & 0xFFu) : 1u;
  return s;
}

// --- diagnostics --------------------------------------------------------------

uint32_t firstNumber(const char* text, const char** rest) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (rest) *rest = end;
  return uint32_t(std::min<unsigned long>(v, 0xFFFFFFFFul));
}

struct VifLogState {
  bool started = false;
  std::chrono::steady_clock::time_point first;
  uint32_t logged = 0;
};

std::atomic<int64_t> directSequence{0};

// Cut commands that are still waiting when a transfer ends are reported, a
// few times per process.
constexpr int kCarryReportLimit = 16;

}  // namespace

Vif1Stats& vif1Stats() {
  static Vif1Stats stats;
  return stats;
}

const VifStreamSettings& VifStreamSettings::fromEnvironment() {
  // The environment is read once, at the first call; later changes to the variables have no
  // effect.
  static const VifStreamSettings settings = [] {
    VifStreamSettings s;
    if (const char* v = std::getenv("BMQAC_VIF_FAST"); v && v[0] == '0') s.fastUnpack = false;
    if (const char* v = std::getenv("BMQAC_VIFLOG")) {
      const char* rest = nullptr;
      s.logCount = firstNumber(v, &rest);
      if (rest && *rest == ',') s.logDelaySeconds = std::strtod(rest + 1, nullptr);
      // The negated comparison also catches NaN, which strtod can return and which a plain "< 0"
      // would let through.
      if (!(s.logDelaySeconds >= 0)) s.logDelaySeconds = 0;
    }
    if (const char* v = std::getenv("BMQAC_GIFLOG")) s.gifLogCount = std::strtoull(v, nullptr, 10);
    if (const char* v = std::getenv("BMQAC_GIFEVERY")) s.gifLogEvery = std::strtoull(v, nullptr, 10);
    return s;
  }();
  return settings;
}

// Gives the size in bytes with the command word included: MPG with NUM 0 takes 4 + 8 * 256 = 2052,
// DIRECT of 2 qwords takes 36. An UNPACK's size depends on the cycle register, so an STCYCL must
// be executed before the command after it is measured.
uint32_t vifCommandLength(uint32_t word, uint32_t cycle) {
  const uint32_t code = codeOf(word);
  if (isUnpack(code)) return 4 + vif_unpack::dataBytes(unpackShape(word, cycle));
  switch (code) {
    case kStmask: return 8;
    case kStrow:
    case kStcol: return 20;
    case kMpg: return 4 + 8 * (numOf(word) ? numOf(word) : 256u);
    case kDirect:
    case kDirectHL: return 4 + 16 * directQwords(word);
    default: return 4;
  }
}

// Follows the GIF tags through a packet and returns how many qwords of IMAGE data the last tag
// promises beyond the end. A lone IMAGE tag with NLOOP 100 in a 640-byte packet has 624 bytes
// behind it, so (1600 - 624) / 16 = 61 are missing. An overrun in the other formats gives 0.
uint32_t gifImageOverrun(const uint8_t* data, uint32_t bytes) {
  if (!data || bytes < 16) return 0;
  uint64_t offset = 0;
  for (;;) {
    const uint64_t tag = dwordAt(data + offset);
    const uint64_t nloop = tag & 0x7FFFu;
    const uint32_t flg = uint32_t(tag >> 58) & 3u;
    const uint64_t nreg = (tag >> 60) ? (tag >> 60) : 16u;
    uint64_t size;
    if (flg == 0) {
      size = nreg * nloop * 16;
    } else if (flg == 1) {
      // REGLIST packs two 8-byte values into a qword, and an odd total is padded: 3 values take 24
      // bytes, rounded up to 32.
      size = (nreg * nloop * 8 + 15) & ~uint64_t(15);
    } else {
      size = nloop * 16;
    }
    const uint64_t rest = bytes - offset - 16;
    if (size > rest) return flg >= 2 ? uint32_t((size - rest) / 16) : 0;
    // The 32 is this tag plus the next one; going on only when both fit keeps the next tag read,
    // and the subtraction for rest, within the packet.
    if (offset + size + 32 > bytes) return 0;
    offset += 16 + size;
  }
}

namespace {

// One walk over one range of one VIF.
class VifWalk {
 public:
  VifWalk(PS2Memory& memory, bool vif1)
      : mem(memory),
        vif1(vif1),
        regs(vif1 ? memory.vif1Regs : memory.vif0Regs),
        carry(vif1 ? memory.vif1CommandCarry : memory.vif0CommandCarry),
        settings(VifStreamSettings::fromEnvironment()) {}

  void run(const uint8_t* data, uint32_t bytes);

 private:
  // kNext goes on at the new position, kCut keeps the bytes from pos_ on for the next range, and
  // kStop gives up the rest of this range.
  enum class Outcome { kNext, kCut, kStop };

  void walk(const uint8_t* data, uint32_t bytes);
  Outcome pendingImageStep();
  Outcome execute(uint32_t word, const uint8_t* at);
  void note(uint32_t word);
  void doubleBufferStep();
  void upload(uint32_t word, const uint8_t* at);
  void unpack(uint32_t word, const uint8_t* at);
  void direct(uint32_t word, const uint8_t* at);
  void sendImageContinuation(const uint8_t* qwords, uint32_t k, bool last, bool directHL);
  void logDirect(int64_t number, const uint8_t* qwords, uint32_t k) const;

  PS2Memory& mem;
  const bool vif1;
  VifRegisters& regs;
  std::vector<uint8_t>& carry;
  const VifStreamSettings& settings;

  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t pos_ = 0;
};

VifLogState& vifLogState() {
  static VifLogState state;
  return state;
}

void VifWalk::run(const uint8_t* data, uint32_t bytes) {
  // A command cut at the end of the last range goes on with this one's first
  // bytes, exactly as many as it still needs.
  std::vector<uint8_t> command;
  while (!carry.empty()) {
    // walk cuts only where a whole command word is present, so the carry can be decoded here. The
    // length is worked out again with the cycle register as it now stands.
    const uint32_t need = vifCommandLength(wordAt(carry.data()), regs.cycle);
    if (carry.size() < need) {
      // An MPG with NUM 2 needs 20 bytes; with 12 carried, 8 are taken from the new range. If that
      // range is too short, the carry grows and waits again.
      const uint32_t take = data ? std::min(need - uint32_t(carry.size()), bytes) : 0;
      carry.insert(carry.end(), data, data + take);
      data += take;
      bytes -= take;
      if (carry.size() < need) return;
    }
    command.clear();
    // The joined command moves to a local buffer because walk may assign to carry, which must not
    // be the memory it is reading.
    command.swap(carry);
    walk(command.data(), uint32_t(command.size()));
  }
  if (data) walk(data, bytes);
}

void VifWalk::walk(const uint8_t* data, uint32_t bytes) {
  if (bytes < 4) return;
  data_ = data;
  size_ = bytes;
  pos_ = 0;
  while (size_ - pos_ >= 4) {
    Outcome outcome;
    uint32_t length = 0;
    if (vif1 && mem.pendingImageQwords != 0) {
      outcome = pendingImageStep();
    } else {
      const uint32_t word = wordAt(data_ + pos_);
      // Written before the length test, so the registers already show a command that is cut here
      // and finished by a later range.
      regs.code = word;
      regs.num = numOf(word);
      length = vifCommandLength(word, regs.cycle);
      // pos_ never passes size_, so the subtraction cannot wrap.
      if (length > size_ - pos_) {
        outcome = Outcome::kCut;
      } else {
        note(word);
        outcome = execute(word, data_ + pos_);
      }
    }
    if (outcome == Outcome::kStop) return;
    if (outcome == Outcome::kCut) {
      carry.assign(data_ + pos_, data_ + size_);
      return;
    }
    // Stays put after an image step, which moves pos_ itself and leaves length at 0.
    pos_ += length;
  }
}

void VifWalk::note(uint32_t word) {
  if (word & 0x80000000u) regs.stat |= kStatInterrupt;
  if (!vif1) return;
  vif1Stats().cmds.fetch_add(1, std::memory_order_relaxed);
  if (settings.logCount == 0) return;
  VifLogState& log = vifLogState();
  const auto now = std::chrono::steady_clock::now();
  if (!log.started) {
    log.started = true;
    // The log delay counts from the first VIF1 command seen with logging on, not from the start of
    // the process.
    log.first = now;
  }
  if (log.logged >= settings.logCount) return;
  if (std::chrono::duration<double>(now - log.first).count() < settings.logDelaySeconds) return;
  ++log.logged;
  std::fprintf(stderr, "[vif] pos=%u/%u cmd=%08x op=%02x num=%u imm=%u pendImg=%u\n", pos_, size_, word,
               codeOf(word), numOf(word), immediateOf(word), mem.pendingImageQwords);
}

VifWalk::Outcome VifWalk::execute(uint32_t word, const uint8_t* at) {
  const uint32_t code = codeOf(word);
  const uint32_t imm = immediateOf(word);
  if (isUnpack(code)) {
    unpack(word, at);
    return Outcome::kNext;
  }
  switch (code) {
    case kNop:
    case kFlushe:
    case kFlush:
    case kFlusha: return Outcome::kNext;
    case kStcycl: regs.cycle = imm; return Outcome::kNext;
    // Only the pending value changes; doubleBufferStep moves it to itop when the next VU1 program
    // starts.
    case kItop: regs.itops = imm & 0x3FFu; return Outcome::kNext;
    case kStmod: regs.mode = imm & 3u; return Outcome::kNext;
    case kMark:
      regs.mark = imm;
      regs.stat |= kStatMark;
      return Outcome::kNext;
    case kStmask: regs.mask = wordAt(at + 4); return Outcome::kNext;
    case kStrow:
      std::memcpy(regs.row, at + 4, 16);
      return Outcome::kNext;
    case kStcol:
      std::memcpy(regs.col, at + 4, 16);
      return Outcome::kNext;
    case kMpg: upload(word, at); return Outcome::kNext;
    default: break;
  }
  // The rest of the range is dropped, not carried.
  if (!vif1) return Outcome::kStop;  // VIF0 knows nothing else

  switch (code) {
    case kOffset:
      regs.ofst = imm & 0x3FFu;
      regs.tops = regs.base & 0x3FFu;
      regs.stat &= ~kStatDoubleBuffer;
      break;
    case kBase: regs.base = imm & 0x3FFu; break;
    case kMskpath3: mem.setPath3Masked((imm & 0x8000u) != 0); break;
    case kMscal:
    case kMscalf:
      // Must come before the callback, which is given the top and itop set here.
      doubleBufferStep();
      vif1Stats().mscal.fetch_add(1, std::memory_order_relaxed);
      vif1Stats().mscalPcs[imm & 0x7FFu].fetch_add(1, std::memory_order_relaxed);
      // The immediate counts 8-byte instructions and the callback takes bytes: 0x10 becomes 0x80.
      if (mem.vu1RunCallback) mem.vu1RunCallback(imm * 8u, regs.top, regs.itop);
      break;
    case kMscnt:
      doubleBufferStep();
      vif1Stats().mscal.fetch_add(1, std::memory_order_relaxed);
      if (mem.vu1ContinueCallback) mem.vu1ContinueCallback(regs.top, regs.itop);
      break;
    case kDirect:
    case kDirectHL: direct(word, at); break;
    default: break;  // unknown codes are one-word no-ops on VIF1
  }
  return Outcome::kNext;
}

// Gives the starting program the buffer just filled and points later unpacks at the other one.
// With BASE 0x100 and OFFSET 0x80, OFFSET sets tops to 0x100; the first start gets top 0x100 and
// leaves tops 0x180, the second gets 0x180 and leaves 0x100.
void VifWalk::doubleBufferStep() {
  regs.top = regs.tops & 0x3FFu;
  regs.itop = regs.itops & 0x3FFu;
  regs.tops = ((regs.stat & kStatDoubleBuffer) ? regs.base : regs.base + regs.ofst) & 0x3FFu;
  regs.stat ^= kStatDoubleBuffer;
}

void VifWalk::upload(uint32_t word, const uint8_t* at) {
  const uint32_t imm = immediateOf(word);
  const uint32_t bytes = 8 * (numOf(word) ? numOf(word) : 256u);
  if (vif1) {
    vif1Stats().mpg.fetch_add(1, std::memory_order_relaxed);
    uint8_t* code = mem.vu1Code();
    // VIF1 ignores an upload that starts at instruction 2048 or beyond, while VIF0 below wraps its
    // address into 512 instructions.
    if (!code || imm >= 2048) return;
    const uint32_t address = imm * 8;
    // An upload that runs over the end is cut there and does not wrap to the start.
    const uint32_t length = address + bytes <= ps2_map::kVu1MemSize ? bytes : ps2_map::kVu1MemSize - address;
    std::memcpy(code + address, at + 4, length);
    // Raised only once the new code is in place.
    mem.vu1CodeChanges.fetch_add(1);
    return;
  }
  uint8_t* code = mem.vu0Code();
  if (!code) return;
  const uint32_t address = (imm & 0x1FFu) * 8;
  const uint32_t length = address + bytes <= ps2_map::kVu0MemSize ? bytes : ps2_map::kVu0MemSize - address;
  std::memcpy(code + address, at + 4, length);
  mem.vu0CodeChanges.fetch_add(1);
}

void VifWalk::unpack(uint32_t word, const uint8_t* at) {
  const vif_unpack::UnpackShape shape = unpackShape(word, regs.cycle);
  const uint32_t imm = immediateOf(word);
  const uint32_t addr = imm & 0x3FFu;
  const bool useTops = (imm & 0x8000u) != 0;
  const uint8_t* elements = at + 4;
  if (!vif1) {
    if (uint8_t* vu0 = mem.vu0Data()) vif_unpack::unpackVif0(vu0, elements, shape, addr + (useTops ? regs.tops : 0));
    return;
  }
  vif1Stats().unpack.fetch_add(1, std::memory_order_relaxed);
  uint8_t* vu1 = mem.vu1Data();
  if (!vu1) return;
  // Wraps within 1024 qwords: tops 0x3F0 plus address 0x20 starts at 0x10.
  const uint32_t start = useTops ? (regs.tops + addr) & 0x3FFu : addr;
  const uint8_t* streamEnd = data_ + size_;
  // The fast handlers receive neither mask nor mode, so they serve only plain writes, and only
  // cycles that skip or run straight on (cl >= wl). A shape without a handler falls through to the
  // general routine, which must therefore handle every case.
  if (!shape.masked && regs.mode == 0 && shape.cl >= shape.wl && settings.fastUnpack) {
    if (vif_unpack::UnpackHandler handler = vif_unpack::fastHandler(shape)) {
      handler(vu1, elements, streamEnd, shape.writes, start, shape.cl, shape.wl);
      return;
    }
  }
  vif_unpack::UnpackRegisters ur{regs.mode, regs.mask, regs.row, regs.col};
  vif_unpack::unpackGeneral(vu1, elements, streamEnd, shape, start, ur);
}

void VifWalk::direct(uint32_t word, const uint8_t* at) {
  const uint32_t k = directQwords(word);
  const bool directHL = codeOf(word) == kDirectHL;
  vif1Stats().direct.fetch_add(1, std::memory_order_relaxed);
  // Numbered even when nothing is logged, so the log settings count all packets sent from here. A
  // DIRECT that carries an image on raises the statistics but takes no number.
  const int64_t number = directSequence.fetch_add(1);
  logDirect(number, at + 4, k);
  mem.submitGifPacket(2, at + 4, 16 * k, true, directHL);
  if (const uint32_t p = gifImageOverrun(at + 4, 16 * k); p > 0) {
    mem.pendingImageQwords = p;
    mem.pendingImageDirectHL = directHL;
  }
}

void VifWalk::logDirect(int64_t number, const uint8_t* qwords, uint32_t k) const {
  // A count of 3 logs packets 0, 1 and 2; the other setting at 100 logs 0, 100, 200 and so on.
  const bool byCount = uint64_t(number) < settings.gifLogCount;
  const bool byEvery = settings.gifLogEvery > 0 && uint64_t(number) % settings.gifLogEvery == 0;
  if (!byCount && !byEvery) return;
  std::fprintf(stderr, "[gif] direct #%ld qw=%u\n", long(number), k);
  for (uint32_t i = 0; i < std::min(k, 40u); ++i) {
    // The upper half is printed first, so a line reads as one 128-bit number.
    std::fprintf(stderr, "[gif]   %3u %016llx %016llx\n", i, (unsigned long long)dwordAt(qwords + 16 * i + 8),
                 (unsigned long long)dwordAt(qwords + 16 * i));
  }
}

// Each submission needs a tag of its own, so the raw data gets a new IMAGE tag, with the
// end-of-packet bit only on the last piece. For k = 61 and last, the tag is 0x080000000000803D.
// The 15-bit mask loses nothing, as the owed count comes from a 15-bit NLOOP.
void VifWalk::sendImageContinuation(const uint8_t* qwords, uint32_t k, bool last, bool directHL) {
  std::vector<uint8_t> packet(16 + size_t(k) * 16);
  const uint64_t tag = uint64_t(k & 0x7FFFu) | (last ? 0x8000ull : 0) | (2ull << 58);
  std::memcpy(packet.data(), &tag, 8);
  std::memcpy(packet.data() + 16, qwords, size_t(k) * 16);
  mem.submitGifPacket(2, packet.data(), uint32_t(packet.size()), true, directHL);
}

// While an IMAGE packet still waits for data, the next DIRECT (after any NOP
// words) or else the next raw qwords carry it on.
VifWalk::Outcome VifWalk::pendingImageStep() {
  // Looks ahead without moving pos_: if no DIRECT follows, the zero words skipped here belong to
  // the image data and are sent below.
  uint32_t p = pos_;
  while (size_ - p >= 4 && codeOf(wordAt(data_ + p)) == 0) p += 4;
  if (size_ - p >= 4) {
    const uint32_t word = wordAt(data_ + p);
    if (isDirect(codeOf(word))) {
      const uint32_t count = directQwords(word);
      if (uint64_t(count) * 16 > size_ - p - 4) {
        // Its data is not all here yet: the DIRECT waits for the rest.
        pos_ = p;
        regs.code = word;
        regs.num = numOf(word);
        return Outcome::kCut;
      }
      regs.code = word;
      regs.num = numOf(word);
      note(word);
      vif1Stats().direct.fetch_add(1, std::memory_order_relaxed);
      const bool directHL = codeOf(word) == kDirectHL;
      const uint8_t* qwords = data_ + p + 4;
      const uint32_t pending = mem.pendingImageQwords;
      // With 61 qwords owed and a DIRECT of 80, the first 61 finish the image and the other 19 go
      // out as a packet of their own, which may itself open a new image.
      const uint32_t k = std::min(pending, count);
      sendImageContinuation(qwords, k, k == pending, directHL);
      mem.pendingImageQwords = pending - k;
      if (mem.pendingImageQwords == 0) mem.pendingImageDirectHL = false;
      if (const uint32_t rest = count - k; rest > 0) {
        mem.submitGifPacket(2, qwords + 16 * k, 16 * rest, true, directHL);
        if (const uint32_t over = gifImageOverrun(qwords + 16 * k, 16 * rest); over > 0) {
          mem.pendingImageQwords = over;
          mem.pendingImageDirectHL = directHL;
        }
      }
      pos_ = p + 4 + 16 * count;
      return Outcome::kNext;
    }
  }
  // Less than a qword cannot be sent; the owed count stays, so the next range goes on with the
  // image.
  if (size_ - pos_ < 16) return Outcome::kStop;
  const uint32_t pending = mem.pendingImageQwords;
  const uint32_t k = std::min((size_ - pos_) / 16, pending);
  // Raw qwords have no command word, so the DIRECT or DIRECTHL kind remembered from the opening
  // packet is used.
  sendImageContinuation(data_ + pos_, k, k == pending, mem.pendingImageDirectHL);
  mem.pendingImageQwords = pending - k;
  if (mem.pendingImageQwords == 0) mem.pendingImageDirectHL = false;
  pos_ += 16 * k;
  return Outcome::kNext;
}

}  // namespace

void processVif1Stream(PS2Memory& memory, const uint8_t* data, uint32_t bytes) {
  // The walker lives for one call; all that carries over to the next range is in memory.
  VifWalk(memory, true).run(data, bytes);
}

void processVif0Stream(PS2Memory& memory, const uint8_t* data, uint32_t bytes) {
  VifWalk(memory, false).run(data, bytes);
}

void reportCarriedVifCommand(const PS2Memory& memory, int vif) {
  static std::atomic<int> reports{0};
  const std::vector<uint8_t>& carry = vif ? memory.vif1CommandCarry : memory.vif0CommandCarry;
  if (carry.size() < 4) return;
  // Both units share the limit, and only calls that find a cut command use it up.
  if (reports.fetch_add(1) >= kCarryReportLimit) return;
  const uint32_t word = wordAt(carry.data());
  const VifRegisters& regs = vif ? memory.vif1Regs : memory.vif0Regs;
  std::fprintf(stderr, "[vif%d] command %08x cut at the end of a transfer: %zu of %u bytes wait for the next one\n",
               vif, word, carry.size(), vifCommandLength(word, regs.cycle));
}
