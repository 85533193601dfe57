// The software rasterizer's drawing fixed to the bit. Each row of the table is
// a drawing state (primitive attributes, TFX and blend cases, alpha, depth and
// destination tests, FBMSK, frame, Z and texture formats, filters, CLUT
// formats, offsets and scissors); every row draws the same mixed scene of all
// primitive types, large and small, over noise-filled local memory. The
// checksum of the whole local memory afterwards was recorded from the first
// version of the rasterizer, and every way of drawing must leave exactly it:
// serially, and on 2, 4 and 8 raster threads with deferred batches and with
// large primitives split by rows; serially also through each build of the
// span kernels the CPU runs and through the per-pixel path alone.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gs_cpu_backend.h"
#include "gs_deferred_batch.h"
#include "gs_random_scene.h"
#include "gs_test_support.h"

using namespace gs_test;

namespace {

// Addresses count blocks, 32 to a page. The base frame takes pages 0 to 139, 10 across and 14
// down, and its Z buffer starts at page 256. The default 256 x 256 texture needs at most 32 pages,
// so it and the table at page 240 lie between the two and are not drawn over.
constexpr uint32_t kTextureBlock = 160 * 32;  // texture pages 160 and on
constexpr uint32_t kClutBlock = 240 * 32;

// ZTST sits in bits 17 and 18 of TEST: 0 never passes, 1 always, 2 is GEQUAL and 3 GREATER.
constexpr uint64_t ztst(uint32_t mode) { return uint64_t(mode) << 17; }
// Bit 0 switches the test on, followed by ATST, AREF and AFAIL. For example alphaTest(2, 0x60, 2)
// is 1 + 4 + 0x600 + 0x2000 = 0x2605: alpha below 0x60 passes, and a failing pixel writes Z only.
// The result is meant to be combined with ztst by OR.
constexpr uint64_t alphaTest(uint32_t atst, uint32_t aref, uint32_t afail) {
  return 1 | (uint64_t(atst) << 1) | (uint64_t(aref) << 4) | (uint64_t(afail) << 12);
}
constexpr uint64_t kDate = uint64_t(1) << 14;
constexpr uint64_t kDatm = uint64_t(1) << 15;
// The blend is (A - B) * C + D, where 0x80 in C counts as one. For A, B and D, 0 is the source, 1
// the destination and 2 zero; for C they are source alpha, destination alpha and FIX. Thus
// blend(0, 1, 0, 1) is 0x44, the ordinary mix by source alpha.
constexpr uint64_t blend(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0) {
  return a | (b << 2) | (c << 4) | (d << 6) | (uint64_t(fix) << 32);
}
// Mode 0 repeats, 1 clamps, 2 clamps to the region and 3 repeats within it. In mode 3 the minimum
// is an AND mask and the maximum a value ORed in: a mask of 0x3F with 0x40 sends every u to 64
// through 127.
constexpr uint64_t clampMode(uint32_t wms, uint32_t wmt, uint32_t minu = 0, uint32_t maxu = 0, uint32_t minv = 0,
                             uint32_t maxv = 0) {
  return wms | (wmt << 2) | (uint64_t(minu) << 4) | (uint64_t(maxu) << 14) | (uint64_t(minv) << 24) |
         (uint64_t(maxv) << 34);
}

// The state every row starts from: a 640 x 448 PSMCT32 frame at FBP 0, a
// written PSMZ32 buffer at ZBP 0x100 with Z always passing, Gouraud shading.
GsPrimitive baseState() {
  GsPrimitive p;
  p.context = defaultContext();
  // Z writes are on in the base state; rows that want the bare colour path set ZMSK back to 1.
  p.context.zbuf.ZMSK = 0;
  p.IIP = 1;
  return p;
}

// TW and TH are powers of two, so the default 8 gives 256 texels a side, matching TBW 4, which is
// 4 * 64. Smaller sizes keep that buffer width and use only its corner.
void texture(GsPrimitive& p, uint8_t psm = PSMCT32, bool linear = true, bool fst = false, uint8_t tw = 8,
             uint8_t th = 8) {
  p.TME = 1;
  p.FST = fst;
  GsTex0& t = p.context.tex0;
  t.TBP0 = kTextureBlock;
  t.TBW = 4;
  t.PSM = psm;
  t.TW = tw;
  t.TH = th;
  t.TCC = 1;
  t.TFX = 0;
  p.context.TEX1 = linear ? (1 << 5) : 0;
  // The fields derived from the registers are brought up to date last. A row that changes TEX1
  // after calling this helper has to refresh them again itself.
  refreshTextureFields(p);
}

// The texture helper runs first and resets the texture state, leaving bilinear filtering and STQ
// coordinates; the table's fields are then added on top. The table itself is not read here but in
// drawScene, once local memory is attached.
void indexed(GsPrimitive& p, uint8_t psm, uint8_t cpsm, uint8_t csm, uint8_t csa) {
  texture(p, psm);
  GsTex0& t = p.context.tex0;
  t.CPSM = cpsm;
  t.CSM = csm;
  t.CSA = csa;
  t.CBP = kClutBlock;
  t.CLD = 1;
  p.texclut = {2, 1, 3};  // CSM1 reads the table from (16, 3) of a 128-wide buffer
}

struct GoldenCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. Each is
  // applied on top of baseState, so a row lists only what it changes.
  void (*state)(GsPrimitive&);
  // Different rows may rightly share a value. Tfx2Tcc0 and Tfx3Tcc0 do, since those two functions
  // differ only in the alpha that TCC lets through, and so do Frame24 and Fba24, since a 24-bit
  // frame has no alpha bit for FBA to set.
  uint64_t checksum;
  // Set only for the row whose depth test never passes. For every other row, memory left unchanged
  // is a failure.
  bool drawsNothing = false;
};

