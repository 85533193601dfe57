// GIF packets into the front end, checked against the backend's call log:
// every primitive type and how the vertex queue carries vertices from one
// primitive to the next, PACKED, REGLIST and IMAGE data, and the NLOOP, NREG
// and EOP edges of the tag walk.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gs_frontend_fixture.h"

using namespace gs_test;

namespace {

// PRIM by A+D, then the vertices as PACKED XYZ2 in one tag each.
GifPacket primitiveWith(uint8_t type, std::initializer_list<std::pair<uint32_t, uint32_t>> points) {
  // Backs the plain primitive cases and also starts the PRIM-write case below. The packet holds no
  // PRE, so the type comes from the A+D write alone.
  GifPacket p;
  p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(type));
  // NLOOP is the number of points and there is one descriptor, so the tag covers exactly the
  // qwords appended next: seven points give NLOOP 7.
  p.tag(uint32_t(points.size()), kGifPacked, {kGifPackedXYZ2});
  for (const auto& [x, y] : points) p.xyz2(x, y);
  return p;
}

// One row of the table. The name only labels a failure; the calls are compared whole and in order,
// so a missing, extra or swapped backend call fails the row.
struct PacketCase {
  const char* name;
  GifPacket packet;
  std::vector<std::string> calls;
};

std::vector<PacketCase> packetCases() {
  std::vector<PacketCase> cases;
  cases.push_back({"a point takes one vertex", primitiveWith(kGsPoint, {{5, 6}, {7, 8}}),
                   {"draw 0 (5,6)", "draw 0 (7,8)"}});
  // The third vertex (3,3) stays alone in the queue. If a line kept its last vertex as a strip
  // does, there would be a second draw from (9,9) to (3,3).
  cases.push_back({"a line takes two and starts afresh", primitiveWith(kGsLine, {{1, 1}, {9, 9}, {3, 3}}),
                   {"draw 1 (1,1) (9,9)"}});
  cases.push_back({"a line strip shares its last vertex", primitiveWith(kGsLineStrip, {{1, 1}, {2, 2}, {3, 3}}),
                   {"draw 2 (1,1) (2,2)", "draw 2 (2,2) (3,3)"}});
  // Seven vertices make two triangles, and (5,5) is left waiting without a draw.
  cases.push_back({"triangles take three each",
                   primitiveWith(kGsTriangle, {{0, 0}, {8, 0}, {0, 8}, {1, 1}, {9, 1}, {1, 9}, {5, 5}}),
                   {"draw 3 (0,0) (8,0) (0,8)", "draw 3 (1,1) (9,1) (1,9)"}});
  cases.push_back({"a strip's fourth vertex makes a triangle of vertices 2, 3 and 4",
                   primitiveWith(kGsTriangleStrip, {{0, 0}, {8, 0}, {0, 8}, {8, 8}}),
                   {"draw 4 (0,0) (8,0) (0,8)", "draw 4 (8,0) (0,8) (8,8)"}});
  // The fourth vertex (0,8) joins the first, (0,0), and the one just before it, (8,8); a strip
  // would have used (8,0) and (8,8).
  cases.push_back({"a fan keeps its first vertex", primitiveWith(kGsTriangleFan, {{0, 0}, {8, 0}, {8, 8}, {0, 8}}),
                   {"draw 5 (0,0) (8,0) (8,8)", "draw 5 (0,0) (8,8) (0,8)"}});
  cases.push_back({"a sprite takes two corners", primitiveWith(kGsSprite, {{10, 10}, {20, 30}}),
                   {"draw 6 (10,10) (20,30)"}});
  // Seven vertices are more than enough to complete any of the types 0 to 6, so the empty list
  // shows that the type itself, not a short queue, prevents the draw.
  cases.push_back({"type 7 draws nothing", primitiveWith(7, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}),
                   {}});
  {
    // ADC 1: queued, not drawn; the strip still moves on past it.
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsTriangleStrip));
    // The third vertex carries ADC, so (0,0) (8,0) (0,8) is complete but not drawn. The fourth
    // then draws with vertices 2 and 3, which shows that the ADC vertex was queued.
    p.tag(4, kGifPacked, {kGifPackedXYZ2}).xyz2(0, 0).xyz2(8, 0).xyz2(0, 8, 0, true).xyz2(8, 8);
    cases.push_back({"an XYZ2 with ADC set completes a primitive without drawing it", p,
                     {"draw 4 (8,0) (0,8) (8,8)"}});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsTriangle));
    // NLOOP 3 times three descriptors reads nine vertices, and the last of each three arrives as
    // an XYZ3.
    p.tag(3, kGifPacked, {kGifPackedXYZ2, kGifPackedXYZ2, kGifPackedXYZ3});
    p.xyz2(0, 0).xyz2(8, 0).xyz2(0, 8);  // the XYZ3 completes the first triangle: no draw
    p.xyz2(1, 1).xyz2(9, 1).xyz2(1, 9);
    p.xyz2(2, 2).xyz2(9, 2).xyz2(2, 9);
    // These three draw as a triangle of their own only if the undrawn ones before them left the
    // queue empty; a leftover vertex would shift the grouping.
    p.tag(3, kGifPacked, {kGifPackedXYZ2}).xyz2(3, 3).xyz2(9, 3).xyz2(3, 9);
    cases.push_back({"an XYZ3 completes a primitive without drawing it", p, {"draw 3 (3,3) (9,3) (3,9)"}});
  }
  {
    GifPacket p = primitiveWith(kGsTriangle, {{0, 0}, {8, 0}});
    // The type written is the one already set, so the queue is emptied by the write and not by a
    // change of type. With (0,0) and (8,0) still queued, (1,1) would complete a wrong triangle.
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsTriangle));
    p.tag(3, kGifPacked, {kGifPackedXYZ2}).xyz2(1, 1).xyz2(9, 1).xyz2(1, 9);
    cases.push_back({"a PRIM write empties the queue", p, {"draw 3 (1,1) (9,1) (1,9)"}});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsPoint));
    // Two loops of two descriptors take four qwords: A+D, XYZ2, A+D, XYZ2. Points make the order
    // of the writes visible, as one vertex is one draw.
    p.tag(2, kGifPacked, {kGifPackedAD, kGifPackedXYZ2}).ad(kGsXYZ2, xyz(1, 2)).xyz2(3, 4).ad(kGsXYZF2, xyz(5, 6)).xyz2(7, 8);
    cases.push_back({"A+D vertices and PACKED ones alternate in one loop", p,
                     {"draw 0 (1,2)", "draw 0 (3,4)", "draw 0 (5,6)", "draw 0 (7,8)"}});
  }
  {
    GifPacket p;
    // No A+D write sets the type here; it comes only from the PRIM value in the tag. The second
    // tag has no PRE, so it leaves the waiting corner (0,0) in the queue.
    p.tag(1, kGifPacked, {kGifPackedXYZ2}, false, prim(kGsSprite)).xyz2(0, 0);
    p.tag(1, kGifPacked, {kGifPackedXYZ2}).xyz2(4, 4);
    cases.push_back({"PRE writes the tag's PRIM before its data; the queue lives across tags", p,
                     {"draw 6 (0,0) (4,4)"}});
  }
  {
    // Three 8-byte words, then 8 bytes of padding that must not be read as a vertex.
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsPoint));
    // Three words are 24 bytes, so the data runs on to 32. Reading the padding as data would draw
    // (99,99).
    p.tag(3, kGifReglist, {kGsXYZ2}).dword(xyz(1, 1)).dword(xyz(2, 2)).dword(xyz(3, 3)).dword(xyz(99, 99));
    // Two words fill one qword exactly. Skipping here as well would swallow the PACKED tag that
    // follows, and (6,6) would be lost.
    p.tag(2, kGifReglist, {kGsXYZ2}).dword(xyz(4, 4)).dword(xyz(5, 5));
    p.tag(1, kGifPacked, {kGifPackedXYZ2}).xyz2(6, 6);
    cases.push_back({"REGLIST with an odd word count skips to the next qword; an even one skips nothing", p,
                     {"draw 0 (1,1)", "draw 0 (2,2)", "draw 0 (3,3)", "draw 0 (4,4)", "draw 0 (5,5)",
                      "draw 0 (6,6)"}});
  }
  {
    // In REGLIST, descriptors 0xE and 0xF name registers that write nothing.
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsPoint));
    // The first two words hold valid points, so a descriptor wrongly treated as a vertex write
    // would show up as (1,1) or (2,2).
    p.tag(1, kGifReglist, {kGifPackedAD, kGifPackedNOP, kGsXYZ2}).dword(xyz(1, 1)).dword(xyz(2, 2)).dword(xyz(3, 3));
    // Pads the three words to a whole qword, so that the next tag starts where the walk looks for
    // it.
    p.dword(0);
    p.tag(1, kGifPacked, {kGifPackedXYZ2}).xyz2(4, 4);
    cases.push_back({"REGLIST descriptors 0xE and 0xF write nothing", p, {"draw 0 (3,3)", "draw 0 (4,4)"}});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsPoint));
    p.tag(1, kGifPacked, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5});  // NREG 0
    // One qword for each of the sixteen descriptors. Were NREG 0 taken as no descriptors, these
    // would be read as tags instead of vertices.
    for (uint32_t i = 0; i < 16; ++i) p.xyz2(i, 0);
    std::vector<std::string> calls;
    for (int i = 0; i < 16; ++i) calls.push_back("draw 0 (" + std::to_string(i) + ",0)");
    cases.push_back({"NREG 0 means sixteen descriptors", p, calls});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsPoint));
    p.tag(0, kGifPacked, {kGifPackedXYZ2});
    // Unlike the empty PACKED and REGLIST tags around it, an IMAGE tag with NLOOP 0 still makes a
    // backend call, with a size of 0.
    p.tag(0, kGifImage, {});
    p.tag(0, kGifReglist, {kGsXYZ2});
    p.tag(1, kGifPacked, {kGifPackedXYZ2}).xyz2(2, 3);
    cases.push_back({"NLOOP 0 writes nothing (IMAGE hands over 0 bytes) and the next qword is a tag", p,
                     {"data 0", "draw 0 (2,3)"}});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsPoint));
    p.tag(1, kGifPacked, {kGifPackedXYZ2}, true).xyz2(1, 1);
    p.tag(1, kGifPacked, {kGifPackedXYZ2}, true).xyz2(2, 2);
    cases.push_back({"EOP does not end the packet", p, {"draw 0 (1,1)", "draw 0 (2,2)"}});
  }
  {
    GifPacket p;
    p.tag(2, kGifImage, {}).qword(1, 2).qword(3, 4);
    p.tag(1, 3, {}).qword(5, 6);  // FLG 3 is IMAGE too
    // NLOOP counts qwords, so 4 asks for 64 bytes; the packet has 16 left and the call gets 16.
    p.tag(4, kGifImage, {}).qword(7, 8);
    cases.push_back({"IMAGE hands over its data, a short tag what the packet holds", p,
                     {"data 32", "data 16", "data 16"}});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsPoint));
    // The second loop finds only 8 bytes, half a PACKED qword, and writes nothing. Reading it
    // anyway would add a vertex.
    p.tag(3, kGifPacked, {kGifPackedXYZ2}).xyz2(1, 1).dword(0);
    cases.push_back({"a packet that ends inside a PACKED loop keeps what it wrote", p, {"draw 0 (1,1)"}});
  }
  {
    GifPacket p;
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsPoint));
    // NLOOP 3 asks for three words and the packet holds two. REGLIST words are 8 bytes, so both
    // are complete and both draw.
    p.tag(3, kGifReglist, {kGsXYZ2}).dword(xyz(1, 1)).dword(xyz(2, 2));
    cases.push_back({"a packet that ends inside a REGLIST loop keeps what it wrote", p,
                     {"draw 0 (1,1)", "draw 0 (2,2)"}});
  }
  return cases;
}

}  // namespace

