/*
 * Checks generated code against a reference interpreter, function by function, for one seed and
 * group. The program text is built into an ELF and a shared object; the ELF goes to both the
 * runtime and the reference, and the shared object is loaded into this process. For each function
 * both sides get the same context and window bytes, the reference runs first, and its final state
 * becomes the context that the generated code must match. Any step that cannot be carried out ends
 * the session at once, while a difference is only counted, so later functions still run.
 */
#include "eefuzz/fuzz_session.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "eefuzz/fuzz_context.h"
#include "eegen/elf_reader.h"
#include "eeref/reference_machine.h"
#include "ps2_memory.h"
#include "ps2_runtime.h"

namespace eefuzz {
namespace {

std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string formName(bool compact) { return compact ? "compact" : "optimised"; }

struct Window {
  const char* name;
  uint32_t address;
};
// The same table drives both the filling and the comparing of memory, so a window added here is
// handled in both places.
constexpr Window kWindows[] = {{"RDRAM window", kRdramWindow}, {"scratchpad window", kScratchpadWindow}};

// The runtime's bytes of a data window.
uint8_t* runtimeWindow(PS2Runtime& rt, uint32_t address) {
  // The scratchpad has storage of its own; other addresses become an offset into the 32 MB of
  // RDRAM, so 0x00400000 stays 0x00400000.
  if (address == kScratchpadWindow) return rt.memory().scratchpad();
  return rt.memory().rdram() + (address & 0x1FFFFFFu);
}

// Lines of the function with their addresses, for a report.
std::string listing(const FuzzFunction& f, uint32_t start) {
  std::string s;
  // One entry is one 4-byte instruction, so the entry at index 2 is listed at start + 8.
  for (size_t i = 0; i < f.lines.size(); ++i) s += "    " + hex8(start + 4 * static_cast<uint32_t>(i)) + "  " + f.lines[i] + "\n";
  return s;
}

}  // namespace

// Failures to make the run go to err, while differences and the summary go to out. The returned
// code is one of the three kSession values.
int runFuzzSession(const SessionOptions& o, std::ostream& out, std::ostream& err) {
  // The generated code that the session loads calls the runtime entries of
  // this executable (ps2_recompiled.h); naming one keeps their unit linked.
  auto* volatile runtimeEntries = &ee_runtime::registerGuestPcTable;
  (void)runtimeEntries;

  const ProgramOptions& po = o.program;
  const FuzzProgram program = writeFuzzProgram(po);
  // Labels the messages with what selects the program, for example "integer seed 1 optimised
  // form".
  const std::string what = std::string(groupName(po.group)) + " seed " + std::to_string(po.seed) + " " +
                           formName(o.build.compact) + " form";

  const BuiltProgram built = buildProgram(program.assembly, o.build);
  if (!built.error.empty()) {
    err << "eefuzz: " << what << ": " << built.error;
    return kSessionFailed;
  }
  // Never closed: the code's table stays registered with the runtime's
  // process-wide table until the process ends.
  void* code = dlopen(built.sharedObject.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves the undefined symbols during loading, so a runtime entry that does not exist
  // is reported here and not in the middle of a run.
  if (!code) {
    err << "eefuzz: cannot load " << built.sharedObject << ": " << dlerror() << "\n";
    return kSessionFailed;
  }

  auto runtime = std::make_unique<PS2Runtime>();
  // The memory has to exist before the ELF is loaded into it; the short circuit skips loadELF when
  // initialize fails.
  if (!runtime->memory().initialize(kRdramSize) || !runtime->loadELF(built.elfPath)) {
    err << "eefuzz: the runtime cannot load " << built.elfPath << "\n";
    return kSessionFailed;
  }
  out << "\n";  // the loader's own log line ends without one
  const eegen::ElfImage elf = eegen::ElfImage::load(built.elfPath);
  eeref::ReferenceMachine reference;
  reference.load(elf);
  std::map<std::string, uint32_t> addressOf;
  // Functions are found again by symbol name, as the text carries no addresses. If a name came
  // twice, the later symbol would win.
  for (const eegen::ElfSymbol& s : elf.symbols()) addressOf[s.name] = s.value;

  // Contexts and data come from a stream of their own, so that the same
  // seed gives the same program whatever the runs draw.
  RandomSource r(po.seed ^ 0x9E3779B97F4A7C15ull);
  uint64_t instructions = 0;
  size_t differing = 0;
  std::vector<uint8_t> data(kWindowBytes);
  for (const FuzzFunction& f : program.functions) {
    const auto found = addressOf.find(f.name);
    // A function needs both a symbol in the ELF and generated code at that address. Lacking either
    // is a failed session, not a difference.
    if (found == addressOf.end() || !runtime->hasFunction(found->second)) {
      err << "eefuzz: " << what << ": no generated function for " << f.name << "\n";
      return kSessionFailed;
    }
    const uint32_t start = found->second;
    const uint32_t returnAddress = start + 4 * static_cast<uint32_t>(f.lines.size() - 2);
    const R5900Context initial = randomContext(r, start);
    std::map<uint32_t, std::vector<uint8_t>> windows;
    for (const Window& w : kWindows) {
      // The stream is drawn in a fixed order: context, RDRAM bytes, scratchpad bytes. Changing
      // that order changes the data a seed stands for.
      for (uint8_t& b : data) b = static_cast<uint8_t>(r.next());
      windows[w.address] = data;
      std::memcpy(runtimeWindow(*runtime, w.address), data.data(), data.size());
      for (uint32_t i = 0; i < kWindowBytes; ++i) reference.write8(w.address + i, data[i]);
    }

    reference.state() = referenceStateOf(initial);
    const uint64_t before = reference.instructions();
    // The code has no loops, so the limit of one step per line covers the return and its slot.
    // Hitting the limit is therefore the normal end, and any other reason means the reference gave
    // up.
    const eeref::StopReason why = reference.run(f.lines.size());
    if (why != eeref::StopReason::kLimit) {
      err << "eefuzz: " << what << ": the reference run of " << f.name << " stopped early: " << reference.stopText()
          << "\n" << listing(f, start);
      return kSessionFailed;
    }
    // The reference's counter runs on across functions, so this function's share is a difference.
    const uint64_t ran = reference.instructions() - before;
    instructions += ran;

    // The generated code changes the context in place, so it gets a copy and the initial values
    // stay available for building the expected context.
    R5900Context ctx = initial;
    runtime->lookupFunction(start)(runtime->memory().rdram(), &ctx, runtime.get());

    const R5900Context expected = expectedContext(initial, reference.state(), ran, returnAddress, ctx);
    std::vector<std::string> diffs = contextDifferences(expected, ctx);
    for (const Window& w : kWindows) {
      const uint8_t* got = runtimeWindow(*runtime, w.address);
      for (uint32_t i = 0; i < kWindowBytes; ++i) {
        uint8_t want = 0;
        reference.read8(w.address + i, want);
        if (got[i] != want) {
          char buf[128];
          std::snprintf(buf, sizeof buf, "%s byte 0x%08X: expected 0x%02X, got 0x%02X", w.name, w.address + i, want, got[i]);
          diffs.push_back(buf);
          // The list already holds the context differences, and the test follows the insertion.
          // Once 41 entries exist this window is left, and the next one adds at most one more.
          if (diffs.size() > 40) break;
        }
      }
    }
    if (!diffs.empty()) {
      // Functions past maxReports are still counted below; with 3, the fourth is only part of the
      // total.
      if (static_cast<int>(differing) < o.maxReports) {
        out << "eefuzz: " << what << ": " << f.name << " at " << hex8(start) << " differs from the reference:\n";
        for (size_t i = 0; i < diffs.size() && i < 24; ++i) out << "  " << diffs[i] << "\n";
        out << "  the function:\n" << listing(f, start);
      }
      ++differing;
    }
  }

  // Coverage: every instruction of the group at least `rounds` times.
  uint32_t least = UINT32_MAX;
  std::string leastName;
  for (const CatalogueEntry& e : catalogue()) {
    if (e.group != po.group) continue;
    const uint32_t n = program.written[static_cast<size_t>(e.op)];
    // The strict comparison names the first instruction in catalogue order when several share the
    // lowest count.
    if (n < least) {
      least = n;
      leastName = std::string(eegen::opcodeInfo(e.op).spelling);
    }
  }
  out << "eefuzz: " << what << ": " << program.functions.size() << " functions, " << instructions
      << " instructions run, every " << groupName(po.group) << " instruction at least " << least << " times (fewest: "
      << leastName << "); " << differing << " function(s) differ\n";
  // Too little coverage fails the session even if no function differed, and takes precedence over
  // kSessionDifferent. With 200 rounds, a lowest count of 199 fails.
  if (least < static_cast<uint32_t>(po.rounds)) {
    err << "eefuzz: " << leastName << " was written only " << least << " times\n";
    return kSessionFailed;
  }
  return differing == 0 ? kSessionEqual : kSessionDifferent;
}

}  // namespace eefuzz
