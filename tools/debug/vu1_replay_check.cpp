/*
 * Reads a capture of VU1 runs and replays it record by record, comparing each result with what was
 * recorded. The header is checked first, then one reused record buffer is filled per run. A run
 * not marked as bailed goes through its native program, if the lookup finds one, and then through
 * the interpreter, both starting from the same recorded registers and data memory. Each replay
 * yields a text of differences, and an empty text means agreement. The texts feed the counters,
 * which decide the exit code once reading has stopped.
 */
#include "vu1_replay_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "native_vu1_lookup.h"
#include "vu1_native_switches.h"
#include "vu_interpreter.h"
#include "vu_unit.h"

namespace {

constexpr uint32_t kMemoryBytes = 16384;
constexpr uint32_t kMemoryQwords = kMemoryBytes / 16;
constexpr uint32_t kOutcomeBailed = 2;
// Applies to native and interpreter differences separately; later ones are still counted but not
// printed.
constexpr int kPrintedDifferences = 5;
constexpr size_t kRegisterTextLimit = 600;

struct Packet {
  uint32_t start = 0;
  uint32_t qwords = 0;
  std::vector<uint8_t> bytes;
  // The start address is left out, so the same bytes kicked from another place in data memory
  // count as the same packet.
  bool operator==(const Packet& o) const { return qwords == o.qwords && bytes == o.bytes; }
};

// The three memory images get their full size here, because readRecord reads straight into their
// storage and never resizes them.
struct RunRecord {
  uint32_t startPc = 0;
  uint32_t outcome = 0;
  Vu1State before{};
  std::vector<uint8_t> code = std::vector<uint8_t>(kMemoryBytes);
  std::vector<uint8_t> dataBefore = std::vector<uint8_t>(kMemoryBytes);
  Vu1State after{};
  std::vector<uint8_t> dataAfter = std::vector<uint8_t>(kMemoryBytes);
  std::vector<Packet> packets;
};

// Least significant byte first: the bytes 50 34 12 00 give 0x00123450.
uint32_t readU32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// The capture file with the bytes still to read.
class CaptureReader {
 public:
  explicit CaptureReader(std::FILE* file) : file_(file) {
    // Seeking to the end gives the file size. If that fails, left_ stays 0 and a record that
    // declares packets is refused as too large.
    if (std::fseek(file_, 0, SEEK_END) == 0) {
      const long size = std::ftell(file_);
      left_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    }
    std::fseek(file_, 0, SEEK_SET);
  }
  // Reads up to n bytes; the count read. Short reads leave the rest as it was.
  size_t read(void* to, size_t n) {
    const size_t got = std::fread(to, 1, n, file_);
    // The subtraction is capped at left_, so the unsigned count stops at 0 instead of wrapping to
    // a huge value that would defeat the size checks.
    left_ -= std::min<uint64_t>(left_, got);
    return got;
  }
  uint64_t left() const { return left_; }

