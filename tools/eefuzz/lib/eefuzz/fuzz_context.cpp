/*
 * Prepares and judges the CPU contexts of a fuzz run. A random context is the common start: its
 * modelled part is converted for the reference run, and that run's result is laid over the same
 * start to form the expected context. The comparison then goes through expected and actual
 * contexts byte for byte, so a write to a field the reference does not model shows up too.
 */
#include "eefuzz/fuzz_context.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace eefuzz {
namespace {

// The low doubleword occupies bytes 0 to 7 of the register and the high one bytes 8 to 15; gprHalf
// reads them back by the same layout.
void setGpr(R5900Context& c, int n, uint64_t low, uint64_t high) {
  std::memcpy(reinterpret_cast<uint8_t*>(&c.gpr[n]), &low, 8);
  std::memcpy(reinterpret_cast<uint8_t*>(&c.gpr[n]) + 8, &high, 8);
}
uint64_t gprHalf(const R5900Context& c, int n, int half) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&c.gpr[n]) + 8 * half, 8);
  return v;
}

struct Field {
  std::string name;
  size_t offset;
  size_t size;
};

// The gpr offsets are plain multiples of 16, which relies on gpr being the first member of the
// context. Vector and float registers add their member's offset.
std::vector<Field> fieldsOfContext() {
  std::vector<Field> f;
  for (int n = 0; n < 32; ++n) {
    f.push_back({"gpr[" + std::to_string(n) + "].d0", 16u * n, 8});
    f.push_back({"gpr[" + std::to_string(n) + "].d1", 16u * n + 8, 8});
  }
#define EEFUZZ_FIELD(name) f.push_back({#name, offsetof(R5900Context, name), sizeof(R5900Context::name)})
  EEFUZZ_FIELD(pc);
  EEFUZZ_FIELD(hi);
  EEFUZZ_FIELD(lo);
  EEFUZZ_FIELD(hi1);
  EEFUZZ_FIELD(lo1);
  EEFUZZ_FIELD(sa);
  EEFUZZ_FIELD(q);
  EEFUZZ_FIELD(acc);
  EEFUZZ_FIELD(vpuStat);
  EEFUZZ_FIELD(fbrst);
  EEFUZZ_FIELD(cop0Index);
  EEFUZZ_FIELD(cop0Random);
  EEFUZZ_FIELD(cop0EntryLo0);
  EEFUZZ_FIELD(cop0EntryLo1);
  EEFUZZ_FIELD(cop0Context);
  EEFUZZ_FIELD(cop0PageMask);
  EEFUZZ_FIELD(cop0Wired);
  EEFUZZ_FIELD(cop0BadVAddr);
  EEFUZZ_FIELD(cop0Count);
  EEFUZZ_FIELD(cop0EntryHi);
  EEFUZZ_FIELD(cop0Compare);
  EEFUZZ_FIELD(cop0Status);
  EEFUZZ_FIELD(cop0Cause);
  EEFUZZ_FIELD(cop0Epc);
  EEFUZZ_FIELD(cop0PrId);
  EEFUZZ_FIELD(cop0Config);
  EEFUZZ_FIELD(cop0BadPAddr);
  EEFUZZ_FIELD(cop0Debug);
  EEFUZZ_FIELD(cop0Perf);
  EEFUZZ_FIELD(cop0TagLo);
  EEFUZZ_FIELD(cop0TagHi);
  EEFUZZ_FIELD(cop0ErrorEpc);
  EEFUZZ_FIELD(eretScratch);
  EEFUZZ_FIELD(inDelaySlot);
  EEFUZZ_FIELD(branchPc);
  EEFUZZ_FIELD(fpuAcc);
  EEFUZZ_FIELD(fcr31);
  EEFUZZ_FIELD(pendingInstructions);
#undef EEFUZZ_FIELD
  for (int n = 0; n < 32; ++n) f.push_back({"vf[" + std::to_string(n) + "]", offsetof(R5900Context, vf) + 16u * n, 16});
  for (int n = 0; n < 32; ++n) f.push_back({"fpr[" + std::to_string(n) + "]", offsetof(R5900Context, fpr) + 4u * n, 4});
  return f;
}

std::string hexBytes(const uint8_t* p, size_t n) {
  std::string s = "0x";
  char buf[4];
  // Runs from the last byte to the first, so a little-endian value reads as a number: the bytes 34
  // 12 print as 0x1234.
  for (size_t i = n; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    s += buf;
  }
  return s;
}

}  // namespace