// clang-format off
const GoldenCase kCases[] = {
    // Shading and the plain path (nothing but the colour write).
    {"PlainFlat", [](GsPrimitive& p) { p.IIP = 0; p.context.zbuf.ZMSK = 1; }, 0xb76a0fd2ca6453a5ull},
    {"PlainGouraud", [](GsPrimitive& p) { p.context.zbuf.ZMSK = 1; }, 0x51131e36a9cfa31full},
    {"FlatWithZ", [](GsPrimitive& p) { p.IIP = 0; }, 0xe760ca4801c3e41dull},
    {"GouraudWithZ", [](GsPrimitive&) {}, 0x8d17e8b4b1892c0cull},
    {"Fog", [](GsPrimitive& p) { p.FGE = 1; p.FCR = 0x20; p.FCG = 0x90; p.FCB = 0xF0; }, 0x032c863462284fa4ull},
    // Depth tests and Z formats.
    {"ZNever", [](GsPrimitive& p) { p.context.TEST = ztst(0); }, 0x7632cda5a0aba036ull, true},
    {"ZGequal32", [](GsPrimitive& p) { p.context.TEST = ztst(2); }, 0xeba21156ab32119cull},
    {"ZGreater32", [](GsPrimitive& p) { p.context.TEST = ztst(3); }, 0x84621ef64751843bull},
    {"ZGreater32Masked", [](GsPrimitive& p) { p.context.TEST = ztst(3); p.context.zbuf.ZMSK = 1; },
     0xbfba09ad5c240506ull},
    {"ZGequal24", [](GsPrimitive& p) { p.context.TEST = ztst(2); p.context.zbuf.PSM = PSMZ24; }, 0x9d2007ac0c9ea372ull},
    {"ZGreater16", [](GsPrimitive& p) { p.context.TEST = ztst(3); p.context.zbuf.PSM = PSMZ16; },
     0x669baba627354672ull},
    {"ZGequal16S", [](GsPrimitive& p) { p.context.TEST = ztst(2); p.context.zbuf.PSM = PSMZ16S; },
     0xfb115ced4db4adb5ull},
    // Texture functions: each TFX with and without TCC, bilinear STQ.
    {"Tfx0Tcc0", [](GsPrimitive& p) { texture(p); p.context.tex0.TCC = 0; }, 0xce08a27f2e41cef8ull},
    {"Tfx0Tcc1", [](GsPrimitive& p) { texture(p); }, 0xfeba36031eae08c1ull},
    {"Tfx1Tcc0", [](GsPrimitive& p) { texture(p); p.context.tex0.TFX = 1; p.context.tex0.TCC = 0; },
     0xffe026b253c78dfaull},
    {"Tfx1Tcc1", [](GsPrimitive& p) { texture(p); p.context.tex0.TFX = 1; }, 0xd8ed6954bca987a5ull},
    {"Tfx2Tcc0", [](GsPrimitive& p) { texture(p); p.context.tex0.TFX = 2; p.context.tex0.TCC = 0; },
     0x9f4c4341604f0e94ull},
    {"Tfx2Tcc1", [](GsPrimitive& p) { texture(p); p.context.tex0.TFX = 2; }, 0xb81a648f1ee418cdull},
    {"Tfx3Tcc0", [](GsPrimitive& p) { texture(p); p.context.tex0.TFX = 3; p.context.tex0.TCC = 0; },
     0x9f4c4341604f0e94ull},
    {"Tfx3Tcc1", [](GsPrimitive& p) { texture(p); p.context.tex0.TFX = 3; }, 0xfb0e54e3c76de68aull},
    {"TexturedFlat", [](GsPrimitive& p) { texture(p); p.IIP = 0; }, 0x7bea976eff55dad6ull},
    // Filters and coordinates.
    {"NearestStq", [](GsPrimitive& p) { texture(p, PSMCT32, false); }, 0xdf80ca80bb510f48ull},
    {"NearestUv", [](GsPrimitive& p) { texture(p, PSMCT32, false, true); }, 0xd2fd6b56f25f1ef1ull},
    {"BilinearUv", [](GsPrimitive& p) { texture(p, PSMCT32, true, true); }, 0x632118a25c4f4d6full},
    {"SmallTextureRepeat", [](GsPrimitive& p) { texture(p, PSMCT32, true, false, 5, 3); }, 0x2fe788c9c55933deull},
    {"SmallTextureNearestUv", [](GsPrimitive& p) { texture(p, PSMCT32, false, true, 4, 6); }, 0x2132e5546fbde6e9ull},
    {"Clamp", [](GsPrimitive& p) { texture(p); p.context.CLAMP = clampMode(1, 1); }, 0xe87ca7163e03e824ull},
    {"ClampNearest", [](GsPrimitive& p) { texture(p, PSMCT32, false); p.context.CLAMP = clampMode(1, 0); },
     0x5218bf164846c29cull},
    {"RegionClamp", [](GsPrimitive& p) { texture(p); p.context.CLAMP = clampMode(2, 2, 10, 200, 5, 180); },
     0xc3ecc94da716e277ull},
    {"RegionRepeat", [](GsPrimitive& p) { texture(p); p.context.CLAMP = clampMode(3, 3, 0x3F, 0x40, 0x1F, 0x80); },
     0x85dee0b501f71094ull},
    {"RegionRepeatNearestUv", [](GsPrimitive& p) {
           // The two axes use different modes: u becomes (u & 0x7C) | 1, so 75 turns into 73,
           // while v is clamped to 30 through 90.
           texture(p, PSMCT32, false, true); p.context.CLAMP = clampMode(3, 2, 0x7C, 0x01, 30, 90);
     },0x5d83331b589b4eb4ull},
    // Direct texture formats and TEXA.
    {"Texture24", [](GsPrimitive& p) { texture(p, PSMCT24); p.TA0 = 0x50; }, 0xd0793a57504d9602ull},
    {"Texture24Aem", [](GsPrimitive& p) { texture(p, PSMCT24); p.TA0 = 0x80; p.AEM = 1; }, 0x7661c0e702d5c6b7ull},
    {"Texture16", [](GsPrimitive& p) { texture(p, PSMCT16); p.TA0 = 0x40; p.TA1 = 0xC0; }, 0xf1ee69a7379d1c6bull},
    {"Texture16SAemNearest", [](GsPrimitive& p) { texture(p, PSMCT16S, false); p.TA0 = 0x7F; p.TA1 = 0x10; p.AEM = 1; },
     0x988c1c7c6033061dull},
    {"TextureZ32", [](GsPrimitive& p) { texture(p, PSMZ32); }, 0xaab19ce32d31308dull},
    {"TextureZ24", [](GsPrimitive& p) { texture(p, PSMZ24, false); }, 0xd5abec927f21c1d2ull},
    {"TextureZ16", [](GsPrimitive& p) { texture(p, PSMZ16); }, 0x0d7184fa0954212dull},
    {"TextureZ16S", [](GsPrimitive& p) { texture(p, PSMZ16S, false, true); }, 0x76771e843e80b148ull},
    {"TextureUnsupported", [](GsPrimitive& p) { texture(p, 0x3F); }, 0x4dcc0499018cb22eull},
    // Indexed textures over each CLUT format, both storage modes, CSA.
    {"T8Clut32", [](GsPrimitive& p) { indexed(p, PSMT8, PSMCT32, 0, 0); }, 0xf8f8985d4fe0576dull},
    {"T8Clut32Csa", [](GsPrimitive& p) { indexed(p, PSMT8, PSMCT32, 0, 3); }, 0x2b9d70ba9c6fd5bdull},
    {"T8Clut32Csm1", [](GsPrimitive& p) { indexed(p, PSMT8, PSMCT32, 1, 0); }, 0x28444bb0c6d03e45ull},
    {"T8Clut24", [](GsPrimitive& p) { indexed(p, PSMT8, PSMCT24, 0, 0); p.TA0 = 0x66; p.AEM = 1; },
     0xcb219b1b7d78149aull},
    {"T8Clut16", [](GsPrimitive& p) { indexed(p, PSMT8, PSMCT16, 0, 0); p.TA0 = 0x20; p.TA1 = 0xA0; },
     0x028eaf3df85f8c5eull},
    {"T8Clut16SCsm1Nearest", [](GsPrimitive& p) {
           // The indexed helper has left bilinear filtering on, so TEX1 is cleared and the derived
           // fields refreshed. TA1 is the alpha given to 16-bit table entries whose top bit is
           // set.
           indexed(p, PSMT8, PSMCT16S, 1, 9); p.context.TEX1 = 0; refreshTextureFields(p); p.TA1 = 0x90;
     },0x7984d838e33cc5c0ull},
    {"T4Clut32Csa", [](GsPrimitive& p) { indexed(p, PSMT4, PSMCT32, 0, 5); }, 0x4b4d01cc69b823b7ull},
    {"T4Clut16Csa", [](GsPrimitive& p) { indexed(p, PSMT4, PSMCT16, 0, 17); p.TA1 = 0xFF; }, 0x7c98d5b0150615b9ull},
    {"T8HClut32", [](GsPrimitive& p) { indexed(p, PSMT8H, PSMCT32, 0, 0); }, 0x9d270cf5b7bff00eull},
    {"T4HLClut16S", [](GsPrimitive& p) { indexed(p, PSMT4HL, PSMCT16S, 0, 2); }, 0xff863e05ec9701beull},
    {"T4HHClut32NearestUv", [](GsPrimitive& p) {
           // FST and TEX1 both change after the helper, before the fields are refreshed. A PSMT4HH
           // index is the top four bits of a 32-bit word.
           indexed(p, PSMT4HH, PSMCT32, 1, 7); p.FST = 1; p.context.TEX1 = 0; refreshTextureFields(p);
     },0x6644492c00830b8dull},
    {"T8ClutUnsupported", [](GsPrimitive& p) { indexed(p, PSMT8, 0x05, 0, 0); }, 0x4dcc0499018cb22eull},
    // Blending.
    {"BlendMix", [](GsPrimitive& p) { p.ABE = 1; p.context.ALPHA = blend(0, 1, 0, 1); }, 0xdbaa3ccec08b32e9ull},
    {"BlendAddFix", [](GsPrimitive& p) { p.ABE = 1; p.context.ALPHA = blend(0, 2, 2, 1, 0x80); },
     0x16d0af6a0f5c631eull},
    {"BlendSubtract", [](GsPrimitive& p) { p.ABE = 1; p.context.ALPHA = blend(1, 0, 2, 2, 0x60); },
     0x881fdf07135dce86ull},
    {"BlendDestinationAlpha", [](GsPrimitive& p) { p.ABE = 1; p.context.ALPHA = blend(0, 1, 1, 1); },
     0x1fca9a228f2ea300ull},
    {"BlendZeroMinusSource", [](GsPrimitive& p) { p.ABE = 1; p.context.ALPHA = blend(2, 0, 0, 0); },
     0x1e1b690e5d1989f2ull},
    {"BlendDestinationTerms", [](GsPrimitive& p) { p.ABE = 1; p.context.ALPHA = blend(1, 2, 1, 0); },
     0xe0ee6a0d7dc322bdull},
    {"BlendPabe", [](GsPrimitive& p) { p.ABE = 1; p.PABE = 1; p.context.ALPHA = blend(0, 1, 0, 1); },
     0x8b75971334dd674dull},
    {"BlendFrame16", [](GsPrimitive& p) {
           p.ABE = 1; p.context.ALPHA = blend(0, 1, 0, 1); p.context.frame.PSM = PSMCT16;
     },0x4394c0af777f8adcull},
    {"BlendFrame24", [](GsPrimitive& p) {
           // This is (Cd - Cs) * Ad + Cs, which asks for destination alpha from a frame format
           // that stores none.
           p.ABE = 1; p.context.ALPHA = blend(1, 0, 1, 0); p.context.frame.PSM = PSMCT24;
     },0xd6eeeb42bf8f7cfcull},
    {"BlendTexturedLayer", [](GsPrimitive& p) {
           texture(p); p.ABE = 1; p.context.ALPHA = blend(0, 1, 0, 1); p.context.zbuf.ZMSK = 1;
     },0xb37fc33a4f23f3b1ull},
    {"BlendTexturedFog", [](GsPrimitive& p) {
           // Half the fogged texture colour is added to the destination: FIX 0x40 is half of 0x80,
           // and B is zero.
           texture(p, PSMCT16); p.FGE = 1; p.FCG = 0xFF; p.ABE = 1; p.context.ALPHA = blend(0, 2, 2, 1, 0x40);
     },0x5912f67c981e0c45ull},
    // Alpha test: each ATST, the failure actions beside it.
    {"AtstNeverZbOnly", [](GsPrimitive& p) { p.context.TEST = ztst(2) | alphaTest(0, 0x60, 2); },
     0xeb588bf3343e24dcull},
    {"AtstAlwaysFbOnly", [](GsPrimitive& p) { p.context.TEST = ztst(2) | alphaTest(1, 0x60, 1); },
     0xeba21156ab32119cull},
    {"AtstLessZbOnly", [](GsPrimitive& p) { p.context.TEST = ztst(2) | alphaTest(2, 0x60, 2); }, 0x4dc41ffdf9fe1948ull},
    {"AtstLequalRgbOnly", [](GsPrimitive& p) { p.context.TEST = ztst(2) | alphaTest(3, 0x60, 3); },
     0xd763435d490c6341ull},
    {"AtstEqualKeep", [](GsPrimitive& p) {
           // Only alpha of exactly 0x80 passes; with AFAIL 0 the other pixels leave both the frame
           // and Z untouched.
           indexed(p, PSMT4, PSMCT32, 0, 0); p.context.TEST = ztst(1) | alphaTest(4, 0x80, 0);
     },0xcae5752acf74c124ull},
    {"AtstGequalFbOnly", [](GsPrimitive& p) { p.context.TEST = ztst(2) | alphaTest(5, 0x60, 1); },
     0x55d33ea050a92e1aull},
    {"AtstGreaterZbOnly", [](GsPrimitive& p) { p.context.TEST = ztst(2) | alphaTest(6, 0x60, 2); },
     0x8e0225467d51f867ull},
    {"AtstNotequalRgbOnly", [](GsPrimitive& p) { p.context.TEST = ztst(3) | alphaTest(7, 0x60, 3); },
     0x88b654dad4c67f25ull},
    {"AtstRgbOnlyFrame16", [](GsPrimitive& p) {
           // Failure action 3 writes colour without alpha and is the one that depends on the frame
           // format, so it is covered over a 16-bit frame as well as a 32-bit one.
           p.context.frame.PSM = PSMCT16; p.context.TEST = ztst(2) | alphaTest(2, 0x80, 3);
     },0x3dfb48230c256e84ull},
    {"AtstTexturedKeep", [](GsPrimitive& p) {
           texture(p); p.context.TEST = ztst(1) | alphaTest(6, 0x40, 0); p.ABE = 1;
           p.context.ALPHA = blend(0, 1, 0, 1);
     },0x7168de875559caf4ull},
    // Destination alpha test.
    {"DateDatm0", [](GsPrimitive& p) { p.context.TEST = ztst(1) | kDate; }, 0x4f9ab9044a766a34ull},
    {"DateDatm1", [](GsPrimitive& p) { p.context.TEST = ztst(2) | kDate | kDatm; }, 0x4b61de7991556af4ull},
    {"DateFrame16", [](GsPrimitive& p) { p.context.frame.PSM = PSMCT16S; p.context.TEST = ztst(1) | kDate | kDatm; },
     0x799db8a6ba8771d6ull},
    {"DateFrame24", [](GsPrimitive& p) { p.context.frame.PSM = PSMCT24; p.context.TEST = ztst(1) | kDate; },
     0x47cde0f297cf5abcull},
    // Frame formats, FBA and FBMSK.
    {"Frame24", [](GsPrimitive& p) { p.context.frame.PSM = PSMCT24; }, 0x47cde0f297cf5abcull},
    {"Frame16", [](GsPrimitive& p) { p.context.frame.PSM = PSMCT16; p.context.zbuf.PSM = PSMZ16; },
     0x552e53431b70f1cfull},
    {"Frame16S", [](GsPrimitive& p) { p.context.frame.PSM = PSMCT16S; p.context.zbuf.ZMSK = 1; },
     0x0439aa263d74fa55ull},
    {"Fba32", [](GsPrimitive& p) { p.context.FBA = 1; }, 0x4fc86ce8f71fe8f0ull},
    {"Fba16", [](GsPrimitive& p) { p.context.FBA = 1; p.context.frame.PSM = PSMCT16; }, 0x978a4abca863b9e6ull},
    {"Fba24", [](GsPrimitive& p) { p.context.FBA = 1; p.context.frame.PSM = PSMCT24; }, 0x47cde0f297cf5abcull},
    {"Fbmsk32", [](GsPrimitive& p) { p.context.frame.FBMSK = 0xF0F000FF; p.context.zbuf.ZMSK = 1; },
     0x2c8301b9cab9953bull},
    {"Fbmsk16", [](GsPrimitive& p) { p.context.frame.FBMSK = 0x80F8F800; p.context.frame.PSM = PSMCT16; },
     0x1ed5b84ab1caec56ull},
    {"FbmskBlendTextured", [](GsPrimitive& p) {
           // Set bits in FBMSK keep what the frame holds, so alpha survives here while the colours
           // are blended with the fixed factor 0x30 / 0x80, that is 0.375.
           texture(p); p.context.frame.FBMSK = 0xFF000000; p.ABE = 1; p.context.ALPHA = blend(0, 1, 2, 1, 0x30);
     },0xe020bc7fb16b5471ull},
    // Offsets and scissors.
    {"OffsetFractionDropped", [](GsPrimitive& p) { p.context.xyoffset = {0x8008, 0x7FF8}; }, 0x79f67a3fbc9f9e9bull},
    {"OffsetTextured", [](GsPrimitive& p) { texture(p, PSMCT32, true, true); p.context.xyoffset = {0x6004, 0x601C}; },
     0xb5cb7d75fe1c5c24ull},
    {"ScissorNarrow", [](GsPrimitive& p) { p.context.scissor = {37, 500, 21, 400}; }, 0xffaefac8f9e2808cull},
    {"ScissorNarrowTextured", [](GsPrimitive& p) { texture(p); p.context.scissor = {3, 333, 50, 130}; },
     0x26afe3c603778876ull},
    // Targets the raster threads leave to one thread.
    {"FrameIndexed8", [](GsPrimitive& p) { p.context.frame.PSM = PSMT8; p.context.zbuf.ZMSK = 1; },
     0x78439a8d9cc24fc8ull},
    {"ZOverlapsFrame", [](GsPrimitive& p) { p.context.zbuf.ZBP = 70; p.context.TEST = ztst(2); },
     0xf209eb4bc7ff2cafull},
    {"ScissorWiderThanBuffer", [](GsPrimitive& p) { p.context.frame.FBW = 4; }, 0xe112558d799b96c1ull},
    {"TextureIsTheFrame", [](GsPrimitive& p) { texture(p); p.context.tex0.TBP0 = 0; p.context.tex0.TBW = 10; },
     0x4c21c8ba6478a1d8ull},
};
// clang-format on

