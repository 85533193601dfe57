// UNPACK: how a VIF writes vertex data from its command stream into VU data
// memory. The general path follows every rule (masks, MODE arithmetic,
// filling writes, every format); the per-format handlers of the fast path do
// the common unmasked forms in one tight loop and must give the same result.
#pragma once

#include <cstdint>

namespace vif_unpack {

// VU data memory addresses are qword indices taken modulo 1024 (16 KiB).
inline constexpr uint32_t kAddressMask = 0x3FFu;

// The decoded fields of one UNPACK command.
struct UnpackShape {
  uint32_t vl = 0;       // component width: 0 32-bit, 1 16-bit, 2 8-bit, 3 5-bit (V4-5 only)
  uint32_t vn = 0;       // components - 1
  bool masked = false;   // the m flag
  bool unsignedData = false;  // USN
  uint32_t writes = 0;   // NUM, 1..256
  uint32_t cl = 1;       // CYCLE.CL, 0 read as 1
  uint32_t wl = 1;       // CYCLE.WL, 0 read as 1
};

// Bytes of one element in the stream (V4-5: 2; the undefined vl 3 formats: 2c).
uint32_t elementBytes(uint32_t vl, uint32_t vn);
// Elements the stream holds for a command: every write when CL >= WL, only
// the data writes of each cycle when filling.
uint32_t elementsInStream(const UnpackShape& shape);
// The command's data bytes, padded up to a whole word.
uint32_t dataBytes(const UnpackShape& shape);

// The VIF1 state that the general path consults and, with MODE 2, changes.
struct UnpackRegisters {
  uint32_t mode = 0;     // 0 plain, 1 offset, 2 difference, 3 plain
  uint32_t mask = 0;
  uint32_t* row = nullptr;   // R0-R3
  const uint32_t* col = nullptr;  // C0-C3
};

// Every UNPACK rule. `data` holds the command's elements; `streamEnd` is the
// end of the stream range they came from (the V3 formats' w may be read from
// past the elements, up to there). `start` is the first qword address.
void unpackGeneral(uint8_t* vuData, const uint8_t* data, const uint8_t* streamEnd, const UnpackShape& shape,
                   uint32_t start, UnpackRegisters& regs);

// A fast handler: (VU data memory, elements, end of the stream range, NUM,
// start address, CL, WL), for CL >= WL, no mask and MODE 0 or 3.
using UnpackHandler = void (*)(uint8_t* vuData, const uint8_t* data, const uint8_t* streamEnd, uint32_t writes,
                               uint32_t start, uint32_t cl, uint32_t wl);

// Indexed by vl * 4 + vn; entries 12-14 are empty. The first serves USN = 1,
// the second USN = 0; the 32-bit and V4-5 handlers are shared.
extern const UnpackHandler unpackUnsignedTable[16];
extern const UnpackHandler unpackSignedTable[16];

inline UnpackHandler fastHandler(const UnpackShape& shape) {
  const uint32_t index = shape.vl * 4 + shape.vn;
  return shape.unsignedData ? unpackUnsignedTable[index] : unpackSignedTable[index];
}

// VIF0's UNPACK: only the 32-bit formats write, each data write copies the
// element's words into the low components and keeps the rest; writes beyond
// VU0's 4 KiB and filling writes are skipped. `base` is ADDR plus TOPS when
// FLG is set.
void unpackVif0(uint8_t* vu0Data, const uint8_t* data, const UnpackShape& shape, uint32_t base);

}  // namespace vif_unpack
