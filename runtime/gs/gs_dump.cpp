/*
 * Records GIF packets, register changes and vertical blanks into one replayable file. Once the
 * delay has passed, transfer opens the file, writes the header, a register block and local memory,
 * then appends that packet and later ones. vsync appends the register block when it differs from
 * the last one written, then a field record, and closes the file when the count runs out. Both
 * hold the same mutex and use file_ and done_ to tell waiting, running and over apart.
 */
#include "gs_dump.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gif_tag.h"
#include "gs_core.h"
#include "gs_local_memory.h"
#include "gs_privileged_registers.h"

namespace {

// The upload is 1024 x 1024 pixels of 4 bytes, 4 MB in all. A tag's 15-bit NLOOP cannot cover
// that, so each tag carries 64 rows.
constexpr uint32_t kImageTags = 16;
constexpr uint32_t kImageSide = 1024;
constexpr uint32_t kRowsPerImageTag = kImageSide / kImageTags;

// Where each privileged word sits in the GS privileged address space.
struct RegisterOffset {
  GsPrivilegedRegisters::Word word;
  uint32_t offset;
};
constexpr RegisterOffset kRegisterOffsets[] = {
    {GsPrivilegedRegisters::PMODE, 0x0000},    {GsPrivilegedRegisters::SMODE1, 0x0010},
    {GsPrivilegedRegisters::SMODE2, 0x0020},   {GsPrivilegedRegisters::SRFSH, 0x0030},
    {GsPrivilegedRegisters::SYNCH1, 0x0040},   {GsPrivilegedRegisters::SYNCH2, 0x0050},
    {GsPrivilegedRegisters::SYNCV, 0x0060},    {GsPrivilegedRegisters::DISPFB1, 0x0070},
    {GsPrivilegedRegisters::DISPLAY1, 0x0080}, {GsPrivilegedRegisters::DISPFB2, 0x0090},
    {GsPrivilegedRegisters::DISPLAY2, 0x00A0}, {GsPrivilegedRegisters::EXTBUF, 0x00B0},
    {GsPrivilegedRegisters::EXTDATA, 0x00C0},  {GsPrivilegedRegisters::EXTWRITE, 0x00D0},
    {GsPrivilegedRegisters::BGCOLOR, 0x00E0},  {GsPrivilegedRegisters::CSR, 0x1000},
    {GsPrivilegedRegisters::IMR, 0x1010},      {GsPrivilegedRegisters::BUSDIR, 0x1040},
    {GsPrivilegedRegisters::SIGLBLID, 0x1080},
};

// The words are read without a lock (other threads write them atomically).
void fillRegisterBlock(GsPrivilegedRegisters* block, uint8_t* out) {
  std::memset(out, 0, kGsDumpRegisterBlockBytes);
  if (block == nullptr) return;
  for (const RegisterOffset& r : kRegisterOffsets) {
    const uint64_t v = std::atomic_ref<uint64_t>(block->words[r.word]).load(std::memory_order_relaxed);
    std::memcpy(out + r.offset, &v, 8);
  }
}

void put64(uint8_t* at, uint64_t v) { std::memcpy(at, &v, 8); }

void putQword(std::vector<uint8_t>& out, uint64_t lo, uint64_t hi) {
  uint8_t q[16];
  put64(q, lo);
  put64(q + 8, hi);
  out.insert(out.end(), q, q + 16);
}

}  // namespace

GsDumpSettings GsDumpSettings::fromValue(const char* value) {
  GsDumpSettings s;
  if (value == nullptr) return s;
  // Any value turns the dump on, even an empty one. For example "2.5,60" gives a delay of 2.5
  // seconds and 60 vertical blanks.
  s.enabled = true;
  // The whole value as a number: the parse stops at the comma.
  const double delay = std::strtod(value, nullptr);
  s.delaySeconds = delay > 0 ? delay : 0;  // also a NaN
  if (const char* comma = std::strchr(value, ',')) {
    char* end = nullptr;
    const long long vsyncs = std::strtoll(comma + 1, &end, 10);
    if (end != comma + 1 && vsyncs >= 0) s.vsyncs = uint32_t(std::min<long long>(vsyncs, 0xFFFFFFFFll));
  }
  return s;
}

