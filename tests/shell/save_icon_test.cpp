#include "save_icon.h"

#include <gtest/gtest.h>

#include <cmath>

#include "afs_writer.h"
#include "disc_icon.h"
#include "save_icon_builder.h"

using namespace shell_test;
using kiln::platform::Image;

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

IconParts squareIcon() {
  IconParts icon;
  icon.vertices = squareFacingCamera();
  icon.texels.assign(kSaveIconTexels, texel555(31, 31, 31));
  return icon;
}

bool parses(const IconParts& icon, SaveIconMesh* meshOut = nullptr, SaveIconTexture* textureOut = nullptr) {
  SaveIconMesh mesh;
  SaveIconTexture texture;
  const bool ok = parseSaveIcon(buildSaveIcon(icon), mesh, texture);
  if (meshOut) *meshOut = mesh;
  if (textureOut) *textureOut = texture;
  return ok;
}

// A rectangle that faces the viewer after the icon's turn and tilt, so that
// it lands on the canvas as an upright rectangle (up to the 1/4096 steps).
std::vector<IconVertex> uprightRectangle(float halfWidth, float halfHeight) {
  const float cy = cosf(2.6915927f), sy = sinf(2.6915927f);
  auto at = [&](float t, float y) {
    return IconVertex{static_cast<int16_t>(std::lround(t * cy * 4096)), static_cast<int16_t>(std::lround(-y * 4096)),
                      static_cast<int16_t>(std::lround(t * sy * 4096)), 0, 0, 4096, 0, 0};
  };
  const IconVertex a = at(-halfWidth, halfHeight), b = at(halfWidth, halfHeight);
  const IconVertex c = at(-halfWidth, -halfHeight), d = at(halfWidth, -halfHeight);
  return {a, b, c, b, d, c};
}

Image render(const IconParts& icon, int size) {
  SaveIconMesh mesh;
  SaveIconTexture texture;
  EXPECT_TRUE(parseSaveIcon(buildSaveIcon(icon), mesh, texture));
  return renderSaveIcon(mesh, texture, size);
}

bool rowTransparent(const Image& image, int y) {
  for (int x = 0; x < image.width; ++x) {
    if (image.at(x, y).a != 0) return false;
  }
  return true;
}

}  // namespace

TEST(SaveIcon, HeaderFieldsOutOfRangeAreRefused) {
  EXPECT_TRUE(parses(squareIcon()));
  auto with = [](auto change) {
    IconParts icon = squareIcon();
    change(icon);
    return parses(icon);
  };
  EXPECT_FALSE(with([](IconParts& s) { s.version = 0x00010001; }));
  EXPECT_FALSE(with([](IconParts& s) { s.shapes = 0; }));
  EXPECT_FALSE(with([](IconParts& s) { s.shapes = 17; }));
  EXPECT_TRUE(with([](IconParts& s) { s.shapes = 16; }));
  EXPECT_FALSE(with([](IconParts& s) { s.vertexCount = 0; }));
  EXPECT_FALSE(with([](IconParts& s) { s.vertexCount = 100001; }));
  // More vertices than the file holds.
  EXPECT_FALSE(with([](IconParts& s) {
    s.vertexCount = 100000;
    s.texels.clear();
  }));
  SaveIconMesh mesh;
  SaveIconTexture texture;
  EXPECT_FALSE(parseSaveIcon({}, mesh, texture));
  std::vector<uint8_t> header = buildSaveIcon(squareIcon());
  header.resize(19);
  EXPECT_FALSE(parseSaveIcon(header, mesh, texture));
}

TEST(SaveIcon, TheLargestAcceptedModelParses) {
  IconParts icon;
  icon.vertices.assign(100000, IconVertex{});
  icon.texels.clear();
  SaveIconMesh mesh;
  ASSERT_TRUE(parses(icon, &mesh));
  EXPECT_EQ(mesh.vertices.size(), 100000u);
}