uint64_t checksum(const std::vector<uint8_t>& memory) {
  // Each step is a bijection of the running value, so any one differing
  // word changes the result.
  uint64_t h = 0x9E3779B97F4A7C15ull;
  // Memory is taken in words of eight bytes, and a shorter tail would be left out; local memory is
  // a whole number of pages, so it has none.
  for (size_t i = 0; i + 8 <= memory.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, memory.data() + i, 8);
    // An XOR with the word, a multiplication by an odd constant modulo 2^64 and a shifted XOR can
    // each be undone, which is what makes the step a bijection.
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  return h;
}

// Noise, with runs of zero bytes in the texture pages (not the CLUT's) so
// that AEM and black texels occur.
std::vector<uint8_t> startingMemory() {
  std::vector<uint8_t> m = RandomScene::noiseMemory(2024);
  // One block of 256 bytes in every five is cleared. Five blocks do not divide a page's 32, so the
  // cleared ones fall in different places from page to page. The loop stops at page 236, short of
  // the table at 240.
  for (size_t a = 160 * kGsPageBytes; a < 236 * kGsPageBytes; a += 256 * 5) std::memset(m.data() + a, 0, 256);
  return m;
}

// Every primitive type over the same positions for every row: large triangles
// and sprites (split by rows on the raster threads), a fan that leaves the
// scissor, slivers and flat edges, and many small primitives.
class GoldenScene {
 public:
  // The generator is seeded with a constant and shared by everything below. An added, removed or
  // reordered primitive shifts the values of all that follow it and so changes the recorded
  // checksums.
  explicit GoldenScene(const GsPrimitive& state) : state_(state), rng_(45) {
    // Offsets are in sixteenths of a pixel, so 0x8008 gives 2048.5. Adding this to each vertex
    // cancels the state's own offset, which keeps the scene in the same place in the frame for
    // every row.
    ox_ = float(state.context.xyoffset.OFX) / 16.0f;
    oy_ = float(state.context.xyoffset.OFY) / 16.0f;
    triangle(kGsTriangle, {20.25f, 10.5f}, {330.75f, 18.0f}, {28.0f, 260.3125f});
    // Two of its corners are those of the first triangle, so the pair meets along the edge from
    // (330.75, 18) to (28, 260.3125) and fixes who owns the pixels there.
    triangle(kGsTriangleStrip, {330.75f, 18.0f}, {340.5f, 270.0f}, {28.0f, 260.3125f});
    triangle(kGsTriangleFan, {0.0f, 300.0f}, {700.0f, 280.5f}, {210.0f, 470.0f});
    triangle(kGsTriangle, {400.0625f, 5.0f}, {405.5f, 200.0f}, {398.0f, 120.75f});  // a sliver
    triangle(kGsTriangle, {450.0f, 20.0f}, {620.0f, 20.0f}, {450.0f, 140.0f});    // flat top, vertical left
    triangle(kGsTriangle, {610.5f, 150.5f}, {610.5f, 250.5f}, {480.25f, 250.5f});  // vertical right, flat bottom
    triangle(kGsTriangle, {10.0f, 430.0f}, {30.0f, 440.0f}, {50.0f, 450.0f});      // collinear
    triangle(kGsTriangle, {60.0f, 400.0f}, {60.001f, 400.0f}, {60.0f, 400.001f});  // below the area threshold
    sprite({360.0f, 40.0f}, {600.0f, 270.0f});
    // The first triangle and that sprite again at the same depths: equal Z
    // tells GEQUAL from GREATER.
    const size_t largeSprite = primitives_.size() - 1;
    // The copies go to the end of the list, so they are drawn after the originals and meet their
    // depths in the Z buffer.
    redraw(0);
    redraw(largeSprite);
    sprite({300.0f, 440.0f}, {40.0f, 300.0f});  // vertex 0 right of and below vertex 1
    for (int i = 0; i < 120; ++i) {
      const Point c = randomPoint(630, 440);
      // The type steps through triangle, strip and fan, which relies on these three having
      // consecutive values. Every primitive brings its own three vertices whatever its type.
      const uint8_t type = uint8_t(kGsTriangle + i % 3);
      triangle(type, around(c, 22), around(c, 22), around(c, 22));
    }
    for (int i = 0; i < 40; ++i) {
      const Point a = randomPoint(640, 448);
      const float w = float(rng_() % 40), h = float(rng_() % 30);
      // Every fourth width and every fifth height is negative, so the corners also come swapped in
      // one direction or both. Either size may be 0, giving a sprite without area.
      sprite(a, {a.x + (i % 4 == 0 ? -w : w), a.y + (i % 5 == 0 ? -h : h)});
    }
    for (int i = 0; i < 40; ++i) {
      const Point a = randomPoint(640, 448);
      const int shape = i % 4;  // free, horizontal, vertical, diagonal
      // The length may be 0, so lines whose ends coincide occur too.
      const float d = float(rng_() % 60);
      const Point b = shape == 0   ? around(a, 60)
                      : shape == 1 ? Point{a.x + d, a.y}
                      : shape == 2 ? Point{a.x, a.y + d}
                                   : Point{a.x + d, a.y + d};
      // Even i makes a strip and odd i a plain line, so the free and vertical shapes arrive as
      // strips, the horizontal and diagonal ones as lines.
      line(i % 2 ? kGsLine : kGsLineStrip, a, b);
    }
    for (int i = 0; i < 40; ++i) point(randomPoint(640, 448));
  }

