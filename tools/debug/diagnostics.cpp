/*
 * Prints the emulator's state to stderr at intervals and carries out timed RAM snapshots and
 * memory pokes, all switched on by environment variables. startDiagnostics is the entry: it starts
 * the data breakpoint, then the snapshot and poke thread, then the periodic dump thread if a
 * period is set. The parsers turn variable text into requests, the dump parts turn bytes or copied
 * state into lines, and oneDump joins those lines in a fixed order. Both threads started here are
 * detached and loop forever, so the runtime and its RDRAM must outlive them. They share the start
 * time, which is atomic for that reason.
 */
#include "diagnostics.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "context_words.h"
#include "data_breakpoint.h"
#include "ee_kernel.h"
#include "ee_scheduler.h"
#include "game_profile.h"
#include "gs_local_memory.h"
#include "ps2_memory.h"
#include "ps2_runtime.h"
#include "vif_stream.h"
#include "vu_run_stats.h"

namespace {

constexpr uint32_t kRdramBytes = 32u << 20;
constexpr uint32_t kVu1CodeBytes = 16u << 10;
// Folds a guest address into the 32 MB of RDRAM and clears the low two bits: 0x80100003 becomes
// 0x00100000. The largest result is 0x1FFFFFC, whose word still ends exactly at the end of RDRAM.
constexpr uint32_t kGuestWordMask = 0x1FFFFFCu;

// Text pieces split at commas; a trailing comma adds nothing.
std::vector<std::string> commaPieces(const char* value) {
  std::vector<std::string> pieces;
  if (value == nullptr || *value == '\0') return pieces;
  std::string text(value);
  size_t start = 0;
  // Empty pieces in the middle are kept, so "a,,b" gives three pieces. For "a," start reaches the
  // text's size after the comma and the loop ends with one piece.
  while (start < text.size()) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return pieces;
}

// One call adds at most 255 characters and cuts the rest. snprintf returns the length the full
// text would have had, so the min keeps append from reading past the buffer.
void appendf(std::string& out, const char* format, auto... args) {
  char buffer[256];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n > 0) out.append(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

// Copies the word so that offset need not be aligned. There is no bounds check here; callers must
// make sure that four bytes exist at offset.
uint32_t rdramWord(const uint8_t* rdram, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, rdram + offset, 4);
  return v;
}

const char* diagThreadState(int state) {
  static const char* const kNames[] = {"running", "ready", "waiting", "wait+susp", "suspended", "dormant"};
  // The literal bound must match the table's length; change both together.
  return state >= 0 && state < 6 ? kNames[state] : "?";
}

const char* diagWaitKind(int kind) {
  static const char* const kNames[] = {"-", "sleep", "sema", "evflag", "vsync", "external", "mpeg"};
  return kind >= 0 && kind < 7 ? kNames[kind] : "?";
}

std::atomic<std::chrono::steady_clock::time_point>& diagStartTime() {
  // The clock starts at the first call unless setDiagnosticsStartTime stores another time.
  static std::atomic<std::chrono::steady_clock::time_point> start{std::chrono::steady_clock::now()};
  return start;
}

double secondsSinceDiagStart() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - diagStartTime().load()).count();
}

}  // namespace

// --- parsers ----------------------------------------------------------------------------

std::optional<int> parseDiagPeriod(const char* value) {
  // A leading '0' turns the dumps off, even in "07". Other text that is not a number, or a number
  // below 2, selects 5 seconds: "1" and "on" both give 5, while "30" gives 30. The upper cap keeps
  // the value within an int.
  if (value == nullptr || value[0] == '\0' || value[0] == '0') return std::nullopt;
  char* end = nullptr;
  const long period = std::strtol(value, &end, 10);
  if (end == value || period < 2) return 5;
  return int(std::min<long>(period, 1 << 20));
}

std::vector<uint32_t> parseWatchList(const char* value) {
  std::vector<uint32_t> watches;
  for (const std::string& piece : commaPieces(value)) {
    // Addresses are hexadecimal with or without "0x". A piece with no hex digits becomes address
    // 0.
    watches.push_back(uint32_t(std::strtoul(piece.c_str(), nullptr, 16)));
  }
  return watches;
}