TEST(SaveIcon, VerticesUseTheFirstShapeWithYFlipped) {
  IconParts icon = squareIcon();
  icon.shapes = 2;
  icon.vertices = {{4096, 2048, -1024, 0, -4096, 0, 4096, 8192}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
  SaveIconMesh mesh;
  ASSERT_TRUE(parses(icon, &mesh));
  EXPECT_EQ(mesh.vertices[0], (std::array<float, 8>{1.0f, -0.5f, -0.25f, 0.0f, 1.0f, 0.0f, 1.0f, 2.0f}));
}

TEST(SaveIcon, PlainTextureShortOrLong) {
  IconParts icon = squareIcon();
  icon.texels = {texel555(31, 16, 0), texel555(0, 0, 31) | 0x8000};
  SaveIconTexture texture;
  ASSERT_TRUE(parses(icon, nullptr, &texture));
  ASSERT_EQ(texture.size(), kSaveIconTexels);
  EXPECT_EQ(texture[0], 0xFF0083FFu);  // 16 x 255 / 31 = 131; bit 15 ignored below
  EXPECT_EQ(texture[1], 0xFFFF0000u);
  EXPECT_EQ(texture[2], kOpaqueBlack);  // padded: black, opaque
  EXPECT_EQ(texture.back(), kOpaqueBlack);
  icon.texels.assign(kSaveIconTexels + 10, texel555(1, 2, 3));
  ASSERT_TRUE(parses(icon, nullptr, &texture));
  EXPECT_EQ(texture.size(), kSaveIconTexels);
}

TEST(SaveIcon, CompressedRuns) {
  IconParts icon = squareIcon();
  icon.textureType = 0xF;
  appendCopyRun(icon.runs, {texel555(31, 0, 0), texel555(0, 31, 0)});
  appendRepeatRun(icon.runs, 3, texel555(0, 0, 31));
  appendRepeatRun(icon.runs, 0x7FFF, texel555(31, 31, 31));  // overshoots: cut at 16,384
  SaveIconTexture texture;
  ASSERT_TRUE(parses(icon, nullptr, &texture));
  EXPECT_EQ(texture[0], 0xFF0000FFu);
  EXPECT_EQ(texture[1], 0xFF00FF00u);
  EXPECT_EQ(texture[2], 0xFFFF0000u);
  EXPECT_EQ(texture[4], 0xFFFF0000u);
  EXPECT_EQ(texture[5], 0xFFFFFFFFu);
  EXPECT_EQ(texture.back(), 0xFFFFFFFFu);

  // Run data declared longer than the file is clipped to it; a repeat run
  // whose texel is missing ends the data.
  IconParts clipped = squareIcon();
  clipped.textureType = 0x8;
  appendRepeatRun(clipped.runs, 2, texel555(31, 0, 0));
  clipped.runs.push_back(5);
  clipped.runs.push_back(0);
  clipped.runBytes = 0x7FFFFFFF;
  ASSERT_TRUE(parses(clipped, nullptr, &texture));
  EXPECT_EQ(texture[1], 0xFF0000FFu);
  EXPECT_EQ(texture[2], kOpaqueBlack);

  // The byte count itself must lie inside the file.
  IconParts countless = squareIcon();
  countless.textureType = 0x8;
  std::vector<uint8_t> bytes = buildSaveIcon(countless);
  bytes.resize(bytes.size() - 4);
  SaveIconMesh mesh;
  EXPECT_FALSE(parseSaveIcon(bytes, mesh, texture));
}

TEST(SaveIcon, FrameSkipsAreTakenIn64Bits) {
  // 0x20000000 keys are 4 GiB of key data: in 32-bit arithmetic the skip
  // would wrap to 8 bytes and the red texels after it would be taken for
  // the texture. The frame really reaches past the file, so there is none.
  IconParts icon = squareIcon();
  icon.frameKeys = {0x20000000};
  icon.declaredOnly = true;
  icon.texels.assign(16, texel555(31, 0, 0));
  SaveIconTexture texture;
  ASSERT_TRUE(parses(icon, nullptr, &texture));
  EXPECT_EQ(texture[0], kOpaqueBlack);
  // A frame count far beyond the frames present ends at the file's end.
  IconParts many = squareIcon();
  many.frameKeys = {0};
  many.frameCount = 0xFFFFFFFF;
  ASSERT_TRUE(parses(many, nullptr, &texture));
}

TEST(SaveIconRender, FramingAndTransparency) {
  IconParts icon = squareIcon();
  icon.vertices = uprightRectangle(0.5f, 2.0f);
  // Tall model: it fills 94 % of the height with a margin at both ends...
  const Image large = render(icon, 64);
  ASSERT_EQ(large.width, 64);
  EXPECT_TRUE(rowTransparent(large, 0));
  EXPECT_TRUE(rowTransparent(large, 63));
  EXPECT_FALSE(rowTransparent(large, 32));
  EXPECT_EQ(large.at(32, 32).a, 255);
  EXPECT_EQ(large.at(0, 32).a, 0);
  // ...while small sizes frame its upper 60 %, so it runs out at the bottom.
  const Image small = render(icon, 32);
  EXPECT_TRUE(rowTransparent(small, 0));
  EXPECT_FALSE(rowTransparent(small, 31));
}

TEST(SaveIconRender, TextureCoordinatesWrap) {
  IconParts icon = squareIcon();
  icon.vertices = uprightRectangle(1.0f, 1.0f);
  for (IconVertex& v : icon.vertices) v.u = v.v = 4097;  // just above 1.0: column and row 0
  icon.texels.assign(kSaveIconTexels, texel555(0, 0, 31));
  icon.texels[0] = texel555(31, 0, 0);
  const Image image = render(icon, 16);
  const kiln::platform::Rgba8 centre = image.at(8, 8);
  EXPECT_EQ(centre.a, 255);
  EXPECT_GT(centre.r, 150);
  EXPECT_EQ(centre.b, 0);
  // Exactly 1.0 stays on the last column and row.
  for (IconVertex& v : icon.vertices) v.u = v.v = 4096;
  icon.texels[kSaveIconTexels - 1] = texel555(0, 31, 0);
  const kiln::platform::Rgba8 edge = render(icon, 16).at(8, 8);
  EXPECT_GT(edge.g, 150);
  EXPECT_EQ(edge.r, 0);
}

TEST(SaveIconRender, ShadeLightsTheTexture) {
  IconParts icon = squareIcon();
  icon.vertices = uprightRectangle(1.0f, 1.0f);
  icon.texels.assign(kSaveIconTexels, texel555(16, 16, 16));  // 131 each
  const kiln::platform::Rgba8 p = render(icon, 16).at(8, 8);
  EXPECT_EQ(p.r, p.g);
  EXPECT_EQ(p.g, p.b);
  EXPECT_GE(p.r, static_cast<int>(131 * 0.72f));
  EXPECT_LE(p.r, static_cast<int>(131 * 1.10f));
}

TEST(SaveIconRender, NothingIsDrawnForDegenerateModels) {
  IconParts line = squareIcon();
  line.vertices = {{0, 0, 0, 0, 0, 4096, 0, 0}, {0, 4096, 0, 0, 0, 4096, 0, 0}, {0, 8192, 0, 0, 0, 4096, 0, 0}};
  IconParts point = squareIcon();
  point.vertices.assign(6, IconVertex{100, 100, 100, 0, 0, 4096, 0, 0});
  for (const IconParts* icon : {&line, &point}) {
    const Image image = render(*icon, 24);
    ASSERT_EQ(image.width, 24);
    for (int y = 0; y < 24; ++y) EXPECT_TRUE(rowTransparent(image, y)) << y;
  }
}

TEST(SaveIconRender, ReductionWeightsByAlpha) {
  // One output pixel: half its block covered by two colours, half empty.
  std::vector<uint32_t> canvas(16, 0);
  for (int i = 0; i < 8; ++i) canvas[i] = i % 2 ? 0xFF0A1464u : 0xFF1E2864u;  // r 0x64, g 0x14/0x28, b 0x0A/0x1E
  const Image half = reduceSaveIconCanvas(canvas, 1);
  EXPECT_EQ(half.at(0, 0), (kiln::platform::Rgba8{0x64, 0x1E, 0x14, 127}));
  EXPECT_EQ(reduceSaveIconCanvas(std::vector<uint32_t>(16, 0), 1).at(0, 0), (kiln::platform::Rgba8{0, 0, 0, 0}));
  EXPECT_TRUE(reduceSaveIconCanvas(std::vector<uint32_t>(15, 0), 1).empty());
}

TEST(SaveIconRender, TheFixtureIconMakesSixImages) {
  std::vector<IcoImage> images;
  ASSERT_EQ(iconImagesFromSaveIcon(fixtureSaveIcon(), images), IconMaking::kMade);
  ASSERT_EQ(images.size(), 6u);
  const int sizes[] = {256, 64, 48, 32, 24, 16};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(images[i].size, sizes[i]);
    const uint64_t n = sizes[i];
    EXPECT_EQ(images[i].bytes.size(), 40 + 4 * n * n + n * ((n + 31) / 32) * 4);
  }
  EXPECT_EQ(iconImagesFromSaveIcon({1, 2, 3}, images), IconMaking::kNotASaveIcon);
}

