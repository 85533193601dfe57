#pragma once
// The records the game's graphics library keeps in guest memory, in the byte
// layout its own code reads and sends (all little-endian), and the rules by
// which the library fills them: display and draw environments, the clear
// sprite, the 560-byte double buffer, the page count of one frame buffer and
// the loop count a GIF tag is closed with. Plain values only: the handlers
// that read and write guest memory are in gs_library_calls.h.

#include <cstddef>
#include <cstdint>

// A register write as an A+D qword: the value, then the register number
// (only its low byte counts).
struct GsAdPair {
  uint64_t value = 0;
  uint64_t reg = 0;
  bool operator==(const GsAdPair&) const = default;
};

struct GsDisplayEnvironment {
  uint64_t PMODE = 0, SMODE2 = 0, DISPFB = 0, DISPLAY = 0, BGCOLOR = 0;
  bool operator==(const GsDisplayEnvironment&) const = default;
};

// FRAME_1, ZBUF_1, XYOFFSET_1, SCISSOR_1, PRMODECONT, COLCLAMP, DTHE, TEST_1.
struct GsDrawEnvironment {
  GsAdPair pairs[8];
  bool operator==(const GsDrawEnvironment&) const = default;
};

// TEST, PRIM (a sprite), RGBAQ, XYZ2, XYZ2, TEST again: the sprite that
// clears a frame, with the Z test switched to "always" around it.
struct GsClearRecord {
  GsAdPair pairs[6];
  bool operator==(const GsClearRecord&) const = default;

  // Third pair RGBAQ, fourth and fifth XYZ2: a clear worth doing.
  bool holdsClear() const;
};

struct GsGifTagWords {
  uint64_t lo = 0, hi = 0;
  bool operator==(const GsGifTagWords&) const = default;
};

// Both halves of a double buffer: what to show and how to draw while the
// other half is shown.
struct GsDoubleBuffer {
  GsDisplayEnvironment display[2];
  GsGifTagWords gifTag0;
  GsDrawEnvironment draw0;
  GsClearRecord clear0;
  GsGifTagWords gifTag1;
  GsDrawEnvironment draw1;
  GsClearRecord clear1;

  const GsDrawEnvironment& draw(int half) const { return half == 0 ? draw0 : draw1; }
  const GsClearRecord& clear(int half) const { return half == 0 ? clear0 : clear1; }
};

static_assert(sizeof(GsDisplayEnvironment) == 40);
static_assert(sizeof(GsDrawEnvironment) == 128);
static_assert(sizeof(GsClearRecord) == 96);
static_assert(sizeof(GsDoubleBuffer) == 560);
static_assert(offsetof(GsDoubleBuffer, gifTag0) == 80 && offsetof(GsDoubleBuffer, draw0) == 96 &&
              offsetof(GsDoubleBuffer, clear0) == 224 && offsetof(GsDoubleBuffer, gifTag1) == 320 &&
              offsetof(GsDoubleBuffer, draw1) == 336 && offsetof(GsDoubleBuffer, clear1) == 464);

// The display mode the graphics reset chose.
struct GsLibraryDisplayMode {
  uint8_t interlace = 1;  // 1 bit
  uint8_t videoMode = 2;
  uint8_t fieldMode = 1;  // 1 bit

  uint64_t smode2() const { return uint64_t(fieldMode) << 1 | interlace; }
  // The four bytes the reset mirrors into the scratchpad.
  uint32_t mirrorWord() const { return interlace | uint32_t(videoMode) << 8 | uint32_t(fieldMode) << 16 | 3u << 24; }
};

// 8 KiB pages of one frame buffer of width x height in PSM (bit 1 set: a
// 16-bit format, pages 64 rows high; else 32). modeWord is the scratchpad's
// 64-bit mirror word: a progressive NTSC-style word (interlace 1, video mode
// 0) counts one buffer, any other two. Cut to 16 bits, sign-extended.
int32_t gsBufferPages(uint32_t psm, uint32_t width, uint32_t height, uint64_t modeWord);

struct GsDrawEnvironmentSetup {
  int32_t width = 640, height = 448;
  uint32_t fbp = 0, fbw = 10, psm = 0;
  uint32_t zbp = 0, zpsm = 0, ztest = 0;
  uint32_t dither = 0;
};
GsDrawEnvironment buildDrawEnvironment(const GsDrawEnvironmentSetup& s);

// context: 0 for the first drawing context (TEST_1, PRIM's CTXT clear), 1
// for the second.
GsClearRecord buildClear(int32_t width, int32_t height, uint32_t colour, uint32_t ztest, int context);

struct GsDoubleBufferSetup {
  uint32_t psm = 0;
  int32_t width = 0, height = 0;  // 0: 640 and 448
  uint32_t ztest = 0, zpsm = 0;
  bool clear = false;
  GsLibraryDisplayMode mode;
  uint64_t modeWord = 0;  // the scratchpad's mirror word, for the Z base
};
GsDoubleBuffer buildDoubleBuffer(const GsDoubleBufferSetup& s);

// DISPFB and DISPLAY as the display-environment builder writes them (width
// and height 0: 640 and 448).
void initDisplayEnvironment(GsDisplayEnvironment& env, uint32_t psm, int32_t width, int32_t height, uint32_t dx,
                            uint32_t dy);

// What closing a GIF tag adds to its NLOOP: `words` 64-bit words follow the
// tag; REGLIST counts words, PACKED and IMAGE qwords, PACKED and REGLIST in
// loops of NREG registers (a part-loop counting as one). None follow: 0.
uint32_t gifTagLoopCount(uint64_t tagLow, int64_t words);