std::vector<int> parseRamSnapTimes(const char* value) {
  std::vector<int> times;
  if (value == nullptr) return times;
  const char* p = value;
  while (*p != '\0') {
    // atoi stops at the comma, so "10,25" gives 10 and 25. An entry with no number gives 0, which
    // is due at the first step.
    times.push_back(std::atoi(p));
    p = std::strchr(p, ',');
    if (p == nullptr) break;
    ++p;
  }
  return times;
}

std::vector<GuestPoke> parsePokes(const char* value) {
  std::vector<GuestPoke> pokes;
  if (value == nullptr) return pokes;
  const char* p = value;
  while (*p != '\0') {
    // An entry is a decimal time, then a hex address and a hex value: "12:100000=3F" writes 0x3F
    // to 0x100000 at 12 seconds. If the ':' or '=' is absent, the remaining fields keep their
    // defaults. Text left over before the next comma is skipped.
    GuestPoke poke;
    char* end = nullptr;
    poke.time = int(std::strtol(p, &end, 10));
    p = end;
    if (*p == ':') {
      poke.address = uint32_t(std::strtoul(p + 1, &end, 16));
      p = end;
      if (*p == '=') {
        poke.value = uint32_t(std::strtoul(p + 1, &end, 16));
        p = end;
      }
    }
    pokes.push_back(poke);
    p = std::strchr(p, ',');
    if (p == nullptr) break;
    ++p;
  }
  return pokes;
}

VramDumpRequest parseVramDump(const char* value) {
  VramDumpRequest request;
  if (value == nullptr) return request;
  char* end = nullptr;
  request.address = uint32_t(std::strtoul(value, &end, 16));
  // The address is always hex, but the length uses base 0, so "1000:256" and "1000:0x100" ask for
  // the same 256 bytes from 0x1000.
  if (*end == ':') request.length = std::strtoull(end + 1, nullptr, 0);
  return request;
}

TexDumpRequest parseTexDump(const char* value) {
  TexDumpRequest r;
  // The order of this array is the order of the comma-separated fields. Fields not given keep
  // their defaults, and pieces after the fifth are ignored.
  unsigned long* fields[] = {&r.delay, &r.basePointer, &r.bufferWidth, &r.width, &r.height};
  const std::vector<std::string> pieces = commaPieces(value);
  for (size_t i = 0; i < pieces.size() && i < 5; ++i) *fields[i] = std::strtoul(pieces[i].c_str(), nullptr, 10);
  return r;
}

// --- dump parts ----------------------------------------------------------------------------

std::string histogramLine(const char* label, const std::map<uint32_t, uint32_t>& counts, size_t limit) {
  std::vector<std::pair<uint32_t, uint32_t>> rows(counts.begin(), counts.end());
  // Highest count first, and the higher key first on a tie, so equal counts print in a stable
  // order. Counts {100:3, 200:5, 300:3} print as 200, 300, 100.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first > b.first;
  });
  std::string line;
  appendf(line, "[diag]   %s", label);
  for (size_t i = 0; i < rows.size() && i < limit; ++i) appendf(line, " %08x:%u", rows[i].first, rows[i].second);
  line += '\n';
  return line;
}

std::string startAddressLine(const char* label, const uint32_t* counts, size_t size) {
  std::string line;
  appendf(line, "[diag]   %s", label);
  size_t shown = 0;
  // Each index stands for one 8-byte VU instruction, so index 3 prints as 0x18. The line holds the
  // first 16 used addresses in address order, not the 16 most used.
  for (size_t i = 0; i < size && shown < 16; ++i) {
    if (counts[i] == 0) continue;
    appendf(line, " %#x:%u", unsigned(i * 8), counts[i]);
    ++shown;
  }
  line += '\n';
  return line;
}

