/*
 * Builds the table of decoded guest instructions and maps addresses to positions in it. Wanted
 * ranges are clipped to the executable segments, then sorted and merged, and their words are
 * decoded in that order. Lookups depend on this order: firstIndex_ runs parallel to ranges_ and
 * gives the position in words_ where each range begins.
 */
#include "eegen/code_map.h"

#include <algorithm>

namespace eegen {
namespace {

constexpr uint32_t kShfExecInstr = 0x4;
constexpr uint32_t kShtProgbits = 1;

// The part of [start, end) that lies in file-backed words of executable
// segments, as separate ranges.
void clipToCode(const ElfImage& elf, CodeRange wanted, std::vector<CodeRange>& out) {
  // The start rounds up and the end down, so partial words drop out: 0x1001 to 0x100B becomes
  // 0x1004 to 0x1008.
  wanted.start = (wanted.start + 3u) & ~3u;
  wanted.end &= ~3u;
  for (const ElfSegment& s : elf.segments()) {
    if (!s.executable() || s.fileSize < 4) continue;
    const uint32_t segStart = (s.vaddr + 3u) & ~3u;
    // The file size sets the limit, so the zero-filled tail of a segment is left out and every
    // kept word can be read.
    const uint32_t segEnd = (s.vaddr + s.fileSize) & ~3u;
    const uint32_t a = std::max(wanted.start, segStart);
    const uint32_t b = std::min(wanted.end, segEnd);
    if (a < b) out.push_back({a, b});
  }
}

std::vector<CodeRange> normalise(std::vector<CodeRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const CodeRange& x, const CodeRange& y) { return x.start < y.start || (x.start == y.start && x.end < y.end); });
  std::vector<CodeRange> merged;
  for (const CodeRange& r : ranges) {
    if (r.start >= r.end) continue;
    // Touching ranges join too: 0x100-0x200 and 0x200-0x240 become 0x100-0x240. Comparing with the
    // last merged range is enough because the input is sorted by start.
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace

CodeMap CodeMap::build(const ElfImage& elf, const std::vector<CodeRange>& configured) {
  CodeMap map;
  std::vector<CodeRange> raw;
  if (!configured.empty()) {
    map.source_ = "config";
    for (const CodeRange& r : configured) clipToCode(elf, r, raw);
    if (raw.empty()) throw ElfError(elf.displayName() + ": the configured code ranges hold no executable words");
  } else {
    for (const ElfSection& s : elf.sections()) {
      if (s.type == kShtProgbits && (s.flags & kShfExecInstr) != 0 && s.size >= 4) {
        clipToCode(elf, {s.addr, s.addr + s.size}, raw);
      }
    }
    map.source_ = "sections";
    // Segments are used only when no section left a word after clipping, as in a file without
    // section headers.
    if (raw.empty()) {
      map.source_ = "segments";
      for (const ElfSegment& s : elf.segments()) {
        if (s.executable()) clipToCode(elf, {s.vaddr, s.vaddr + s.fileSize}, raw);
      }
    }
  }
  map.ranges_ = normalise(std::move(raw));
  size_t total = 0;
  for (const CodeRange& r : map.ranges_) {
    // Ranges of 3 and 5 words get first indices 0 and 3, with a total of 8.
    map.firstIndex_.push_back(total);
    total += (r.end - r.start) / 4;
  }
  map.words_.reserve(total);
  for (const CodeRange& r : map.ranges_) {
    for (uint32_t a = r.start; a < r.end; a += 4) {
      uint32_t w = 0;
      elf.readWord(a, w);  // clipped to file-backed words: always succeeds
      map.words_.push_back(decode(w, a));
    }
  }
  return map;
}

// With ranges starting at 0x1000 and 0x2000, address 0x2008 selects the second and adds (0x2008 -
// 0x2000) / 4 = 2 to its first index.
int64_t CodeMap::indexOf(uint32_t address) const {
  if ((address & 3u) != 0 || ranges_.empty()) return -1;
  // Ranges are few; the last one not starting above the address is the candidate.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                             [](uint32_t a, const CodeRange& r) { return a < r.start; });
  if (it == ranges_.begin()) return -1;
  --it;
  if (address >= it->end) return -1;
  const size_t range = static_cast<size_t>(it - ranges_.begin());
  return static_cast<int64_t>(firstIndex_[range] + (address - it->start) / 4);
}

// The index is not checked; it must be below wordCount().
uint32_t CodeMap::addressOf(size_t index) const { return words_[index].address; }

// Unlike indexOf, this accepts an unaligned address. No range is empty, so 0 cannot be a real end.
uint32_t CodeMap::rangeEnd(uint32_t address) const {
  for (const CodeRange& r : ranges_) {
    if (address >= r.start && address < r.end) return r.end;
  }
  return 0;
}

}  // namespace eegen