const GsDumpSettings& GsDumpSettings::process() {
  static const GsDumpSettings settings = fromValue(std::getenv("BMQAC_GSDUMP"));
  return settings;
}

uint8_t gsDumpPathIndex(int path) {
  switch (path) {
    case 1: return 3;
    case 2: return 1;
    default: return 2;  // PATH3, and packets the host built
  }
}

// Walks the packet tag by tag, stepping over each tag's data. For example, take 48 bytes: a PACKED
// tag without EOP for one loop of one register, its qword of data, then an IMAGE tag with NLOOP 4.
// The second tag sits at 32, and 32 + 16 equals the length, so 32 bytes are kept.
uint32_t gsDumpRecordedLength(const uint8_t* data, uint32_t length) {
  if (length < 16) return length;
  uint64_t offset = 0;
  for (;;) {
    const GifTag tag = GifTag::decode(data + offset);
    const uint64_t loops = tag.NLOOP, registers = tag.registerCount();
    uint64_t qwords;
    switch (tag.FLG) {
      case kGifPacked: qwords = loops * registers; break;
      case kGifReglist: qwords = (loops * registers + 1) / 2; break;
      default: qwords = loops; break;
    }
    // A tag that promises data but ends the packet: the data is elsewhere.
    if (qwords != 0 && offset + 16 == length) return uint32_t(offset);
    // Tested after the cut above, so a last tag with EOP set is cut off too when its data is not
    // in the packet.
    if (tag.EOP) return length;
    const uint64_t next = offset + 16 + 16 * qwords;
    if (next + 16 > length) return length;
    offset = next;
  }
}

void gsDumpRegisters(uint8_t* block) { fillRegisterBlock(currentGsPrivileged(), block); }

GsDump::GsDump(const GsDumpSettings& settings, Clock clock)
    : settings_(settings), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

GsDump::~GsDump() = default;

bool GsDump::recording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

bool GsDump::finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

// Needs an open file. A failed write is not reported here; the stream's error flag keeps it until
// vsync closes the file.
void GsDump::write(const void* bytes, size_t count) {
  if (count != 0) std::fwrite(bytes, 1, count, file_.get());
}

void GsDump::transfer(int path, const uint8_t* data, uint32_t length) {
  if (!settings_.enabled || data == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_) return;
  const auto now = clock_();
  if (!startTaken_) {
    start_ = now;
    startTaken_ = true;
  }
  if (!file_) {
    if (std::chrono::duration<double>(now - start_).count() < settings_.delaySeconds) return;
    if (!openLocked()) {
      done_ = true;  // e.g. no "../out": the run goes on without a dump
      return;
    }
  }
  const uint32_t kept = gsDumpRecordedLength(data, length);
  // A packet that is one bare tag promising data is cut to nothing and leaves no record.
  if (kept == 0) return;
  uint8_t head[6] = {kGsDumpTransfer, gsDumpPathIndex(path)};
  std::memcpy(head + 2, &kept, 4);
  write(head, sizeof head);
  write(data, kept);
}

bool GsDump::openLocked() {
  std::FILE* f = std::fopen(settings_.path.c_str(), "wb");
  if (f == nullptr) return false;
  file_.reset(f);
  vsyncsLeft_ = settings_.vsyncs;
  const uint32_t header[5] = {0xFFFFFFFFu, 0, 0, 0, 0};
  write(header, sizeof header);
  // The block written here is the baseline vsync compares against, so an unchanged block is not
  // written again.
  lastRegisters_.assign(kGsDumpRegisterBlockBytes, 0);
  gsDumpRegisters(lastRegisters_.data());
  write(lastRegisters_.data(), lastRegisters_.size());
  writeLocalMemoryRecordLocked();
  return true;
}