  const std::vector<GsPrimitive>& primitives() const { return primitives_; }

 private:
  struct Point {
    float x, y;
  };

  // Positions are multiples of a sixteenth of a pixel, the precision of the GS, and stay below w
  // and h.
  Point randomPoint(uint32_t w, uint32_t h) {
    return {float(rng_() % (w * 16)) / 16.0f, float(rng_() % (h * 16)) / 16.0f};
  }
  Point around(Point c, int reach) {
    // For a reach of 22 the draw is 0 to 703, less 352, over 16: from -22 up to 21.9375. The
    // conversion to int comes before the subtraction, since unsigned arithmetic would wrap.
    // Results are held at 0 on the left and top but may pass the right and bottom edges.
    const auto offset = [&] { return float(int(rng_() % uint32_t(2 * reach * 16)) - reach * 16) / 16.0f; };
    return {std::max(0.0f, c.x + offset()), std::max(0.0f, c.y + offset())};
  }

  GsVertex vertex(Point at) {
    GsVertex v;
    v.x = at.x + ox_;
    v.y = at.y + oy_;
    // Depth uses all 32 bits of a draw, which a float could not hold exactly; the equal-depth
    // cases depend on exact values.
    v.z = double(rng_());
    v.r = uint8_t(rng_());
    v.g = uint8_t(rng_());
    v.b = uint8_t(rng_());
    // Alpha runs from 0 to 0xBF, so it falls on both sides of 0x80 and of the references in the
    // alpha test rows.
    v.a = uint8_t(rng_() % 0xC0);
    v.fog = uint8_t(rng_());
    // Q = 0 now and then: the sampler takes it as 1.
    v.q = rng_() % 16 == 0 ? 0.0f : 0.5f + float(rng_() % 1024) / 768.0f;
    // S is premultiplied by Q, so dividing gives back a coordinate from -0.3 to about 1.3, and
    // wrapping or clamping happens at both ends. With Q = 0 both S and T are zero.
    v.s = v.q * (float(rng_() % 1024) / 640.0f - 0.3f);
    v.t = v.q * (float(rng_() % 1024) / 640.0f - 0.3f);
    // UV counts sixteenths of a texel, so this reaches almost 300 texels, beyond the 256 of the
    // default texture.
    v.u = uint16_t(rng_() % (300 * 16));
    v.v = uint16_t(rng_() % (300 * 16));
    return v;
  }