TEST(GsFrontEndPackets, EachPacketLeavesTheBackendCallsOfItsTags) {
  for (PacketCase& c : packetCases()) {
    SCOPED_TRACE(c.name);
    // A new front end for each row, so that no PRIM, queued vertex or logged call carries over to
    // the next.
    FrontEnd f;
    f.send(c.packet);
    EXPECT_EQ(f.log->lines(), c.calls);
  }
}

TEST(GsFrontEndPackets, ShortOrNullPacketsAreIgnored) {
  FrontEnd f;
  GifPacket p;
  p.tag(1, kGifImage, {}).qword(0, 0);
  // One byte less than a tag, so nothing is parsed although the buffer behind the pointer holds 32
  // bytes: the size argument sets the limit.
  f.gs.processGifPacket(p.data(), 15);
  f.gs.processGifPacket(nullptr, 64);
  EXPECT_TRUE(f.log->lines().empty());
  // Sixteen bytes hold the tag and none of its data, so the IMAGE tag is walked and hands over 0
  // bytes.
  f.gs.processGifPacket(p.data(), 16);
  EXPECT_EQ(f.log->lines(), std::vector<std::string>{"data 0"});
}

TEST(GsFrontEndPackets, TheVertexCarriesTheColourAndCoordinatesCurrentAtItsWrite) {
  FrontEnd f;
  GifPacket p;
  p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsPRIM, prim(kGsTriangle, kIIP));
  // XYZF2 comes last in the loop because the vertex takes the colour, ST and UV current when it is
  // written. Three loops of four descriptors read twelve qwords.
  p.tag(3, kGifPacked, {kGifPackedRGBAQ, kGifPackedST, kGifPackedUV, kGifPackedXYZF2});
  const float s0 = 0.25f, t0 = 0.75f, q0 = 2.0f;
  uint32_t sBits, tBits, qBits;
  // PACKED ST carries raw float bits, so the values are copied bit for bit and not converted to
  // integers.
  std::memcpy(&sBits, &s0, 4);
  std::memcpy(&tBits, &t0, 4);
  std::memcpy(&qBits, &q0, 4);
  for (uint32_t i = 0; i < 3; ++i) {
    p.rgba(uint8_t(10 + i), uint8_t(20 + i), uint8_t(30 + i), uint8_t(40 + i));
    p.qword(sBits | (uint64_t(tBits) << 32), qBits);
    // For i = 0 the V half is 0xC0C8; dropping bits 14 and 15 leaves 0xC8, which is 200.
    p.qword((100 + i) | (uint64_t(0xC000 | (200 + i)) << 32), 0);  // V's bits past 14 dropped
    // XYZF2: X 12.4 with a fraction, Z in hi bits 4-27, F in hi bits 36-43.
    p.qword(uint64_t(16 * i + 8) | (uint64_t(32) << 32), (uint64_t(0xABCDEF) << 4) | (uint64_t(0x5A + i) << 36));
  }
  f.send(p);
  const std::vector<BackendCall> d = f.draws();
  ASSERT_EQ(d.size(), 1u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const GsVertex& v = d[0].primitive.vertices[i];
    // The position has four fraction bits: for i = 1, X is 24 and 24 / 16 is 1.5, and Y is 32 / 16
    // = 2.
    EXPECT_FLOAT_EQ(v.x, float(i) + 0.5f);
    EXPECT_FLOAT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, double(0xABCDEF));
    EXPECT_EQ(v.fog, 0x5A + i);
    EXPECT_EQ(v.r, 10 + i);
    EXPECT_EQ(v.g, 20 + i);
    EXPECT_EQ(v.b, 30 + i);
    EXPECT_EQ(v.a, 40 + i);
    EXPECT_EQ(v.s, s0);
    EXPECT_EQ(v.t, t0);
    EXPECT_EQ(v.q, q0);
    EXPECT_EQ(v.u, 100 + i);
    EXPECT_EQ(v.v, 200 + i);
  }
}

