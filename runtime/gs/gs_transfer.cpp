/*
 * Moves rectangles of pixels between host memory and local memory, or within local memory. begin()
 * stores the setup and completes local copies at once; for a download it converts the whole
 * rectangle into hostBuffer_, which read() then hands out in pieces. An upload instead advances
 * with each write(), where putPixel() derives the position from status_.done and ends the transfer
 * after the last pixel. Pixels are packed with the lowest byte, or the lower nibble, first.
 */
#include "gs_transfer.h"

#include <algorithm>
#include <cstring>

#include "gs_psm.h"

void GsTransferEngine::reset() {
  setup_ = GsTransferSetup{};
  status_ = GsTransferStatus{};
  hostBuffer_.clear();
  readPosition_ = 0;
  pendingCount_ = 0;
}

void GsTransferEngine::begin(uint8_t* vram, const GsPixelFunctionTables& functions, const GsTransferSetup& setup) {
  setup_ = setup;
  status_.x = setup.DSAX;
  status_.y = setup.DSAY;
  status_.total = uint32_t(setup.RRW) * setup.RRH;
  status_.done = 0;
  status_.direction = setup.XDIR;
  status_.unreadBytes = 0;
  // Drops the bytes of a pixel the previous upload left incomplete, so they cannot become part of
  // this one.
  pendingCount_ = 0;
  if (setup.XDIR == kGsLocalToLocal) {
    if (vram) copyLocalToLocal(vram, functions);
  } else if (setup.XDIR == kGsLocalToHost) {
    prepareLocalToHost(vram, functions);
  }
}

void GsTransferEngine::copyLocalToLocal(uint8_t* vram, const GsPixelFunctionTables& functions) {
  const GsTransferSetup& s = setup_;
  const GsPixelReadFn read = functions.read[s.SPSM & 0x3F];
  const GsPixelWriteFn write = functions.write[s.DPSM & 0x3F];
  const uint32_t sbw = s.SBW ? s.SBW : 1, dbw = s.DBW ? s.DBW : 1;
  // With a zero width or height total is 0, so the divisions by RRW below are never reached.
  for (uint32_t i = 0; i < status_.total; ++i) {
    const uint32_t dx = i % s.RRW, dy = i / s.RRW;
    // Reversing applies to source and destination alike, so it changes the order of the copy, not
    // the picture. The order matters when the rectangles overlap: moving four pixels right by one
    // must start at column 3, or column 0 would be read again after overwriting its neighbour.
    const int32_t col = int32_t((s.DIR & 2) ? s.RRW - 1 - dx : dx);
    const int32_t row = int32_t((s.DIR & 1) ? s.RRH - 1 - dy : dy);
    write(vram, s.DBP, dbw, s.DSAX + col, s.DSAY + row, read(vram, s.SBP, sbw, s.SSAX + col, s.SSAY + row));
  }
  status_.done = status_.total;
  status_.direction = kGsTransferIdle;
}

namespace {
// Bits that travel per pixel, not the storage size: PSMT8H sends 8 and PSMT4HL 4, although their
// texels sit inside 32-bit words. Formats not listed count as 32.
uint32_t transferBitsPerPixel(uint32_t psm) {
  switch (psm) {
    case PSMCT24: case PSMZ24: return 24;
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: return 16;
    case PSMT8: case PSMT8H: return 8;
    case PSMT4: case PSMT4HL: case PSMT4HH: return 4;
    default: return 32;
  }
}
}  // namespace

void GsTransferEngine::prepareLocalToHost(const uint8_t* vram, const GsPixelFunctionTables& functions) {
  hostBuffer_.clear();
  readPosition_ = 0;
  if (!vram) return;
  const GsTransferSetup& s = setup_;
  const uint32_t bits = transferBitsPerPixel(s.SPSM);
  const uint32_t total = status_.total;
  // The product is formed in 64 bits, since total times 32 can exceed 32 bits. It rounds up to
  // whole bytes: five 4-bit pixels need (20 + 7) / 8 = 3.
  hostBuffer_.reserve((uint64_t(bits) * total + 7) / 8);
  const GsPixelReadFn read = functions.read[s.SPSM & 0x3F];
  const uint32_t sbw = s.SBW ? s.SBW : 1;
  const auto pixel = [&](uint32_t i) {
    return read(vram, s.SBP, sbw, int32_t(s.SSAX + i % s.RRW), int32_t(s.SSAY + i / s.RRW));
  };
  for (uint32_t i = 0; i < total; ++i) {
    if (bits == 4) {
      // Each even pixel emits a byte for itself and its right-hand successor, so odd ones are
      // skipped. An odd total leaves the last high nibble zero.
      if (i & 1) continue;
      const uint32_t high = i + 1 < total ? pixel(i + 1) : 0;
      hostBuffer_.push_back(uint8_t((pixel(i) & 0xF) | (high << 4)));
      continue;
    }
    const uint32_t v = pixel(i);
    for (uint32_t b = 0; b < bits / 8; ++b) hostBuffer_.push_back(uint8_t(v >> (8 * b)));
  }
  status_.done = total;
  status_.unreadBytes = hostBuffer_.size();
}