// One packet that re-creates local memory: a 1024 x 1024 PSMCT32 upload at
// block 0, width 16, in sixteen IMAGE tags.
void GsDump::writeLocalMemoryRecordLocked() {
  GsCore* core = currentGsCore();
  // Without a core, local memory or a full copy, the recording goes on without this record.
  if (core == nullptr || currentGsLocalMemory() == nullptr) return;
  // Everything submitted before this packet parsed and drawn.
  std::vector<uint8_t> memory;
  if (!core->copyLocalMemory(memory) || memory.size() < kGsLocalMemorySize) return;
  ensureSwizzleTables();

  std::vector<uint8_t> head;
  head.push_back(kGsDumpTransfer);
  head.push_back(gsDumpPathIndex(3));
  // The length goes out before the data, so it must match what follows: 80 bytes of set-up qwords
  // plus 16 tags of 16 + 262144 bytes make 4194640.
  const uint32_t length = kGsDumpLocalMemoryRecordBytes;
  head.insert(head.end(), reinterpret_cast<const uint8_t*>(&length), reinterpret_cast<const uint8_t*>(&length) + 4);
  putQword(head, 0x1000000000000004ull, 0xE);           // PACKED, NLOOP 4, NREG 1: A+D
  putQword(head, 0x0010000000000000ull, 0x50);          // BITBLTBUF: DBP 0, DBW 16, PSMCT32
  putQword(head, 0, 0x51);                              // TRXPOS 0
  putQword(head, 0x0000040000000400ull, 0x52);          // TRXREG 1024 x 1024
  putQword(head, 0, 0x53);                              // TRXDIR host to local
  write(head.data(), head.size());

  std::vector<uint8_t> rows(size_t(kRowsPerImageTag) * kImageSide * 4);
  for (uint32_t t = 0; t < kImageTags; ++t) {
    uint8_t tag[16] = {};
    // NLOOP is 0x4000: 64 rows x 4096 bytes / 16 = 16384 qwords. The last tag also sets bit 15,
    // EOP, which gives 0xC000.
    put64(tag, t + 1 == kImageTags ? 0x080000000000C000ull : 0x0800000000004000ull);
    write(tag, sizeof tag);
    uint8_t* out = rows.data();
    for (uint32_t y = t * kRowsPerImageTag; y < (t + 1) * kRowsPerImageTag; ++y)
      for (uint32_t x = 0; x < kImageSide; ++x, out += 4) {
        // Reads with the same format, block and width as the upload sets, so a replay puts each
        // pixel back at the address it came from.
        const uint32_t pixel = readPixel32(memory.data(), 0, 16, int32_t(x), int32_t(y));
        std::memcpy(out, &pixel, 4);
      }
    write(rows.data(), rows.size());
  }
}

void GsDump::vsync(uint64_t count) {
  if (!settings_.enabled) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;  // before the start nothing counts
  std::vector<uint8_t> block(kGsDumpRegisterBlockBytes);
  gsDumpRegisters(block.data());
  // Changed registers go before the vertical-blank record, so a replay has them in place when it
  // reaches the blank.
  if (block != lastRegisters_) {
    const uint8_t kind = kGsDumpRegisters;
    write(&kind, 1);
    write(block.data(), block.size());
    lastRegisters_.swap(block);
  }
  const uint8_t record[2] = {kGsDumpVsync, uint8_t(count & 1)};
  write(record, sizeof record);
  // The record just written counts: a start of 120 closes after 120 records, and 0 or 1 both close
  // after the first.
  if (vsyncsLeft_ > 1) {
    --vsyncsLeft_;
    return;
  }
  // The error flag must be read before the close. Using release lets the result of fclose be
  // checked and leaves file_ null, so later blanks do nothing; done_ keeps transfer from opening
  // the file again.
  const bool failed = std::ferror(file_.get()) != 0;
  const bool closed = std::fclose(file_.release()) == 0;
  done_ = true;
  if (failed || !closed) {
    std::fprintf(stderr, "[gsdump] could not write %s\n", settings_.path.c_str());
  } else {
    std::fprintf(stderr, "[gsdump] wrote %s\n", settings_.path.c_str());
  }
}

GsDump& gsDump() {
  static GsDump dump;
  return dump;
}

void gsDumpTransfer(int path, const uint8_t* data, uint32_t length) { gsDump().transfer(path, data, length); }
void gsDumpVsync(uint64_t count) { gsDump().vsync(count); }