std::vector<uint32_t> backtraceHits(const uint8_t* rdram, uint32_t rdramBytes, uint32_t sp, uint32_t low,
                                    uint32_t high) {
  std::vector<uint32_t> hits;
  if (rdram == nullptr) return hits;
  // Folds the stack pointer into RDRAM and aligns it down to 16 bytes. The scan covers at most 512
  // words, or 2 KB, upwards from there.
  const uint32_t start = sp & 0x1FFFFF0u;
  for (uint32_t i = 0; i < 512 && hits.size() < 16; ++i) {
    const uint32_t offset = start + i * 4;
    if (offset + 4 > rdramBytes) break;
    const uint32_t v = rdramWord(rdram, offset);
    // The unsigned subtraction makes high inclusive and relies on high >= low, which the caller
    // must ensure.
    if (v < low || v - low > high - low || (v & 3) != 0) continue;
    // A MIPS call returns past its delay slot, so the call sits 8 bytes before the return address.
    // Opcode 3 is JAL: for v = 0x00100108, a word 0x0C040000 at 0x00100100 shifts down to 3 and v
    // is a hit. Calls through a register (JALR) are not found, and stale stack words can still
    // match, so this is a list of candidates and not a true unwind.
    const uint32_t call = (v - 8) & kGuestWordMask;
    if (call + 4 > rdramBytes) continue;
    if ((rdramWord(rdram, call) >> 26) == 3) hits.push_back(v);
  }
  return hits;
}

Vu1CodeStats vu1CodeStats(const uint8_t* code, size_t bytes) {
  Vu1CodeStats s;
  if (code == nullptr) return s;
  for (size_t at = 0; at + 8 <= bytes; at += 8) {
    // VU micro memory holds the lower instruction word first, then the upper. Bit 30 of the upper
    // word is the E bit, which ends the program.
    const uint32_t lower = rdramWord(code, uint32_t(at)), upper = rdramWord(code, uint32_t(at + 4));
    if (lower != 0 || upper != 0) ++s.nonzero;
    if (upper & (1u << 30)) ++s.ebits;
    // The mask drops the register field, so XGKICK matches whichever register it names.
    if ((lower & ~0xF800u) == 0x800006FCu) {
      if (s.xgkicks == 0) s.firstXgkick = uint32_t(at);
      ++s.xgkicks;
    }
  }
  return s;
}