  void add(uint8_t type, std::initializer_list<Point> points) {
    GsPrimitive p = state_;
    p.type = type;
    p.vertexCount = 0;
    for (Point at : points) p.vertices[p.vertexCount++] = vertex(at);
    primitives_.push_back(p);
  }
  void triangle(uint8_t type, Point a, Point b, Point c) { add(type, {a, b, c}); }
  void sprite(Point a, Point b) { add(kGsSprite, {a, b}); }
  void line(uint8_t type, Point a, Point b) { add(type, {a, b}); }
  void point(Point a) { add(kGsPoint, {a}); }
  void redraw(size_t index) {
    // This has to be a copy: push_back may move the vector's storage, and the original must keep
    // its colours. The generator is not used, so position and depth stay the same.
    GsPrimitive p = primitives_[index];
    for (GsVertex& v : p.vertices) {
      v.r = uint8_t(v.r ^ 0x5A);
      // The XOR flips the top bit, moving alpha to the other side of 0x80: 0x40 becomes 0xC1.
      v.a = uint8_t(v.a ^ 0x81);
    }
    primitives_.push_back(p);
  }

  GsPrimitive state_;
  std::mt19937 rng_;
  float ox_ = 0, oy_ = 0;
  std::vector<GsPrimitive> primitives_;
};