uint32_t GsTransferEngine::read(void* destination, uint32_t byteCount) {
  if (!destination || byteCount == 0 || readPosition_ >= hostBuffer_.size()) return 0;
  // A short buffer is no error: the caller gets what is left and the next call continues from
  // readPosition_. Once everything is read the result is 0.
  const uint32_t n = uint32_t(std::min<uint64_t>(byteCount, hostBuffer_.size() - readPosition_));
  std::memcpy(destination, hostBuffer_.data() + readPosition_, n);
  readPosition_ += n;
  status_.unreadBytes = hostBuffer_.size() - readPosition_;
  return n;
}

GsTransferStatus GsTransferEngine::status() const {
  GsTransferStatus s = status_;
  s.unreadBytes = readPosition_ < hostBuffer_.size() ? hostBuffer_.size() - readPosition_ : 0;
  return s;
}

// Returns false once the rectangle is full, and callers must then stop and ignore the rest of
// their data. With RRW 4 and done 5, the pixel goes to column 1 of row 1.
bool GsTransferEngine::putPixel(uint8_t* vram, GsPixelWriteFn write, uint32_t value) {
  const GsTransferSetup& s = setup_;
  const uint32_t dbw = s.DBW ? s.DBW : 1;
  status_.x = s.DSAX + status_.done % s.RRW;
  status_.y = s.DSAY + status_.done / s.RRW;
  write(vram, s.DBP, dbw, int32_t(status_.x), int32_t(status_.y), value);
  ++status_.done;
  if (status_.done >= status_.total) {
    // Finished: the position keeps the last pixel written.
    status_.direction = kGsTransferIdle;
    status_.total = 0;
    pendingCount_ = 0;
    return false;
  }
  status_.x = s.DSAX + status_.done % s.RRW;
  status_.y = s.DSAY + status_.done / s.RRW;
  return true;
}

void GsTransferEngine::writeNibbles(uint8_t* vram, GsPixelWriteFn write, const uint8_t* data, uint32_t byteCount) {
  for (uint32_t i = 0; i < byteCount; ++i) {
    // The lower nibble is the left pixel. If it completes an odd-sized rectangle, the upper nibble
    // is padding and is dropped.
    if (!putPixel(vram, write, data[i] & 0xF)) return;
    if (!putPixel(vram, write, data[i] >> 4)) return;
  }
}

void GsTransferEngine::writeWholePixels(uint8_t* vram, GsPixelWriteFn write, uint32_t bytesPerPixel,
                                        const uint8_t* data, uint32_t byteCount) {
  uint32_t offset = 0;
  // A pixel split across data calls (an upload cut into several IMAGE tags or
  // packets) is completed from the bytes the last call kept.
  if (pendingCount_ > 0) {
    // pendingCount_ stays below bytesPerPixel between calls, so at most three bytes are held. For
    // a 24-bit format, a call of 4 bytes writes one pixel and keeps 1 byte; the next call then
    // needs 2 to finish the second.
    uint8_t bytes[4] = {};
    std::memcpy(bytes, pending_, pendingCount_);
    const uint32_t need = bytesPerPixel - pendingCount_;
    if (byteCount < need) {
      std::memcpy(pending_ + pendingCount_, data, byteCount);
      pendingCount_ += byteCount;
      return;
    }
    std::memcpy(bytes + pendingCount_, data, need);
    offset = need;
    pendingCount_ = 0;
    uint32_t v = 0;
    for (uint32_t b = 0; b < bytesPerPixel; ++b) v |= uint32_t(bytes[b]) << (8 * b);
    if (!putPixel(vram, write, v)) return;
  }
  // offset never exceeds byteCount, so the unsigned subtraction cannot wrap.
  while (byteCount - offset >= bytesPerPixel) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < bytesPerPixel; ++b) v |= uint32_t(data[offset + b]) << (8 * b);
    offset += bytesPerPixel;
    if (!putPixel(vram, write, v)) return;
  }
  pendingCount_ = byteCount - offset;
  std::memcpy(pending_, data + offset, pendingCount_);
}

void GsTransferEngine::write(uint8_t* vram, const GsPixelFunctionTables& functions, const uint8_t* data,
                             uint32_t byteCount) {
  const GsTransferSetup& s = setup_;
  // The size checks protect putPixel, which divides by RRW. A finished transfer has an idle
  // direction, so surplus data is ignored until the next begin().
  if (!data || byteCount == 0 || !vram || status_.direction != kGsHostToLocal || s.RRW == 0 || s.RRH == 0 ||
      status_.total == 0)
    return;
  const uint32_t psm = s.DPSM & 0x3F;
  const GsPixelWriteFn write = functions.write[psm];
  switch (psm) {
    case PSMCT32: case PSMZ32: writeWholePixels(vram, write, 4, data, byteCount); break;
    case PSMCT24: case PSMZ24: writeWholePixels(vram, write, 3, data, byteCount); break;
    case PSMCT16: case PSMCT16S: case PSMZ16: case PSMZ16S: writeWholePixels(vram, write, 2, data, byteCount); break;
    case PSMT8: case PSMT8H: writeWholePixels(vram, write, 1, data, byteCount); break;
    case PSMT4: case PSMT4HL: case PSMT4HH: writeNibbles(vram, write, data, byteCount); break;
    default: break;
  }
}
