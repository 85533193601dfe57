// The report of a jump or call target without a host function. A stalled
// game then says which target it was missing and how it got there: the
// registers, the words a0 and s0 point at (an object and its vtable, a
// record) and the thread's last lookups.
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "context_words.h"
#include "dispatch_trace.h"
#include "ps2_runtime.h"

namespace {

constexpr uint64_t kReportableRdram = 0x2000000u;

const char* dispatchKindName(int kind) {
  switch (kind) {
    case 0: return "DirectJump";
    case 1: return "DirectCall";
    case 2: return "IndirectJump";
    case 3: return "IndirectCall";
    case 4: return "Return";
    default: return "Unknown";
  }
}

// Four words at a raw RDRAM offset, read up to the first that is not wholly
// inside RDRAM; readable only when all four were read.
struct WordGroup {
  bool readable = false;
  uint32_t words[4] = {0, 0, 0, 0};
};

WordGroup readWordGroup(const uint8_t* rdram, uint32_t address) {
  WordGroup group;
  if (rdram == nullptr) return group;
  for (int i = 0; i < 4; ++i) {
    const uint64_t at = uint64_t(address) + 4u * i;
    if (at + 4 > kReportableRdram) return group;
    std::memcpy(&group.words[i], rdram + at, 4);
  }
  group.readable = true;
  return group;
}

void appendGroup(std::ostream& out, const char* readableLabel, const char* wordLabel, const WordGroup& group) {
  out << ' ' << readableLabel << '=' << (group.readable ? "yes" : "no");
  static const char* const offsets[4] = {"0", "4", "8", "c"};
  for (int i = 0; i < 4; ++i) out << ' ' << wordLabel << '[' << offsets[i] << "]=0x" << group.words[i];
}

bool debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  }
  return false;
}

std::mutex& reportOutputMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool PS2Runtime::setMissingTargetPolicy(int32_t policy) {
  if (policy < kMissingTargetStopRun || policy > kMissingTargetSkipCall) return false;
  missingTargetPolicy_ = policy;
  return true;
}

// Whether this target is to be reported: each distinct target once, up to the
// limit; the first target past the limit notes that reports stop.
bool PS2Runtime::noteMissingTarget(uint32_t target) {
  std::lock_guard<std::mutex> lock(missingTargetMutex);
  if (reportedMissingTargets.count(target) != 0) return false;
  if (reportedMissingTargets.size() >= kMissingTargetReportLimit) {
    if (!missingTargetCapNoted) {
      missingTargetCapNoted = true;
      std::lock_guard<std::mutex> out(reportOutputMutex());
      std::cerr << "[guest-branch:missing-target] " << kMissingTargetReportLimit
                << " missing targets reported; further ones are not" << std::endl;
    }
    return false;
  }
  reportedMissingTargets.insert(target);
  return true;
}

void PS2Runtime::handleMissingTarget(uint8_t* rdram, R5900Context* ctx, uint32_t target, uint32_t source,
                                     int kind, const char* op) {
  const int32_t policy = missingTargetPolicy_;
  const bool report = noteMissingTarget(target);
  if (report) {
    missingTargetReported.exchange(1);
    const R5900Context& c = *ctx;
    const uint32_t a0 = gprLow32(c, ee_reg::kA0);
    const uint32_t s0 = gprLow32(c, ee_reg::kS0);
    const WordGroup a0Group = readWordGroup(rdram, a0);
    const WordGroup s0Group = readWordGroup(rdram, s0);
    WordGroup record;
    if (s0Group.readable && s0Group.words[1] != 0) record = readWordGroup(rdram, s0Group.words[1]);
    WordGroup vtable;
    if (a0Group.readable && a0Group.words[0] != 0) vtable = readWordGroup(rdram, a0Group.words[0]);

    std::ostringstream line;
    line << std::hex << "[guest-branch:missing-target] kind=" << dispatchKindName(kind)
         << " op=" << (op != nullptr ? op : "<unknown>") << " source=0x" << source << " target=0x" << target
         << " pc=0x" << c.pc << " ra=0x" << gprLow32(c, ee_reg::kRa) << " sp=0x" << gprLow32(c, ee_reg::kSp)
         << " gp=0x" << gprLow32(c, ee_reg::kGp) << " a0=0x" << a0 << " a1=0x" << gprLow32(c, ee_reg::kA1)
         << " a2=0x" << gprLow32(c, ee_reg::kA2) << " a3=0x" << gprLow32(c, ee_reg::kA3) << " s0=0x" << s0
         << " s1=0x" << gprLow32(c, ee_reg::kS1) << " v0=0x" << gprLow32(c, ee_reg::kV0)
         << " v1=0x" << gprLow32(c, ee_reg::kV1);
    appendGroup(line, "a0Readable", "a0", a0Group);
    appendGroup(line, "s0Readable", "s0", s0Group);
    appendGroup(line, "recordReadable", "record", record);
    appendGroup(line, "vtableReadable", "vtbl", vtable);
    line << " codeRegion=" << (ps2Memory.isInCodeRegion(target) ? "yes" : "no") << " policy=" << policy
         << " trace=" << formatDispatchTrace();

    std::lock_guard<std::mutex> out(reportOutputMutex());
    std::cerr << line.str() << std::endl;
  }

  ctx->pc = target;
  if (policy == kMissingTargetStopRun) {
    stopFlag = true;
    if (eeScheduler != nullptr) eeScheduler->requestStop();
  } else if (policy == kMissingTargetBreak && report && debuggerAttached()) {
    std::raise(SIGTRAP);
  }
}
