#pragma once
// Periodic diagnostics, RAM snapshots and timed pokes: developer aids that
// watch a running game from the side, each behind its environment variables
// and each on a detached host thread of its own that runs until the process
// ends. They take no lock of the game's: registers, RDRAM words, counters, VU1
// micro memory and GS local memory are read as they change, so the numbers of
// one dump need not agree with each other. The kernel snapshot and the IOP
// snapshot are copied through their owners.
//
//   BMQAC_DIAG=5 BMQAC_WATCH=5c8a90,5c8fc8 bmqac ...    a dump every 5 s on stderr
//   BMQAC_RAMSNAP=10,20 BMQAC_POKE=12:1000=1 bmqac ...   ../out/ram-10.bin, a poke at 12 s
//
// The parsers and formatters are separate so tests can feed them fixtures.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ee_kernel_snapshot.h"

class PS2Runtime;

// --- parsers ------------------------------------------------------------------------
// BMQAC_DIAG: none when unset, empty or starting with '0'; else the period in
// seconds, 5 for values below 2 or that do not parse.
std::optional<int> parseDiagPeriod(const char* value);
// BMQAC_WATCH: hexadecimal addresses split at commas (a trailing comma adds
// nothing; an empty piece inside counts as 0).
std::vector<uint32_t> parseWatchList(const char* value);
// BMQAC_RAMSNAP: decimal times separated by commas.
std::vector<int> parseRamSnapTimes(const char* value);
struct GuestPoke {
  int time = 0;
  uint32_t address = 0;
  uint32_t value = 0;
};
// BMQAC_POKE: time[:hexaddress[=hexvalue]] entries separated by commas.
std::vector<GuestPoke> parsePokes(const char* value);
struct VramDumpRequest {
  uint32_t address = 0;
  uint64_t length = 64;
};
// BMQAC_VRAMDUMP: hexadecimal address, optionally ':' and a C-style length.
VramDumpRequest parseVramDump(const char* value);
struct TexDumpRequest {
  unsigned long delay = 0, basePointer = 0, bufferWidth = 0, width = 0, height = 0;
};
// BMQAC_TEXDUMP: up to five decimal numbers, missing ones 0.
TexDumpRequest parseTexDump(const char* value);

// --- dump parts ------------------------------------------------------------------------
// "[diag]   <label>" then, for at most `limit` entries by descending count
// (then descending value), " %08x:%u", then "\n".
std::string histogramLine(const char* label, const std::map<uint32_t, uint32_t>& counts, size_t limit = 12);
// " %#x:%u" (index x 8, count) for the first 16 non-zero counts, in index order.
std::string startAddressLine(const char* label, const uint32_t* counts, size_t size);
// Guest words above sp that look like return addresses into [low, high]
// (multiples of 4 whose word 8 bytes below is a JAL), at most 16.
std::vector<uint32_t> backtraceHits(const uint8_t* rdram, uint32_t rdramBytes, uint32_t sp, uint32_t low,
                                    uint32_t high);
struct Vu1CodeStats {
  uint32_t nonzero = 0, ebits = 0, xgkicks = 0;
  uint32_t firstXgkick = 0xFFFFFFFFu;
};
Vu1CodeStats vu1CodeStats(const uint8_t* code, size_t bytes);
uint32_t fnv1a32(const uint8_t* bytes, size_t count);
// The "[diag]   vramdump" lines of one request over GS local memory.
std::string vramDumpLines(const uint8_t* vram, size_t vramBytes, const VramDumpRequest& request);
// The "[diag]   vram%" and "[diag]   rgb% " occupancy lines.
std::string vramOccupancyLines(const uint8_t* vram, size_t vramBytes);
// The kernel part of the dump.
std::string kernelDumpText(const EeKernelSnapshot& snapshot);
void dumpEeThreads(const EeKernelSnapshot& snapshot);

// --- RAM snapshots and pokes --------------------------------------------------------
// One pass of the snapshot-and-poke loop at time x (seconds): fires what is
// due, once each; returns the lines it printed.
class RamSnapPokeSchedule {
 public:
  RamSnapPokeSchedule(std::vector<int> snapshotTimes, std::vector<GuestPoke> pokes);
  bool empty() const { return snapshots_.empty() && pokes_.empty(); }
  std::string step(double seconds, uint8_t* rdram, uint32_t rdramBytes, const std::filesystem::path& outFolder);

 private:
  struct Snapshot {
    int time;
    bool done = false;
  };
  struct Poke {
    GuestPoke poke;
    bool done = false;
  };
  std::vector<Snapshot> snapshots_;
  std::vector<Poke> pokes_;
};

// --- start-up -------------------------------------------------------------------------
// The time the snapshot clock and the texture dump's delay count from (the
// entry hands over the one taken at static initialisation; until then, the
// first use of the diagnostics).
void setDiagnosticsStartTime(std::chrono::steady_clock::time_point start);
// The data breakpoint, the snapshot-and-poke thread and the diagnostics
// thread, each when its variables ask for it. Once per process.
void startDiagnostics(PS2Runtime& runtime);
void startRamSnapPoke(uint8_t* rdram);
