/*
 * Runs one guest function from the same register state in two ways, as generated code in the
 * runtime and in a reference machine, and returns both end states for comparison. CopState is the
 * neutral form between them: it holds raw bits, which each run converts into its own registers and
 * back. The constructor loads the guest program into both sides, and functions() finds what to run
 * by symbol prefix. The two runs return to different addresses, so each puts the caller's r31 back
 * before handing out its result. The rounding scope changes the host's SSE rounding and restores
 * it on exit.
 */
#include "coprocessor_harness.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "guest_runner.h"

namespace fpu_vu0_test {
namespace {

// The two rounding bits of MXCSR: both set means toward zero, both clear means to nearest.
constexpr unsigned kRoundingField = 0x6000;

// Moves bits, not values: the casts and bit copies keep NaN patterns and denormals exactly as
// given. _mm_set_epi64x takes the high half first, while _mm_setr_epi32 takes the lowest lane
// first, hence the opposite index orders.
void toContext(const CopState& s, R5900Context& c) {
  for (int n = 0; n < 32; ++n) {
    c.gpr[n] = _mm_set_epi64x(static_cast<int64_t>(s.gpr[n][1]), static_cast<int64_t>(s.gpr[n][0]));
    c.vf[n] = _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(s.vf[n][0]), static_cast<int>(s.vf[n][1]),
                                              static_cast<int>(s.vf[n][2]), static_cast<int>(s.vf[n][3])));
  }
  std::memcpy(c.fpr, s.fpr, sizeof c.fpr);
  c.fpuAcc = std::bit_cast<float>(s.fpuAcc);
  c.fcr31 = s.fcr31;
  c.acc = _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(s.vuAcc[0]), static_cast<int>(s.vuAcc[1]),
                                          static_cast<int>(s.vuAcc[2]), static_cast<int>(s.vuAcc[3])));
  c.q = std::bit_cast<float>(s.q);
  c.vpuStat = s.vpuStat;
  c.fbrst = s.fbrst;
}

void fromContext(const R5900Context& c, CopState& s) {
  for (int n = 0; n < 32; ++n) {
    std::memcpy(s.gpr[n], &c.gpr[n], 16);
    std::memcpy(s.vf[n], &c.vf[n], 16);
  }
  std::memcpy(s.fpr, c.fpr, sizeof s.fpr);
  s.fpuAcc = std::bit_cast<uint32_t>(c.fpuAcc);
  s.fcr31 = c.fcr31;
  std::memcpy(s.vuAcc, &c.acc, 16);
  s.q = std::bit_cast<uint32_t>(c.q);
  s.vpuStat = c.vpuStat;
  s.fbrst = c.fbrst;
}

// The program counter is not part of CopState, so the caller has to set it after this copy.
void toReference(const CopState& s, eeref::RefState& r) {
  std::memcpy(r.gpr, s.gpr, sizeof r.gpr);
  std::memcpy(r.fpu.fpr, s.fpr, sizeof s.fpr);
  r.fpu.acc = s.fpuAcc;
  r.fpu.fcr31 = s.fcr31;
  std::memcpy(r.vu0.vf, s.vf, sizeof s.vf);
  std::memcpy(r.vu0.acc, s.vuAcc, sizeof s.vuAcc);
  r.vu0.q = s.q;
  r.vu0.vpuStat = s.vpuStat;
  r.vu0.fbrst = s.fbrst;
}

void fromReference(const eeref::RefState& r, CopState& s) {
  std::memcpy(s.gpr, r.gpr, sizeof r.gpr);
  std::memcpy(s.fpr, r.fpu.fpr, sizeof s.fpr);
  s.fpuAcc = r.fpu.acc;
  s.fcr31 = r.fpu.fcr31;
  std::memcpy(s.vf, r.vu0.vf, sizeof s.vf);
  std::memcpy(s.vuAcc, r.vu0.acc, sizeof s.vuAcc);
  s.q = r.vu0.q;
  s.vpuStat = r.vu0.vpuStat;
  s.fbrst = r.vu0.fbrst;
}