 private:
  std::FILE* file_;
  uint64_t left_ = 0;
};

enum class ReadResult { kRecord, kEnd, kBadTag, kTooLarge };

// Fills the caller's record in file order: head, state, code and data before the run, state and
// data after it, then packets. After any result but kRecord the contents may be partly from this
// record and partly from the last one.
ReadResult readRecord(CaptureReader& in, RunRecord& r) {
  uint8_t head[16];
  if (in.read(head, sizeof head) < sizeof head) return ReadResult::kEnd;
  if (std::memcmp(head, "RUN1", 4) != 0) return ReadResult::kBadTag;
  r.startPc = readU32(head + 4);
  r.outcome = readU32(head + 8);
  const uint32_t packetCount = readU32(head + 12);
  in.read(&r.before, sizeof r.before);
  in.read(r.code.data(), kMemoryBytes);
  in.read(r.dataBefore.data(), kMemoryBytes);
  in.read(&r.after, sizeof r.after);
  in.read(r.dataAfter.data(), kMemoryBytes);
  // The record is reused from run to run, so the previous run's packets have to go before new ones
  // are appended.
  r.packets.clear();
  // Each packet takes at least its 8-byte head.
  if (uint64_t{packetCount} * 8 > in.left()) return ReadResult::kTooLarge;
  r.packets.reserve(packetCount);
  for (uint32_t i = 0; i < packetCount; ++i) {
    uint8_t packetHead[8] = {};
    in.read(packetHead, sizeof packetHead);
    Packet p;
    p.start = readU32(packetHead);
    p.qwords = readU32(packetHead + 4);
    // The product is taken in 64 bits: 0x10000000 quadwords times 16 would wrap to 0 in 32 bits
    // and pass the check.
    if (uint64_t{p.qwords} * 16 > in.left()) return ReadResult::kTooLarge;
    p.bytes.resize(size_t{p.qwords} * 16);
    in.read(p.bytes.data(), p.bytes.size());
    r.packets.push_back(std::move(p));
  }
  return ReadResult::kRecord;
}

// Packets a native run kicks, as recordPacket keeps them.
struct PacketRecorder {
  const uint8_t* data = nullptr;
  std::vector<Packet> packets;
};

// Copies the packet at the moment of the kick, since the program may overwrite the same data
// memory afterwards. The packet's length in quadwords goes back to the caller.
uint32_t recordPacket(void* context, uint32_t startQword) {
  auto* recorder = static_cast<PacketRecorder*>(context);
  Packet p;
  p.start = startQword;
  p.qwords = gifPacketLength(recorder->data, startQword);
  p.bytes.resize(size_t{p.qwords} * 16);
  for (uint32_t q = 0; q < p.qwords; ++q) {
    // Each quadword's address wraps by itself: with a start of 1023, q = 1 is read from offset 0.
    std::memcpy(p.bytes.data() + size_t{q} * 16, recorder->data + ((startQword + q) % kMemoryQwords) * 16, 16);
  }
  recorder->packets.push_back(std::move(p));
  return recorder->packets.back().qwords;
}

// Names only the first differing byte, as a decimal offset. Both buffers must have the same size.
void appendDataDifference(std::string& text, const std::vector<uint8_t>& replayed, const std::vector<uint8_t>& recorded) {
  const auto mismatch = std::mismatch(replayed.begin(), replayed.end(), recorded.begin());
  if (mismatch.first != replayed.end()) text += " data@" + std::to_string(mismatch.first - replayed.begin());
}

// The caller's state and data are working space: they are overwritten with the recorded start
// before the program runs and hold its results afterwards. The recorder points at the same data
// buffer the program writes.
std::string nativeDifference(NativeVu1Program program, const RunRecord& r, Vu1State& state, std::vector<uint8_t>& data) {
  state = r.before;
  data = r.dataBefore;
  PacketRecorder recorder;
  recorder.data = data.data();
  const KickSink sink{&recorder, &recordPacket};
  program(&state, data.data(), r.startPc, &sink);
  std::string text = diffVu1State(state, r.after);
  appendDataDifference(text, data, r.dataAfter);
  if (!(recorder.packets == r.packets)) text += " gs-packets";
  return text;
}

// The interpreter alone: the native lookup is not consulted during the run.
class InterpreterOnly {
 public:
  // The exchange stores false and returns the old setting in one step; the destructor puts that
  // setting back, also when the run leaves by an exception.
  InterpreterOnly() : saved_(Vu1NativeSwitches::instance().consultLookup.exchange(false)) {}
  ~InterpreterOnly() { Vu1NativeSwitches::instance().consultLookup = saved_; }
  InterpreterOnly(const InterpreterOnly&) = delete;
  InterpreterOnly& operator=(const InterpreterOnly&) = delete;

 private:
  bool saved_;
};

std::string interpreterDifference(VuUnit& unit, RunRecord& r, std::vector<uint8_t>& data) {
  unit.reset(1);
  unit.resetRegisters();
  // Assigned after both resets, so the run starts from the recorded registers whatever the resets
  // leave in them.
  unit.state = r.before;
  data = r.dataBefore;
  {
    // The inner block restores the lookup setting before the comparison, so the next run finds it
    // as it was.
    const InterpreterOnly interpreterOnly;
    unit.continueProgram(r.code.data(), kMemoryBytes, data.data(), kMemoryBytes, nullptr, r.before.TOP, r.before.ITOP,
                         kVu1ReplayCycleBudget);
  }
  std::string text = diffVu1State(unit.state, r.after);
  appendDataDifference(text, data, r.dataAfter);
  return text;
}

struct Counts {
  int runs = 0;
  int nativeDiffers = 0;
  int interpreterDiffers = 0;
  int noProgram = 0;
  int bailed = 0;
};

bool bitsDiffer(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) != 0; }

}  // namespace

// Walks from tag to tag, adding one quadword for the tag plus its data, until a tag has EOP (bit
// 15) set. A single EOP tag with 32 data bytes gives 1 + 2 = 3. A chain without EOP ends once the
// length reaches 1024, so the walk is finite, though the last tag's data can take the result
// beyond 1024.
uint32_t gifPacketLength(const uint8_t* data, uint32_t startQword) {
  uint32_t length = 0;
  while (true) {
    uint64_t tag;
    std::memcpy(&tag, data + ((startQword + length) % kMemoryQwords) * 16, 8);
    const bool eop = (tag >> 15) & 1;
    length += 1 + gifTagDataBytes(tag) / 16;
    if (eop || length > kMemoryQwords - 1) return length;
  }
}