struct DrawResult {
  uint64_t checksum = 0;
  uint64_t parallelDrains = 0;
  // Kept beside the checksum so that a mismatch can be reported as a number of differing bytes.
  std::vector<uint8_t> memory;
};

// Each call starts from the same memory, a new backend and a newly built scene, so runs differ
// only in their settings and share nothing that one could leave to the next.
DrawResult drawScene(const GsCpuSettings& settings, const GsPrimitive& state) {
  DrawResult r;
  r.memory = startingMemory();
  GSCpuBackend backend(settings);
  // The backend draws straight into this vector, which must not be resized while it is attached.
  // The result is declared first and so outlives the backend.
  backend.attachLocalMemory(r.memory.data(), uint32_t(r.memory.size()));
  // Nothing else loads the table, since the scene bypasses the register front end. It has to come
  // after local memory is attached, where the table lies, and before the first primitive.
  if (state.TME && isIndexedPsm(state.context.tex0.PSM)) backend.loadClut(state.context.tex0, state.texclut);
  const GoldenScene scene(state);
  for (const GsPrimitive& p : scene.primitives()) backend.drawPrimitive(p);
  // Deferred batches may still be waiting, so both the memory and the drain counter are read only
  // after this.
  backend.flush();
  r.parallelDrains = backend.rasterPoolState().parallelDrains;
  r.checksum = checksum(r.memory);
  return r;
}