// Adds nothing when the values agree. Eight digits are the minimum width, so 64-bit halves print
// longer, and snprintf cuts a line that would not fit the buffer.
void addLine(std::string& out, const std::string& what, uint64_t a, uint64_t b) {
  if (a == b) return;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %08llx / %08llx\n", what.c_str(), static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  out += buf;
}

}  // namespace

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// An empty result means that the states are equal bit for bit. Otherwise there is one line per
// differing piece, with a's value before b's, such as "fpr3 3f800000 / 00000000".
std::string differences(const CopState& a, const CopState& b) {
  std::string out;
  static const char* const kLane[] = {"x", "y", "z", "w"};
  for (int n = 0; n < 32; ++n) {
    addLine(out, "gpr" + std::to_string(n) + ".lo", a.gpr[n][0], b.gpr[n][0]);
    addLine(out, "gpr" + std::to_string(n) + ".hi", a.gpr[n][1], b.gpr[n][1]);
    addLine(out, "fpr" + std::to_string(n), a.fpr[n], b.fpr[n]);
    for (int i = 0; i < 4; ++i) addLine(out, "vf" + std::to_string(n) + "." + kLane[i], a.vf[n][i], b.vf[n][i]);
  }
  addLine(out, "fpuAcc", a.fpuAcc, b.fpuAcc);
  addLine(out, "fcr31", a.fcr31, b.fcr31);
  for (int i = 0; i < 4; ++i) addLine(out, std::string("acc.") + kLane[i], a.vuAcc[i], b.vuAcc[i]);
  addLine(out, "q", a.q, b.q);
  addLine(out, "vpuStat", a.vpuStat, b.vpuStat);
  addLine(out, "fbrst", a.fbrst, b.fbrst);
  return out;
}

// Only the rounding bits change; exception masks and flush modes stay as they were. MXCSR belongs
// to the thread, so the scope affects only the thread that creates it.
RoundingScope::RoundingScope(bool towardZero) : saved_(_mm_getcsr()) {
  _mm_setcsr((saved_ & ~kRoundingField) | (towardZero ? kRoundingField : 0u));
}

// Writes back the whole saved register, so exception flags raised within the scope are dropped
// too.
RoundingScope::~RoundingScope() { _mm_setcsr(saved_); }

CopHarness::CopHarness() {
  EXPECT_TRUE(kiln_test::loadGuestProgram(runtime_, KILN_GUEST_ELF));
  elf_ = std::make_unique<eegen::ElfImage>(eegen::ElfImage::load(KILN_GUEST_ELF));
  reference_.load(*elf_);
  // symbol() searches elf_, so the image has to be loaded first. The handler bound here ends a
  // reference run when the guest function returns to this address.
  stop_ = symbol("harness_stop");
  reference_.bind(stop_, [](eeref::ReferenceMachine& m) { m.requestStop(); });
}

uint32_t CopHarness::symbol(const std::string& name) const {
  for (const eegen::ElfSymbol& s : elf_->symbols()) {
    if (s.name == name) return s.value;
  }
  // Marks the test as failed but goes on, with address 0 as the answer.
  ADD_FAILURE() << "no guest symbol " << name;
  return 0;
}

std::vector<GuestFunction> CopHarness::functions(const std::string& prefix) const {
  std::vector<GuestFunction> out;
  for (const eegen::ElfSymbol& s : elf_->symbols()) {
    // rfind with start 0 can only match at the beginning, which makes this a prefix test. Symbols
    // whose address holds no readable word are skipped, and the first instruction of the others is
    // decoded for the caller.
    if (s.name.rfind(prefix, 0) != 0) continue;
    uint32_t word = 0;
    if (!elf_->readWord(s.value, word)) continue;
    out.push_back({s.name, s.value, eegen::decode(word, s.value)});
  }
  std::sort(out.begin(), out.end(), [](const GuestFunction& a, const GuestFunction& b) { return a.address < b.address; });
  return out;
}

CopState CopHarness::runGenerated(uint32_t address, const CopState& in) {
  ctx_ = R5900Context{};
  toContext(in, ctx_);
  // A return address of zero makes the function leave pc at 0, which is how the check after the
  // call knows that it returned. This must follow toContext, which fills r31 from the input.
  ctx_.gpr[31] = _mm_setzero_si128();
  ctx_.pc = address;
  CopState out;
  if (!runtime_.hasFunction(address)) {
    ADD_FAILURE() << "no generated function at " << std::hex << address;
    return out;
  }
  runtime_.lookupFunction(address)(runtime_.memory().rdram(), &ctx_, &runtime_);
  EXPECT_EQ(ctx_.pc, 0u) << "the function did not return";
  fromContext(ctx_, out);
  // The zero return address belongs to the harness, so the input value is put back; otherwise r31
  // would differ from the reference run each time.
  out.gpr[31][0] = in.gpr[31][0];
  out.gpr[31][1] = in.gpr[31][1];
  return out;
}

CopState CopHarness::runReference(uint32_t address, const CopState& in) {
  eeref::RefState& s = reference_.state();
  toReference(in, s);
  // Only the low half carries the return address. It has to be set after toReference, which
  // overwrites all general registers.
  s.gpr[31][0] = stop_;
  s.pc = address;
  // The run is bounded, so a function that never returns ends here as a failure with the machine's
  // own explanation.
  const eeref::StopReason why = reference_.run(1000);
  EXPECT_EQ(why, eeref::StopReason::kStopped) << reference_.stopText();
  CopState out;
  fromReference(s, out);
  out.gpr[31][0] = in.gpr[31][0];
  out.gpr[31][1] = in.gpr[31][1];
  return out;
}

}  // namespace fpu_vu0_test