std::string diffVu1State(const Vu1State& replayed, const Vu1State& recorded) {
  std::string text;
  char buf[96];
  static const char kComponents[] = {'x', 'y', 'z', 'w'};
  // Starts at 1 because vf0 is constant in the hardware, as is vi0 below.
  for (int r = 1; r < 32; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The limit is tested before appending, so a text of 599 characters still takes one more
      // entry.
      if (!bitsDiffer(&replayed.vf[r][c], &recorded.vf[r][c], 4) || text.size() >= kRegisterTextLimit) continue;
      // %g keeps six significant digits, so values that differ only in their lowest bits can print
      // alike, as in 1/1.
      std::snprintf(buf, sizeof buf, " vf%d.%c %g/%g", r, kComponents[c], replayed.vf[r][c], recorded.vf[r][c]);
      text += buf;
    }
  }
  for (int r = 1; r < 16; ++r) {
    if (replayed.vi[r] == recorded.vi[r] || text.size() >= kRegisterTextLimit) continue;
    std::snprintf(buf, sizeof buf, " vi%d %d/%d", r, replayed.vi[r], recorded.vi[r]);
    text += buf;
  }
  // From here on the text limit no longer applies, so these short marks appear even after a long
  // register list.
  if (bitsDiffer(replayed.acc, recorded.acc, sizeof replayed.acc)) text += " acc";
  if (bitsDiffer(&replayed.Q, &recorded.Q, 4)) text += " q";
  if (bitsDiffer(&replayed.P, &recorded.P, 4)) text += " p";
  if (replayed.MAC != recorded.MAC) text += " mac";
  if (replayed.clip != recorded.clip) text += " clip";
  // Only the low 12 bits count: 0x1040 and 0x0040 agree.
  if ((replayed.status & 0xFFF) != (recorded.status & 0xFFF)) text += " status";
  return text;
}

int runVu1Replay(const char* capturePath, std::FILE* out) {
  std::FILE* file = std::fopen(capturePath, "rb");
  if (file == nullptr) {
    std::fprintf(out, "[vu1replay] cannot open %s\n", capturePath);
    return 2;
  }
  CaptureReader in(file);
  uint8_t header[12] = {};
  const size_t headerBytes = in.read(header, sizeof header);
  // A header cut short reports a state size of 0. The four bytes between the magic and the size
  // are not examined.
  const uint32_t stateSize = headerBytes == sizeof header ? readU32(header + 8) : 0;
  if (headerBytes < sizeof header || std::memcmp(header, "BVU1", 4) != 0 || stateSize != kVu1ReplayStateSize) {
    std::fprintf(out, "[vu1replay] %s: not a capture from this build (state size %u, expected %zu)\n", capturePath,
                 stateSize, size_t{kVu1ReplayStateSize});
    std::fclose(file);
    return 2;
  }

  auto record = std::make_unique<RunRecord>();
  auto unit = std::make_unique<VuUnit>();
  auto scratch = std::make_unique<Vu1State>();
  std::vector<uint8_t> data(kMemoryBytes);
  Counts n;
  bool tooLarge = false;
  while (true) {
    const ReadResult result = readRecord(in, *record);
    if (result == ReadResult::kEnd) break;
    if (result == ReadResult::kBadTag) {
      std::fprintf(out, "[vu1replay] bad record after run %d\n", n.runs);
      break;
    }
    if (result == ReadResult::kTooLarge) {
      std::fprintf(out, "[vu1replay] run %d: its packet data is larger than the file; reading stops\n", n.runs + 1);
      tooLarge = true;
      break;
    }
    const int run = ++n.runs;
    if (record->outcome == kOutcomeBailed) {
      ++n.bailed;
      continue;
    }
    if (const NativeVu1Program program = findNativeVu1Program(record->code.data(), kMemoryBytes)) {
      const std::string text = nativeDifference(program, *record, *scratch, data);
      // The counter rises only for a non-empty text, and its old value is compared, so the first
      // five differences print.
      if (!text.empty() && n.nativeDiffers++ < kPrintedDifferences) {
        std::fprintf(out, "[vu1replay] run %d pc %04x native differs from its capture:%s\n", run, record->startPc,
                     text.c_str());
      }
    } else {
      ++n.noProgram;
    }
    // Also done for runs without a native program, so these can add to two counters.
    const std::string text = interpreterDifference(*unit, *record, data);
    if (!text.empty() && n.interpreterDiffers++ < kPrintedDifferences) {
      std::fprintf(out, "[vu1replay] run %d pc %04x interpreter differs from native:%s\n", run, record->startPc,
                   text.c_str());
    }
  }
  std::fclose(file);
  std::fprintf(out,
               "[vu1replay] %d runs: native replay differs %d, interpreter differs %d, no program %d, bailed (skipped) "
               "%d\n",
               n.runs, n.nativeDiffers, n.interpreterDiffers, n.noProgram, n.bailed);
  // Bailed runs alone do not fail the check.
  return tooLarge || n.nativeDiffers > 0 || n.interpreterDiffers > 0 || n.noProgram > 0 ? 2 : 0;
}

int runVu1Replay(const char* capturePath, PS2Runtime&) { return runVu1Replay(capturePath, stderr); }