// Q is 1.0 at every tag, and a Q of 0 written by RGBAQ or PACKED ST becomes 1.0.
TEST(GsFrontEndPackets, QStartsAtOneInEveryTagAndAZeroQBecomesOne) {
  struct Case {
    const char* name;
    GifPacket packet;  // ends with one vertex
    float q;
  };
  std::vector<Case> cases;
  {
    GifPacket p;
    // The Q of 3.0 belongs to the first tag; the next tag sets Q back to 1.0 before its vertex
    // reads it.
    p.tag(1, kGifPacked, {kGifPackedAD}).ad(kGsRGBAQ, rgbaq(1, 2, 3, 4, 3.0f));
    p.tag(1, kGifPacked, {kGifPackedXYZ2}).xyz2(1, 1);
    cases.push_back({"an RGBAQ in the tag before", p, 1.0f});
  }
  {
    GifPacket p;
    p.tag(2, kGifPacked, {kGifPackedAD}).ad(kGsRGBAQ, rgbaq(1, 2, 3, 4, 3.0f)).ad(kGsXYZ2, xyz(1, 1));
    cases.push_back({"an RGBAQ in the same tag", p, 3.0f});
  }
  {
    GifPacket p;
    p.tag(2, kGifPacked, {kGifPackedAD}).ad(kGsRGBAQ, rgbaq(1, 2, 3, 4, 0.0f)).ad(kGsXYZ2, xyz(1, 1));
    cases.push_back({"an RGBAQ with Q 0", p, 1.0f});
  }
  {
    GifPacket p;
    p.tag(2, kGifPacked, {kGifPackedST, kGifPackedXYZ2}).qword(0, 0).xyz2(1, 1);
    cases.push_back({"a PACKED ST with Q 0", p, 1.0f});
  }
  {
    GifPacket p;
    // 0x3F000000 is the bit pattern of 0.5f, placed in the low half of the high word, where PACKED
    // ST keeps Q.
    p.tag(2, kGifPacked, {kGifPackedST, kGifPackedXYZ2}).qword(0, 0x3F000000).xyz2(1, 1);
    cases.push_back({"a PACKED ST with Q 0.5", p, 0.5f});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrontEnd f;
    // The case packets hold no PRIM, so the type is set beforehand; as a point, the single vertex
    // of each packet is enough for a draw.
    f.write({{kGsPRIM, prim(kGsPoint)}});
    f.send(c.packet);
    const std::vector<BackendCall> d = f.draws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].primitive.vertices[0].q, c.q);
  }
}