R5900Context randomContext(RandomSource& r, uint32_t entry) {
  R5900Context c;
  auto* bytes = reinterpret_cast<uint8_t*>(&c);
  // Fills the whole object first, padding included; the assignments below then replace selected
  // fields, so they must come after it.
  for (size_t i = 0; i < sizeof c; ++i) bytes[i] = static_cast<uint8_t>(r.next());
  for (int n = 1; n < 32; ++n) {
    uint64_t low, high;
    r.quadword(low, high);
    setGpr(c, n, low, high);
  }
  setGpr(c, 0, 0, 0);
  c.hi = r.doubleword();
  c.lo = r.doubleword();
  c.hi1 = r.doubleword();
  c.lo1 = r.doubleword();
  // Three cases in four keep the shift amount small: multiples of 8 up to 120, multiples of 16 up
  // to 112, or a value below 256. The last takes any 32 bits.
  switch (r.below(4)) {
    case 0: c.sa = 8 * r.below(16); break;
    case 1: c.sa = 16 * r.below(8); break;
    case 2: c.sa = r.below(256); break;
    default: c.sa = static_cast<uint32_t>(r.next()); break;
  }
  c.pc = entry;
  c.inDelaySlot = 0;
  return c;
}

eeref::RefState referenceStateOf(const R5900Context& c) {
  eeref::RefState s;
  for (int n = 0; n < 32; ++n) {
    s.gpr[n][0] = gprHalf(c, n, 0);
    s.gpr[n][1] = gprHalf(c, n, 1);
  }
  s.hi = c.hi;
  s.lo = c.lo;
  s.hi1 = c.hi1;
  s.lo1 = c.lo1;
  s.pc = c.pc;
  s.sa = c.sa;
  s.cop0Status = c.cop0Status;
  s.cop0Cause = c.cop0Cause;
  s.cop0Epc = c.cop0Epc;
  s.cop0BadVAddr = c.cop0BadVAddr;
  return s;
}

// Starting from `initial` makes every field not assigned here one that the run must leave alone.
R5900Context expectedContext(const R5900Context& initial, const eeref::RefState& s, uint64_t instructions,
                             uint32_t returnAddress, const R5900Context& actual) {
  R5900Context e = initial;
  for (int n = 0; n < 32; ++n) setGpr(e, n, s.gpr[n][0], s.gpr[n][1]);
  e.hi = s.hi;
  e.lo = s.lo;
  e.hi1 = s.hi1;
  e.lo1 = s.lo1;
  e.pc = s.pc;
  e.sa = s.sa;
  e.cop0Status = s.cop0Status;
  e.cop0Cause = s.cop0Cause;
  e.cop0Epc = s.cop0Epc;
  e.cop0BadVAddr = s.cop0BadVAddr;
  e.pendingInstructions = initial.pendingInstructions + static_cast<uint32_t>(instructions);
  e.inDelaySlot = 0;
  // Only the return address is accepted as a new value. Anything else leaves the initial branch pc
  // expected and is reported as a difference.
  if (actual.branchPc == returnAddress) e.branchPc = returnAddress;
  return e;
}

std::vector<std::string> contextDifferences(const R5900Context& expected, const R5900Context& actual) {
  // Built on the first call and reused, since the layout is the same for every context.
  static const std::vector<Field> fields = fieldsOfContext();
  const auto* a = reinterpret_cast<const uint8_t*>(&expected);
  const auto* b = reinterpret_cast<const uint8_t*>(&actual);
  // Marks the bytes that belong to a listed field. The bytes left over, such as padding, are
  // compared singly in the second loop, so no byte escapes the comparison.
  std::vector<bool> named(sizeof(R5900Context), false);
  std::vector<std::string> out;
  for (const Field& f : fields) {
    for (size_t i = 0; i < f.size; ++i) named[f.offset + i] = true;
    if (std::memcmp(a + f.offset, b + f.offset, f.size) != 0) {
      out.push_back(f.name + ": expected " + hexBytes(a + f.offset, f.size) + ", got " + hexBytes(b + f.offset, f.size));
    }
  }
  for (size_t i = 0; i < sizeof(R5900Context); ++i) {
    if (!named[i] && a[i] != b[i]) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "unused byte 0x%03zX: expected 0x%02X, got 0x%02X", i, a[i], b[i]);
      out.push_back(buf);
    }
  }
  return out;
}

}  // namespace eefuzz