uint32_t fnv1a32(const uint8_t* bytes, size_t count) {
  // 32-bit FNV-1a: xor first, then multiply, with the product wrapping modulo 2^32. vu1Lines uses
  // it to notice changed microcode and to name the saved file.
  uint32_t hash = 0x811C9DC5u;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

std::string vramDumpLines(const uint8_t* vram, size_t vramBytes, const VramDumpRequest& request) {
  std::string out;
  if (vram == nullptr || request.length == 0) return out;
  // Rows are always whole, so a length of 20 prints two rows of 16 bytes. The row address is
  // 64-bit, so a high start plus a long length cannot wrap back into VRAM; the dump stops at the
  // first row that would not fit.
  for (uint64_t done = 0; done < request.length; done += 16) {
    const uint64_t row = uint64_t(request.address) + done;
    if (row + 16 > vramBytes) break;
    appendf(out, "[diag]   vramdump %06zx:", size_t(row));
    for (int i = 0; i < 16; ++i) appendf(out, " %02x", vram[row + i]);
    out += '\n';
  }
  return out;
}

std::string vramOccupancyLines(const uint8_t* vram, size_t vramBytes) {
  constexpr size_t kSlices = 16;
  // Below 64 bytes a slice holds no word, and the loop is skipped to avoid dividing by zero. vram
  // itself is not checked for null, so the caller must do that.
  const size_t sliceBytes = vramBytes / kSlices, words = sliceBytes / 4;
  std::string used = "[diag]   vram%", rgb = "[diag]   rgb% ";
  for (size_t s = 0; s < kSlices && words != 0; ++s) {
    size_t nonzero = 0, coloured = 0;
    for (size_t w = 0; w < words; ++w) {
      const uint32_t v = rdramWord(vram, uint32_t(s * sliceBytes + w * 4));
      if (v != 0) ++nonzero;
      // The top byte is left out, so a word such as 0x80000000 counts as nonzero but not as
      // coloured. Percentages round down, so a sparsely used slice can show 0.
      if (((v & 0xFF) | ((v >> 8) & 0xFF) | ((v >> 16) & 0xFF)) > 8) ++coloured;
    }
    appendf(used, " %zu", nonzero * 100 / words);
    appendf(rgb, " %zu", coloured * 100 / words);
  }
  return used + "\n" + rgb + "\n";
}

std::string kernelDumpText(const EeKernelSnapshot& s) {
  std::string out;
  // Works only on the copied snapshot, so a slow write to stderr does not hold up the scheduler
  // while the text is built.
  appendf(out, "[diag] seq=%llu eeCycle=%llu running=%d threads=%zu\n", (unsigned long long)s.generation,
          (unsigned long long)s.clock, s.currentThreadId, s.threads.size());
  for (const EeThreadRow& t : s.threads) {
    appendf(out, "[diag]   thread %2d %-9s wait=%-8s id=%-3d pc=%08x ra=%08x entry=%08x prio=%d wakeups=%u\n", t.id,
            diagThreadState(t.state), diagWaitKind(t.waitKind), t.waitObject, t.pc, t.ra, t.entry, t.priority,
            unsigned(t.wakeupCount));
  }
  for (const EeSemaRow& r : s.semaphores) {
    appendf(out, "[diag]   sema %3d count=%d/%d waiters=%u\n", r.id, r.count, r.maxCount, r.waiters);
  }
  for (const EeEventFlagRow& r : s.eventFlags) {
    appendf(out, "[diag]   evflag %3d bits=%08x waiters=%u\n", r.id, r.bits, r.waiters);
  }
  return out;
}

void dumpEeThreads(const EeKernelSnapshot& snapshot) {
  std::fputs(kernelDumpText(snapshot).c_str(), stderr);
  std::fflush(stderr);
}

// --- RAM snapshots and pokes -----------------------------------------------------------

RamSnapPokeSchedule::RamSnapPokeSchedule(std::vector<int> snapshotTimes, std::vector<GuestPoke> pokes) {
  // Each entry carries its own done flag, so step acts on it once however often it is called.
  for (int t : snapshotTimes) snapshots_.push_back({t});
  for (const GuestPoke& p : pokes) pokes_.push_back({p});
}

std::string RamSnapPokeSchedule::step(double x, uint8_t* rdram, uint32_t rdramBytes,
                                      const std::filesystem::path& outFolder) {
  std::string printed;
  // Snapshots run before pokes. When both fall due in the same step, the file shows memory as it
  // was before the poke.
  for (Snapshot& s : snapshots_) {
    if (s.done || x < s.time) continue;
    // Marked done before the file is opened, so a failed open is not tried again on each later
    // step.
    s.done = true;
    char name[64];
    std::snprintf(name, sizeof name, "ram-%d.bin", s.time);
    const std::filesystem::path file = outFolder / name;
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
      std::fwrite(rdram, 1, rdramBytes, f);
      std::fclose(f);
    }
    appendf(printed, "[ramsnap] %s\n", file.c_str());
  }
  for (Poke& p : pokes_) {
    if (p.done || x < p.poke.time) continue;
    p.done = true;
    const uint32_t offset = p.poke.address & kGuestWordMask;
    if (offset + 4 <= rdramBytes) {
      // atomic_ref needs a 4-byte aligned word, which the mask gives as long as rdram itself is
      // aligned. The relaxed store keeps a concurrent reader from seeing half a value but orders
      // no other memory access.
      std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(rdram + offset)).store(p.poke.value,
                                                                                    std::memory_order_relaxed);
    }
    appendf(printed, "[poke] %08x = %08x\n", p.poke.address, p.poke.value);
  }
  return printed;
}