// ---- the archive on the disc ----------------------------------------------------------

namespace {

struct MemoryDisc {
  std::vector<uint8_t> bytes;
  DiscByteReader reader() {
    return [this](uint64_t offset, void* dst, uint64_t count) {
      if (offset > bytes.size() || count > bytes.size() - offset) return false;
      std::copy_n(bytes.begin() + offset, count, static_cast<uint8_t*>(dst));
      return true;
    };
  }
  bool find(std::vector<uint8_t>& out, const char* name = "ICON01.ICO") {
    return readAfsFileByName(reader(), 0, bytes.size(), name, out);
  }
};

std::vector<AfsInputFile> archiveFiles() {
  return {{"A.BIN", {1, 2, 3}}, {"Icon01.Ico", {7, 8, 9, 10}}, {"ICON01.ICO", {0}}};
}

}  // namespace

TEST(IconArchive, FindsTheFirstMatchUpperCased) {
  MemoryDisc disc{buildAfsArchive(archiveFiles(), {})};
  std::vector<uint8_t> out;
  ASSERT_TRUE(disc.find(out));
  EXPECT_EQ(out, (std::vector<uint8_t>{7, 8, 9, 10}));
  EXPECT_FALSE(disc.find(out, "ICON02.ICO"));
}

TEST(IconArchive, DamagedTablesFailWithoutReadingPastThem) {
  std::vector<uint8_t> out;
  AfsWriterOptions wrap;
  wrap.count = 0xFFFFFFFF;  // count + 1 must not wrap to an empty table
  EXPECT_FALSE(MemoryDisc{buildAfsArchive(archiveFiles(), wrap)}.find(out));
  AfsWriterOptions zero;
  zero.count = 0;
  EXPECT_FALSE(MemoryDisc{buildAfsArchive(archiveFiles(), zero)}.find(out));
  AfsWriterOptions noNames;
  noNames.nameTableSize = 0;
  EXPECT_FALSE(MemoryDisc{buildAfsArchive(archiveFiles(), noNames)}.find(out));
  AfsWriterOptions hugeNames;
  hugeNames.nameTableSize = 0xFFFFFFF0;
  EXPECT_FALSE(MemoryDisc{buildAfsArchive(archiveFiles(), hugeNames)}.find(out));
  // A name table one byte short of the second record: only the first counts.
  AfsWriterOptions shortNames;
  shortNames.nameTableSize = 95;
  EXPECT_FALSE(MemoryDisc{buildAfsArchive(archiveFiles(), shortNames)}.find(out));
  MemoryDisc bad{buildAfsArchive(archiveFiles(), {})};
  bad.bytes[0] = 'X';
  EXPECT_FALSE(bad.find(out));
  // An entry pointing beyond the archive.
  MemoryDisc beyond{buildAfsArchive(archiveFiles(), {})};
  beyond.bytes[8 + 8 + 4] = 0xFF;
  beyond.bytes[8 + 8 + 5] = 0xFF;
  EXPECT_FALSE(beyond.find(out));
}