GsCpuSettings rasterThreads(int64_t threads, bool defer, GsSpanPath path = GsSpanPath::kAutomatic) {
  GsCpuSettings s;
  s.threadsSet = true;
  s.threads = threads;
  s.defer = defer;
  s.spanPath = path;
  return s;
}

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  // Both memories must have the same size; those compared here all come from startingMemory.
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

class GoldenDrawing : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenDrawing, LocalMemoryMatchesTheRecordedChecksum) {
  const GoldenCase& c = GetParam();
  GsPrimitive state = baseState();
  c.state(state);
  const DrawResult serial = drawScene(rasterThreads(1, false), state);
  // A mismatch does not stop the test. The threaded runs below compare with this serial result
  // instead of the table, so they still tell a threading difference apart from a change in what
  // the rasterizer draws.
  EXPECT_EQ(serial.checksum, c.checksum) << "serial drawing of " << c.name << " left checksum 0x" << std::hex
                                         << serial.checksum;
  EXPECT_EQ(serial.parallelDrains, 0u);
  // Guards against a row whose state quietly rejects everything: such a row would agree with
  // itself on every path and test nothing.
  EXPECT_EQ(differingBytes(serial.memory, startingMemory()) == 0, c.drawsNothing);

  std::vector<std::pair<const char*, GsSpanPath>> paths = {{"per-pixel", GsSpanPath::kReference},
                                                           {"baseline kernels", GsSpanPath::kBaseline}};
  // The AVX2 kernels are tried only where the processor can run them, so the number of paths
  // varies with the machine.
  if (avx2SpanKernelsRun()) paths.push_back({"AVX2 kernels", GsSpanPath::kAvx2});
  for (const auto& [label, path] : paths) {
    const DrawResult drawn = drawScene(rasterThreads(1, false, path), state);
    EXPECT_EQ(drawn.checksum, c.checksum) << label << ": " << differingBytes(drawn.memory, serial.memory)
                                          << " bytes differ from the default drawing";
  }

  // Rows can be split only where the targets allow it; elsewhere the raster
  // threads must fall back to one thread and still match.
  const GsPrimitive large = GoldenScene(state).primitives().front();
  const bool bandable = hasBandableTargets(state.context) && !samplesOwnTargets(large);
  // Six runs for each row: every thread count once with deferred batches and once with large
  // primitives split directly.
  for (const int64_t threads : {2, 4, 8}) {
    for (const bool defer : {true, false}) {
      SCOPED_TRACE(testing::Message() << threads << " raster threads, " << (defer ? "deferred" : "split"));
      const DrawResult parallel = drawScene(rasterThreads(threads, defer), state);
      EXPECT_EQ(parallel.checksum, serial.checksum)
          << differingBytes(parallel.memory, serial.memory) << " bytes differ from the serial drawing";
      // The counter is checked both ways. Matching memory alone would also come from threads that
      // never ran, and a row that cannot be split must show no parallel work at all.
      if (bandable)
        EXPECT_GT(parallel.parallelDrains, 0u);
      else
        EXPECT_EQ(parallel.parallelDrains, 0u);
    }
  }
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(States, GoldenDrawing, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