namespace {

void ramSnapPokeThread(uint8_t* rdram, RamSnapPokeSchedule schedule) {
  const char* clock = std::getenv("BMQAC_PADCLOCK");
  // Chosen once, before the loop: "frame" makes entry times follow the frame clock, and any other
  // value or none makes them follow real time since the start. Polling every 20 ms means an entry
  // can run slightly after its time.
  const bool padClockFrame = clock != nullptr && std::strcmp(clock, "frame") == 0;
  for (;;) {
    const double x = padClockFrame ? frameClockSeconds() : secondsSinceDiagStart();
    const std::string printed = schedule.step(x, rdram, kRdramBytes, "../out");
    if (!printed.empty()) std::fputs(printed.c_str(), stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The thread gets its own copy. runtime is a borrowed pointer.
struct DiagConfig {
  PS2Runtime* runtime;
  int period;
  std::vector<uint32_t> watches;
};

// What must survive from one dump to the next. It lives on the dump thread's stack and no other
// thread sees it, so it needs no lock.
struct DiagOnceState {
  uint32_t lastVuBinHash = 0;
  bool vuDumpDone = false;
  bool texDumpDone = false;
};

void profilePhase(const R5900Context& ctx, std::string& out) {
  std::map<uint32_t, uint32_t> pcs, ras;
  auto next = std::chrono::steady_clock::now();
  // 2000 samples 1 ms apart take about 2 seconds, which diagThread subtracts from its sleep.
  // Sleeping until an absolute time keeps small delays from adding up over the run.
  for (int i = 0; i < 2000; ++i) {
    ++pcs[std::atomic_ref<const uint32_t>(ctx.pc).load(std::memory_order_relaxed)];
    ++ras[gprLow32(ctx, ee_reg::kRa)];
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
  }
  out += histogramLine("prof-pc", pcs);
  out += histogramLine("prof-ra", ras);
}

void vu1Lines(PS2Memory& memory, DiagOnceState& once, std::string& out) {
  const uint8_t* code = memory.vu1Code();
  // A null code pointer is passed with size 0. The later tests on s.nonzero then also keep the
  // hash, the file write and the listing from reading it.
  const Vu1CodeStats s = vu1CodeStats(code, code ? kVu1CodeBytes : 0);
  appendf(out, "[diag]   vu1code nonzero=%u ebits=%u xgkick_instrs=%u first_xgkick=%#x\n", s.nonzero, s.ebits,
          s.xgkicks, s.firstXgkick);
  if (std::getenv("BMQAC_VUBIN") != nullptr && s.nonzero > 0) {
    const uint32_t hash = fnv1a32(code, kVu1CodeBytes);
    // Only a change since the last dump writes a file. The hash is stored before the open, so a
    // failed open is not retried until the code changes again.
    if (hash != once.lastVuBinHash) {
      once.lastVuBinHash = hash;
      char name[64];
      std::snprintf(name, sizeof name, "../out/vu1code-%08x.bin", hash);
      if (std::FILE* f = std::fopen(name, "wb")) {
        std::fwrite(code, 1, kVu1CodeBytes, f);
        std::fclose(f);
        appendf(out, "[diag]   vu1code saved %s (nonzero=%u)\n", name, s.nonzero);
      }
    }
  }
  // Waits until more than 600 of the 2048 instruction slots are in use, then lists the code once
  // per run. Each line prints the upper word before the lower, the reverse of their order in
  // memory.
  if (std::getenv("BMQAC_VUDUMP") != nullptr && !once.vuDumpDone && s.nonzero > 600) {
    once.vuDumpDone = true;
    for (uint32_t at = 0; at < kVu1CodeBytes; at += 8) {
      const uint32_t lower = rdramWord(code, at), upper = rdramWord(code, at + 4);
      if (lower != 0 || upper != 0) appendf(out, "[vucode] %04x %08x %08x\n", at, upper, lower);
    }
  }
}

void texDump(const uint8_t* vram, DiagOnceState& once, std::string& out) {
  const char* value = std::getenv("BMQAC_TEXDUMP");
  if (value == nullptr || once.texDumpDone) return;
  const TexDumpRequest r = parseTexDump(value);
  // Returns without setting texDumpDone, so later dumps try again until the delay has passed. Past
  // this point there is one attempt only, even if the file cannot be opened.
  if (r.width == 0 || r.height == 0 || secondsSinceDiagStart() < double(r.delay)) return;
  once.texDumpDone = true;
  char name[64];
  std::snprintf(name, sizeof name, "../out/tex-%lu.pgm", r.basePointer);
  std::FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return;
  std::fprintf(f, "P5\n%lu %lu\n255\n", r.width, r.height);
  const bool p4hl = std::getenv("BMQAC_TEXDUMP_P4HL") != nullptr;
  std::vector<uint8_t> row(r.width);
  for (unsigned long y = 0; y < r.height; ++y) {
    for (unsigned long x = 0; x < r.width; ++x) {
      // The bytes written are palette indexes shown as grey, with no palette applied. Multiplying
      // a 4-bit index by 17 spreads 0..15 over the full 0..255 range.
      row[x] = p4hl ? uint8_t(readPixel4HL(vram, uint32_t(r.basePointer), uint32_t(r.bufferWidth), int32_t(x),
                                           int32_t(y)) * 17)
                    : uint8_t(readPixel8(vram, uint32_t(r.basePointer), uint32_t(r.bufferWidth), int32_t(x),
                                         int32_t(y)));
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  appendf(out, "[diag]   texdump %s\n", name);
}

void oneDump(const DiagConfig& config, DiagOnceState& once) {
  PS2Runtime& runtime = *config.runtime;
  PS2Memory& memory = runtime.memory();
  const R5900Context& ctx = runtime.mainContext;
  std::string out;
  profilePhase(ctx, out);
  // Must be written before dumpEeThreads, which prints straight to stderr; otherwise the profile
  // would appear after the thread list.
  std::fputs(out.c_str(), stderr);
  out.clear();

  EeKernelSnapshot kernel;
  // Without a scheduler the snapshot stays empty and only its header line prints.
  if (EeScheduler* scheduler = eeKernelScheduler(runtime)) scheduler->copySnapshot(kernel);
  dumpEeThreads(kernel);

  const kiln::iop::IopSnapshot iop = runtime.snapshotIop();
  appendf(out, "[diag]   iop cycles=%llu instrs=%llu threads=%u modules=%u rpc=%u\n", (unsigned long long)iop.cycles,
          (unsigned long long)iop.instructions, iop.threads, iop.modules, iop.rpcServers);

  static constexpr struct {
    const char* name;
    int reg;
  } kRegs[] = {{"v0", 2},  {"a0", 4},  {"a1", 5},  {"a2", 6},  {"a3", 7},  {"s0", 16}, {"s1", 17}, {"s2", 18},
               {"s3", 19}, {"s4", 20}, {"s5", 21}, {"s6", 22}, {"s7", 23}, {"sp", 29}, {"ra", 31}};
  out += "[diag]   regs";
  // These registers are read one at a time with no lock here, so on a running guest they may not
  // all belong to the same instant.
  for (const auto& r : kRegs) appendf(out, " %s=%08x", r.name, gprLow32(ctx, r.reg));
  out += '\n';

  const GameProfile& profile = gameProfile();
  out += "[diag]   backtrace";
  if (uint8_t* rdram = memory.rdram()) {
    const uint32_t low = profile.dataOr("diag-backtrace-code-low", 0);
    const uint32_t high = profile.dataOr("diag-backtrace-code-high", 0);
    // A range missing from the game profile reads as 0 and turns the search off, leaving the bare
    // label. The second test protects the unsigned range check in backtraceHits.
    if (low != 0 && high >= low) {
      for (uint32_t hit : backtraceHits(rdram, kRdramBytes, gprLow32(ctx, ee_reg::kSp), low, high)) {
        appendf(out, " %08x", hit);
      }
    }
  }
  out += '\n';

  const uint64_t* p = memory.gsPrivileged.words;
  using W = GsPrivilegedRegisters;
  appendf(out,
          "[diag]   gfx dma=%llu gif=%llu vif=%llu gsw=%llu pmode=%llx dispfb1=%llx display1=%llx dispfb2=%llx "
          "display2=%llx\n",
          (unsigned long long)memory.dmaStartCount.load(), (unsigned long long)memory.gifPacketCount.load(),
          (unsigned long long)memory.vifRegisterWriteCount.load(),
          (unsigned long long)memory.gsPrivilegedWriteCount.load(), (unsigned long long)p[W::PMODE],
          (unsigned long long)p[W::DISPFB1], (unsigned long long)p[W::DISPLAY1], (unsigned long long)p[W::DISPFB2],
          (unsigned long long)p[W::DISPLAY2]);

  const NativeRunCounts native = vu1NativeStats();
  appendf(out, "[diag]   vu1native ended=%llu bailed=%llu unknown=%llu checked=%llu mismatched=%llu\n",
          (unsigned long long)native.ended, (unsigned long long)native.bailed, (unsigned long long)native.unknown,
          (unsigned long long)native.compared, (unsigned long long)native.mismatched);

  Vif1Stats& vif = vif1Stats();
  VuRunStatistics& vu = VuRunStatistics::instance();
  appendf(out, "[diag]   vif1 cmds=%llu mscal=%llu mpg=%llu direct=%llu unpack=%llu xgkick=%llu\n",
          (unsigned long long)vif.cmds.load(), (unsigned long long)vif.mscal.load(), (unsigned long long)vif.mpg.load(),
          (unsigned long long)vif.direct.load(), (unsigned long long)vif.unpack.load(),
          (unsigned long long)vu.interpreterKicks.load());
  appendf(out, "[diag]   vu1 runs ended=%llu cutoff=%llu lastStart=%#llx\n",
          (unsigned long long)vu.counters.runsEnded.load(), (unsigned long long)vu.counters.runsCutOff.load(),
          (unsigned long long)vu.counters.lastStart.load());
  // One slot for each 8-byte instruction in the 16 KB of VU1 code. The atomic counters are copied
  // into a plain array because startAddressLine takes one, and the array is reused for the second
  // line.
  uint32_t counts[2048];
  for (size_t i = 0; i < 2048; ++i) counts[i] = vif.mscalPcs[i].load(std::memory_order_relaxed);
  out += startAddressLine("mscal pcs", counts, 2048);
  for (size_t i = 0; i < 2048; ++i) counts[i] = vu.continueStarts[i].load(std::memory_order_relaxed);
  out += startAddressLine("mscnt pcs", counts, 2048);

  vu1Lines(memory, once, out);

  if (const uint8_t* vram = memory.vram()) {
    if (const char* value = std::getenv("BMQAC_VRAMDUMP")) out += vramDumpLines(vram, ps2_map::kVramSize, parseVramDump(value));
    texDump(vram, once, out);
    out += vramOccupancyLines(vram, ps2_map::kVramSize);
  }

  if (const uint8_t* rdram = memory.rdram()) {
    for (uint32_t address : config.watches) {
      // The read address is masked, but the line shows the address as the user gave it: watching
      // 80200000 reads the word at 0x00200000.
      const uint32_t v = rdramWord(rdram, address & kGuestWordMask);
      appendf(out, "[diag]   watch %08x = %08x (%u)\n", address, v, v);
    }
  }
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

void diagThread(DiagConfig config) {
  DiagOnceState once;
  for (;;) {
    // The profile takes about 2 of the period's seconds: a period of 5 sleeps 3. A period of 2
    // still sleeps 1, so its dumps come about 3 seconds apart.
    std::this_thread::sleep_for(std::chrono::seconds(config.period > 2 ? config.period - 2 : 1));
    oneDump(config, once);
  }
}

}  // namespace

// Moves the zero point for real-time snapshot and poke times and for the texture dump's delay.
void setDiagnosticsStartTime(std::chrono::steady_clock::time_point start) { diagStartTime().store(start); }

void startRamSnapPoke(uint8_t* rdram) {
  RamSnapPokeSchedule schedule(parseRamSnapTimes(std::getenv("BMQAC_RAMSNAP")),
                               parsePokes(std::getenv("BMQAC_POKE")));
  // With nothing scheduled no thread is started. Otherwise rdram must span the full 32 MB, since
  // the thread passes that size to step.
  if (schedule.empty() || rdram == nullptr) return;
  std::thread(ramSnapPokeThread, rdram, std::move(schedule)).detach();
}

void startDiagnostics(PS2Runtime& runtime) {
  uint8_t* rdram = runtime.memory().rdram();
  // This and the snapshot thread do not depend on BMQAC_DIAG, which controls only the periodic
  // dump below.
  startDataBreakpoint(rdram, runtime.plausibleReturnLow(), runtime.plausibleReturnHigh());
  startRamSnapPoke(rdram);
  const std::optional<int> period = parseDiagPeriod(std::getenv("BMQAC_DIAG"));
  if (!period) return;
  std::thread(diagThread, DiagConfig{&runtime, *period, parseWatchList(std::getenv("BMQAC_WATCH"))}).detach();
}

