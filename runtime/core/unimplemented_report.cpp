/*
 * Turns a call to a guest library function without a native body into a counted report. The bound
 * handlers pass a fixed name to one process-wide object, which counts per name under a mutex and
 * chooses the outcome from the count before the call: an exception, one last notice, or a quiet
 * return.
 */
#include "unimplemented_report.h"

#include <iostream>
#include <limits>
#include <stdexcept>

#include "context_words.h"

void UnimplementedStubReport::report(const char* name, uint8_t* /*rdram*/, R5900Context& ctx,
                                     PS2Runtime& /*runtime*/) {
  const std::string text = name != nullptr ? name : "unknown";
  int previous = 0;
  {
    // The lock covers the count alone, so printing and throwing happen outside it. Each caller
    // keeps its own previous value, so just one call per name sees 8 and prints the suppression
    // notice.
    std::lock_guard<std::mutex> lock(mutex_);
    int& count = counts_[text];
    previous = count;
    // Stops at the largest int: signed overflow is undefined, and a count that wrapped to a
    // negative value would start the exceptions again.
    if (count < std::numeric_limits<int>::max()) ++count;
  }
  if (previous < kWarningLimit) {
    std::cerr << std::hex << "Warning: Unimplemented PS2 stub called. name=" << text << " PC=0x" << ctx.pc
              << ", RA=0x" << gprLow32(ctx, ee_reg::kRa) << ", Stub# guess (from $v0)=0x"
              << gprLow32(ctx, ee_reg::kV0) << std::endl;
    std::cerr << "  Args: $a0=0x" << gprLow32(ctx, ee_reg::kA0) << ", $a1=0x" << gprLow32(ctx, ee_reg::kA1)
              << ", $a2=0x" << gprLow32(ctx, ee_reg::kA2) << ", $a3=0x" << gprLow32(ctx, ee_reg::kA3) << std::dec
              << std::endl;
    throw std::runtime_error("Unimplemented PS2 stub called: " + text);
  }
  if (previous == kWarningLimit) {
    std::cerr << "Warning: Further calls to PS2 stub '" << text << "' are suppressed after " << kWarningLimit
              << " warnings" << std::endl;
  }
  // All 64 bits are set, so the guest reads -1 at either register width.
  setGprResult64(ctx, ee_reg::kV0, ~uint64_t{0});
}

int UnimplementedStubReport::callCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(name);
  // A lookup with find leaves the map as it is, where operator[] would add an entry.
  return it == counts_.end() ? 0 : it->second;
}

UnimplementedStubReport& unimplementedStubReport() {
  static UnimplementedStubReport report;
  return report;
}

void reportUnimplementedStub(const char* name, uint8_t* rdram, R5900Context& ctx, PS2Runtime& runtime) {
  unimplementedStubReport().report(name, rdram, ctx, runtime);
}

namespace ps2_stubs {
void sceSifCmdIntrHdlr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceSifCmdIntrHdlr", rdram, *ctx, *runtime);
}
void sceFsSemInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceFsSemInit", rdram, *ctx, *runtime);
}
void sceRpcGetFPacket(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceRpcGetFPacket", rdram, *ctx, *runtime);
}
void sceRpcGetFPacket2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  reportUnimplementedStub("sceRpcGetFPacket2", rdram, *ctx, *runtime);
}
}  // namespace ps2_stubs
