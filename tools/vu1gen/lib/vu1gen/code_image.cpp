/*
 * Decodes a VU1 code image and works out which pairs to translate, where a run may enter and where
 * it must stop. fromBytes drives three passes whose order matters: findRanges marks the pairs in
 * range, findEntries uses those marks to choose entries and labels, and findStops uses them to
 * judge delay slots. The results are kept per pair in pairs_, with the ranges and the sorted
 * entries beside them.
 */
#include "vu1gen/code_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vu1_image_saver.h"

namespace vu1gen {

namespace {

// The index counts pairs, not bytes. Zero means both halves are zero, which the passes below treat
// as no code.
uint64_t pairWord(const std::vector<uint8_t>& bytes, uint32_t index) {
  uint64_t w;
  std::memcpy(&w, bytes.data() + index * 8, 8);
  return w;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", v);
  return text;
}

}  // namespace

// Problems are appended to errors and an image is returned all the same. One that is too large
// comes back without any pairs, so errors must be looked at before pairAt is used.
CodeImage CodeImage::fromBytes(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& extraEntries,
                               std::vector<std::string>& errors) {
  CodeImage image;
  if (bytes.size() > kImageBytes) {
    errors.push_back("the image has " + std::to_string(bytes.size()) + " bytes; VU1 micro memory holds 16384");
    return image;
  }
  image.bytes_ = bytes;
  image.bytes_.resize(kImageBytes, 0);
  // Hashed after the zero fill, so a short image and the same image padded with zeros have the
  // same hash.
  image.hash_ = vu1ImageHash(image.bytes_.data(), kImageBytes);
  image.pairs_.resize(kPairCount);
  for (uint32_t i = 0; i < kPairCount; ++i) {
    image.pairs_[i].pair = vuDecodePair(1, image.bytes_.data(), i * 8);
  }
  image.findRanges();
  if (image.ranges_.empty()) {
    errors.push_back("the image holds no code");
    return image;
  }
  image.findEntries(extraEntries, errors);
  image.findStops();
  return image;
}

uint32_t CodeImage::lower(uint32_t pc) const {
  uint32_t w;
  std::memcpy(&w, bytes_.data() + (pc & kPcMask), 4);
  return w;
}

uint32_t CodeImage::upper(uint32_t pc) const {
  uint32_t w;
  std::memcpy(&w, bytes_.data() + (pc & kPcMask) + 4, 4);
  return w;
}

bool CodeImage::isRelativeBranch(uint32_t lower) {
  const uint32_t op = lower >> 25;
  return op == 0x20 || op == 0x21 || op == 0x28 || op == 0x29 || (op >= 0x2C && op <= 0x2F);
}

bool CodeImage::isLinkBranch(uint32_t lower) {
  const uint32_t op = lower >> 25;
  return op == 0x21 || op == 0x25;
}

uint32_t CodeImage::relativeTarget(uint32_t pc, uint32_t lower) {
  const int32_t imm11 = static_cast<int32_t>(lower << 21) >> 21;
  // The offset counts pairs from the delay slot and the result wraps within the 16 KiB. At pc 0x10
  // an offset of -1 gives 0x10 again; at pc 0 an offset of -3 gives 0x3FF0.
  return static_cast<uint32_t>(static_cast<int64_t>(pc) + 8 + 8 * int64_t{imm11}) & kPcMask;
}

void CodeImage::findRanges() {
  // Spans of code, split where more than kMaxGapPairs zero pairs lie between
  // two code pairs; the first starts at address 0 unless code begins far from it.
  struct Span {
    uint32_t first, last;
  };
  std::vector<Span> spans;
  for (uint32_t i = 0; i < kPairCount; ++i) {
    if (pairWord(bytes_, i) == 0) continue;
    if (spans.empty()) spans.push_back({i <= kMaxGapPairs ? 0 : i, i});
    else if (i - spans.back().last > kMaxGapPairs + 1) spans.push_back({i, i});
    else spans.back().last = i;
  }
  for (const Span& s : spans) {
    // The end is exclusive: last code pair 10 gives 12 * 8 = 0x60, so pair 11 is taken in as a
    // possible delay slot. The cap keeps the end inside the image.
    const uint32_t end = std::min(s.last + 2, kPairCount) * 8;
    // One pair past the code may reach the next span: join them.
    if (!ranges_.empty() && ranges_.back().end >= s.first * 8) ranges_.back().end = end;
    else ranges_.push_back({s.first * 8, end});
  }
  for (const CodeRange& r : ranges_) {
    for (uint32_t pc = r.start; pc < r.end; pc += 8) pairs_[pc / 8].inRange = true;
  }
}

void CodeImage::findEntries(const std::vector<uint32_t>& extraEntries, std::vector<std::string>& errors) {
  std::vector<uint32_t> found;
  if (translated(0)) found.push_back(0);
  for (uint32_t i = 0; i < kPairCount; ++i) {
    const uint32_t pc = i * 8;
    if (!pairs_[i].inRange) continue;
    const VuDecodedPair& p = pairs_[i].pair;
    // Skips the pair itself and its delay slot.
    const uint32_t after = pc + 16;
    if (after >= kImageBytes || !translated(after)) continue;
    // A zero pair after the end is taken as filler, not as the start of another program.
    if (p.eBit && pairWord(bytes_, after / 8) != 0) found.push_back(after);
    if (!p.iBit && isLinkBranch(p.lower)) found.push_back(after);
  }
  for (uint32_t pc : extraEntries) {
    if (pc % 8 != 0 || pc >= kImageBytes || !translated(pc)) {
      errors.push_back("entry " + hex(pc) + " is not a translated pair");
      continue;
    }
    found.push_back(pc);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  entries_ = found;
  for (uint32_t pc : entries_) {
    pairs_[pc / 8].entry = true;
    pairs_[pc / 8].label = true;
  }
  for (uint32_t i = 0; i < kPairCount; ++i) {
    const VuDecodedPair& p = pairs_[i].pair;
    if (!pairs_[i].inRange || p.iBit || !isRelativeBranch(p.lower)) continue;
    const uint32_t target = relativeTarget(i * 8, p.lower);
    // emitAfterDelaySlot jumps straight to such a target, so each translated one needs its label
    // here.
    if (translated(target)) pairs_[target / 8].label = true;
  }
}

void CodeImage::findStops() {
  for (PairInfo& info : pairs_) {
    if (info.inRange && (info.pair.upperOp.illegal || info.pair.lowerOp.illegal)) info.stop = StopReason::Illegal;
  }
  auto controlsNext = [](const VuDecodedPair& p) { return p.eBit || isBranch(p); };
  for (uint32_t i = 0; i < kPairCount; ++i) {
    PairInfo& info = pairs_[i];
    if (!info.inRange || info.stop != StopReason::None || !controlsNext(info.pair)) continue;
    const uint32_t slot = i * 8 + 8;
    // The bound is tested first because translated() masks the address: the slot of the last pair
    // would otherwise be looked up at address 0.
    if (slot >= kImageBytes || !translated(slot)) {
      info.stop = StopReason::DelaySlotOutside;
    } else if (isBranch(pairAt(slot).pair)) {
      info.stop = StopReason::BranchInDelaySlot;
    } else if (isBranch(info.pair) && pairAt(slot).pair.eBit) {
      info.stop = StopReason::EBitInDelaySlot;
    }
  }
  // A pair whose delay slot stops must stop itself: a program never stops
  // between a branch and its delay slot.
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t i = 0; i + 1 < kPairCount; ++i) {
      PairInfo& info = pairs_[i];
      if (!info.inRange || info.stop != StopReason::None || !controlsNext(info.pair)) continue;
      if (pairs_[i + 1].stop != StopReason::None) {
        info.stop = StopReason::BadDelaySlot;
        changed = true;
      }
    }
  }
}

}  // namespace vu1gen
