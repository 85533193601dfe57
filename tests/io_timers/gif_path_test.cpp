// The GIF path: the memory's submission of PATH1-3 packets with PATH3 held
// while VIF1 masks it, and the GIF queue's holding, path order, flags and
// current-path marking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gif_queue.h"
#include "gs_gif_path.h"
#include "ps2_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packet whose bytes say which one it is; `flg` goes into its first tag.
Bytes packet(uint8_t id, uint32_t length = 32, uint8_t flg = 0) {
  Bytes b(length, id);
  // In a GIF tag the two FLG bits sit at bits 58-59, which are bits 2-3 of byte 7, so flg 2 stores
  // 0x08. The assignment also wipes the id from this byte, so tests identify a packet by byte 0.
  // The length must be at least 8.
  b[7] = uint8_t((flg & 3u) << 2);
  return b;
}

// Keeps its own copy of the submitted bytes, so a test may compare them after the source buffer
// has gone. The callback captures this object's address: the recorder must stay in place for as
// long as a queue can still call it.
struct Recorder {
  std::vector<Bytes> packets;
  std::vector<int> paths;  // the current GIF path while each was submitted
  GifQueue::SubmitCallback callback() {
    return [this](const uint8_t* d, uint32_t n) {
      packets.emplace_back(d, d + n);
      // Has to be read inside the callback, because the marking is back at -1 once the submission
      // is over.
      paths.push_back(currentGifPath());
    };
  }
  std::vector<uint8_t> ids() const {
    std::vector<uint8_t> out;
    for (const Bytes& p : packets) out.push_back(p[0]);
    return out;
  }
};

GifQueueSettings settings(bool inPlace, bool keepOrder) {
  GifQueueSettings s;
  s.inPlace = inPlace;
  s.keepOrder = keepOrder;
  return s;
}

// ---- The GIF queue ----

TEST(GifQueueTest, InPlaceSubmitsAtOnceUntilSomethingIsHeld) {
  GifQueue q(settings(true, false));
  Recorder r;
  q.setSubmitCallback(r.callback());

  const Bytes p1 = packet(1), p3 = packet(3), p2 = packet(2);
  q.queuePacket(1, p1.data(), 32, false);
  EXPECT_EQ(r.ids(), (std::vector<uint8_t>{1}));
  q.queuePacket(3, p3.data(), 32, false);
  // In-place mode does not cover PATH3: its packet waits for a flush even when nothing else is
  // held.
  EXPECT_EQ(q.heldPacketCount(), 1u);
  // Once a PATH3 packet waits, later packets wait too so that the flush can
  // order them.
  q.queuePacket(2, p2.data(), 32, false);
  EXPECT_EQ(r.ids(), (std::vector<uint8_t>{1}));
  q.flush();
  EXPECT_EQ(r.ids(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(q.heldPacketCount(), 0u);
}

// Each case queues its arrivals in the listed order and names the ids expected after one flush.
// The tens digit of an id repeats its path, so 31 and 32 are two PATH3 packets.
TEST(GifQueueTest, FlushPutsHeldPacketsIntoPathOrder) {
  struct Arrival {
    uint8_t id, path;
    bool directHL;
    uint8_t flg;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    bool keepOrder;
    std::vector<uint8_t> submitted;
  };
  // In these rows flg 2 makes a PATH3 packet an image upload. For 21 (DIRECTHL) followed by 31,
  // flg 2 gives {31, 21}, while flg 1 leaves {21, 31}. In the row with directHL set on PATH3,
  // treating 31 as DIRECTHL would let image 32 overtake it; the expected {11, 31, 32} shows that
  // the mark is ignored there.
  const Case cases[] = {
      {"paths 3, 2, 1", {{30, 3, false, 0}, {20, 2, false, 0}, {10, 1, false, 0}}, false, {10, 20, 30}},
      {"two PATH3 keep their order", {{31, 3, false, 0}, {32, 3, false, 2}, {33, 3, false, 0}}, false, {31, 32, 33}},
      {"image upload ahead of DIRECTHL", {{21, 2, true, 0}, {31, 3, false, 2}}, false, {31, 21}},
      {"REGLIST-led PATH3 behind DIRECTHL", {{21, 2, true, 0}, {31, 3, false, 1}}, false, {21, 31}},
      {"DIRECTHL after PATH1", {{21, 2, true, 0}, {11, 1, false, 0}}, false, {11, 21}},
      {"the DIRECTHL mark is PATH2's only", {{31, 3, true, 0}, {11, 1, true, 0}, {32, 3, false, 2}}, false, {11, 31, 32}},
      {"kept order", {{30, 3, false, 0}, {20, 2, false, 0}, {10, 1, false, 0}}, true, {30, 20, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifQueue q(settings(false, c.keepOrder));
    Recorder r;
    q.setSubmitCallback(r.callback());
    for (const Arrival& a : c.arrivals) {
      const Bytes b = packet(a.id, 32, a.flg);
      q.queuePacket(a.path, b.data(), 32, a.directHL);
    }
    // With in-place off even PATH1 waits, so the whole order seen below comes from the flush.
    EXPECT_TRUE(r.packets.empty());
    q.flush();
    EXPECT_EQ(r.ids(), c.submitted);
  }
}

TEST(GifQueueTest, PathOrderComparison) {
  auto held = [](uint8_t path, uint8_t hl, uint8_t image) {
    GifHeldPacket p;
    p.path = path;
    p.directHL = hl;
    p.path3Image = image;
    return p;
  };
  const GifHeldPacket p1 = held(1, 0, 0), p2 = held(2, 0, 0), hl = held(2, 1, 0);
  const GifHeldPacket p3 = held(3, 0, 0), img = held(3, 0, 1);
  EXPECT_TRUE(gifPathOrderBefore(p1, p2));
  EXPECT_FALSE(gifPathOrderBefore(p2, p1));
  // An image passes DIRECTHL, and DIRECTHL in turn passes plain PATH3, yet the two kinds of PATH3
  // packet rank equal below. Being equal is therefore not transitive, and a sort that relies on a
  // strict weak ordering cannot use this comparison for such mixes.
  EXPECT_TRUE(gifPathOrderBefore(img, hl));
  EXPECT_FALSE(gifPathOrderBefore(hl, img));
  EXPECT_TRUE(gifPathOrderBefore(hl, p3));
  EXPECT_FALSE(gifPathOrderBefore(p3, img));
  // False in both directions means neither goes first, which is what keeps PATH3 packets in
  // arrival order whether or not they carry images.
  EXPECT_FALSE(gifPathOrderBefore(img, p3));
  EXPECT_FALSE(gifPathOrderBefore(p2, hl));
}

TEST(GifQueueTest, MixesThatTheOrderCannotRankStillSubmitEveryPacketOnce) {
  // Plain PATH2, PATH3 images and DIRECTHL packets together have no single
  // order; whatever comes out must be every packet exactly once, with PATH1
  // first in arrival order.
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    GifQueue q(settings(false, false));
    Recorder r;
    q.setSubmitCallback(r.callback());
    // Gives 1 to 40 packets, so a round is never empty and every index fits the one-byte id. The
    // fixed seed makes a failing round repeatable.
    const int n = 1 + int(rng() % 40);
    std::vector<uint8_t> pathOne;
    for (int i = 0; i < n; ++i) {
      const uint8_t path = uint8_t(1 + rng() % 3);
      Bytes b = packet(uint8_t(i), 16, uint8_t(rng() % 4));
      // The DIRECTHL flag is random for all three paths, so PATH1 and PATH3 packets carry it too.
      // Sixteen bytes is the shortest length the queue accepts.
      q.queuePacket(path, b.data(), 16, rng() % 2);
      if (path == 1) pathOne.push_back(uint8_t(i));
    }
    q.flush();
    std::vector<uint8_t> ids = r.ids();
    // Must stop the test on a mismatch: the iterator range and the indexing below rely on there
    // being n ids.
    ASSERT_EQ(ids.size(), size_t(n));
    EXPECT_EQ(std::vector<uint8_t>(ids.begin(), ids.begin() + pathOne.size()), pathOne);
    std::sort(ids.begin(), ids.end());
    // After sorting, the ids must be exactly 0 to n-1, so a lost packet cannot be hidden by a
    // duplicate of another.
    for (int i = 0; i < n; ++i) ASSERT_EQ(ids[i], i);
  }
}

TEST(GifQueueTest, EachSubmissionIsMarkedWithItsPathAndSeenByTheDumpFirst) {
  GifQueue q(settings(true, false));
  Recorder r;
  std::vector<std::string> events;
  q.setSubmitCallback([&](const uint8_t* d, uint32_t n) {
    // Building a new callback for every packet is fine, since each one appends to the same
    // recorder.
    r.callback()(d, n);
    events.push_back("submit");
  });
  q.setDumpHook([&](int path, const uint8_t*, uint32_t n) {
    events.push_back("dump " + std::to_string(path) + " " + std::to_string(n) + " path " +
                     std::to_string(currentGifPath()));
  });
  const Bytes a = packet(1), b = packet(3, 48), c = packet(2);
  q.queuePacket(1, a.data(), 32, false);
  q.queuePacket(3, b.data(), 48, false);
  q.queuePacket(2, c.data(), 32, false);
  // PATH1 has already gone out in place. PATH3 was held and made PATH2 wait behind it, so this
  // flush submits 2 and then 3.
  q.flush();
  EXPECT_EQ(r.paths, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(events, (std::vector<std::string>{"dump 1 32 path 1", "submit", "dump 2 32 path 2", "submit",
                                               "dump 3 48 path 3", "submit"}));
  EXPECT_EQ(currentGifPath(), -1);
}

TEST(GifQueueTest, IgnoresShortNullAndUnconnectedPackets) {
  GifQueue q(settings(false, false));
  const Bytes p = packet(1);
  q.queuePacket(1, p.data(), 32, false);  // no callback yet
  // Without a callback a new packet is dropped, not kept for later. Removing the callback after a
  // packet has been queued is different, as the end of this test shows.
  EXPECT_EQ(q.heldPacketCount(), 0u);

  Recorder r;
  q.setSubmitCallback(r.callback());
  // One byte short of a 16-byte quadword, the smallest packet that is accepted.
  q.queuePacket(1, p.data(), 15, false);
  q.queuePacket(1, nullptr, 32, false);
  EXPECT_EQ(q.heldPacketCount(), 0u);

  q.queuePacket(1, p.data(), 16, false);
  q.setSubmitCallback(nullptr);
  q.flush();  // nothing to submit to: the packet stays
  EXPECT_EQ(q.heldPacketCount(), 1u);
  q.setSubmitCallback(r.callback());
  q.flush();
  EXPECT_EQ(r.packets.size(), 1u);
}

TEST(GifQueueTest, AThrowingCallbackStillLeavesTheQueueEmpty) {
  GifQueue q(settings(false, false));
  q.setSubmitCallback([](const uint8_t*, uint32_t) { throw std::runtime_error("GS gone"); });
  const Bytes p = packet(1);
  q.queuePacket(1, p.data(), 32, false);
  // A second packet is queued so that the test also covers one still waiting when the first
  // submission throws; neither may remain held.
  q.queuePacket(2, p.data(), 32, false);
  EXPECT_THROW(q.flush(), std::runtime_error);
  EXPECT_EQ(q.heldPacketCount(), 0u);
  EXPECT_EQ(currentGifPath(), -1);
}

TEST(GifQueueSettingsTest, SwitchesFromTheirValues) {
  struct Case {
    const char* inPlace;
    const char* keepOrder;
    bool wantInPlace, wantKeepOrder;
  };
  // In-place is on by default and a value starting with '0' turns it off, so "0ff" does too, while
  // an empty string leaves it on. Keep-order looks at presence alone: both "" and "0" turn it on.
  const Case cases[] = {
      {nullptr, nullptr, true, false}, {"0", nullptr, false, false}, {"0ff", "", false, true},
      {"1", "0", true, true},          {"", nullptr, true, false},
  };
  for (const Case& c : cases) {
    const GifQueueSettings s = GifQueueSettings::fromLookup([&](const char* name) -> const char* {
      return std::string(name) == "BMQAC_GIF_INPLACE" ? c.inPlace
             : std::string(name) == "KILN_GIF_KEEP_ORDER" ? c.keepOrder
                                                          : nullptr;
    });
    // Streaming a null char pointer is not allowed, hence the substitute text for an unset
    // variable.
    EXPECT_EQ(s.inPlace, c.wantInPlace) << (c.inPlace ? c.inPlace : "(unset)");
    EXPECT_EQ(s.keepOrder, c.wantKeepOrder) << (c.keepOrder ? c.keepOrder : "(unset)");
  }
}

// ---- The memory's GIF submission ----

class GifSubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem.initialize(0x2000000));
    queue.setSubmitCallback(r.callback());
    mem.gifQueue = &queue;
  }
  // Declared before mem, which holds a pointer to it. Members are destroyed in reverse order, so
  // the queue outlives that pointer.
  GifQueue queue{settings(true, false)};
  Recorder r;
  PS2Memory mem;
};

TEST_F(GifSubmissionTest, Path3IsHeldWhileMaskedAndReleasedInOrder) {
  const Bytes a = packet(31), b = packet(32, 64), c = packet(33);
  mem.path3Masked = true;
  mem.submitGifPacket(3, a.data(), 32, true, false);
  mem.submitGifPacket(3, b.data(), 64, true, false);
  EXPECT_EQ(mem.heldPath3Packets.size(), 2u);
  EXPECT_TRUE(r.packets.empty());
  // Masked packets wait in the memory's own hold list and do not reach the queue, so a queue flush
  // could not let them out.
  EXPECT_EQ(queue.heldPacketCount(), 0u);

  mem.releaseHeldPath3(true);  // still masked: nothing moves
  EXPECT_EQ(mem.heldPath3Packets.size(), 2u);

  // Other paths are not held back by the mask.
  const Bytes p1 = packet(11);
  mem.submitGifPacket(1, p1.data(), 32, true, false);
  EXPECT_EQ(r.ids(), (std::vector<uint8_t>{11}));

  // Unmasked, the next PATH3 packet sends the held ones ahead of itself.
  mem.path3Masked = false;
  mem.submitGifPacket(3, c.data(), 32, true, false);
  EXPECT_EQ(r.ids(), (std::vector<uint8_t>{11, 31, 32, 33}));
  // Index 2 is packet 32, after 11 and 31. Its 64 bytes show that a held packet keeps its own
  // length.
  EXPECT_EQ(r.packets[2].size(), 64u);
  EXPECT_TRUE(mem.heldPath3Packets.empty());
}

TEST_F(GifSubmissionTest, ReleaseFlushesOnlyWhenItReleasedSomething) {
  const Bytes p3 = packet(30), held = packet(31);
  mem.submitGifPacket(3, p3.data(), 32, false, false);  // waits in the queue
  ASSERT_EQ(queue.heldPacketCount(), 1u);

  mem.releaseHeldPath3(true);  // empty hold list: no flush either
  EXPECT_EQ(queue.heldPacketCount(), 1u);

  mem.path3Masked = true;
  mem.submitGifPacket(3, held.data(), 32, false, false);
  mem.path3Masked = false;
  // Moves the held packet into the queue without a flush, where it joins packet 30 and makes two.
  mem.releaseHeldPath3(false);
  EXPECT_EQ(queue.heldPacketCount(), 2u);
  mem.path3Masked = true;
  mem.submitGifPacket(3, held.data(), 32, false, false);
  mem.path3Masked = false;
  mem.releaseHeldPath3(true);
  EXPECT_EQ(r.ids(), (std::vector<uint8_t>{30, 31, 31}));
}

TEST_F(GifSubmissionTest, FlushAfterDecidesWhenQueuedPacketsLeave) {
  const Bytes p3 = packet(30), hl = packet(21), p2 = packet(22);
  mem.submitGifPacket(3, p3.data(), 32, false, false);
  mem.submitGifPacket(2, hl.data(), 32, false, true);
  EXPECT_TRUE(r.packets.empty());
  // The flush requested here covers everything queued so far, including the two packets submitted
  // without one. Packet 30 is no image upload, so the DIRECTHL packet 21 still goes ahead of it.
  mem.submitGifPacket(2, p2.data(), 32, true, false);
  // Both PATH2 packets go ahead of the PATH3 one and keep their own order.
  EXPECT_EQ(r.ids(), (std::vector<uint8_t>{21, 22, 30}));
}

TEST_F(GifSubmissionTest, ShortAndNullPacketsAreDropped) {
  const Bytes p = packet(1, 15);
  mem.submitGifPacket(1, p.data(), 15, true, false);
  mem.submitGifPacket(1, nullptr, 32, true, false);
  mem.path3Masked = true;
  // The length check has to apply on the masked route too, or the short packet would end up in the
  // hold list.
  mem.submitGifPacket(3, p.data(), 15, true, false);
  mem.sendPath3Packet(p.data(), 15);
  EXPECT_TRUE(r.packets.empty());
  EXPECT_TRUE(mem.heldPath3Packets.empty());
}

TEST_F(GifSubmissionTest, SendPath3PacketGoesOutAtOnceOrIsHeld) {
  const Bytes a = packet(31), b = packet(32);
  // Takes no flush argument: PATH3 would otherwise wait in the queue, so the packet's immediate
  // arrival shows that this call flushes by itself.
  mem.sendPath3Packet(a.data(), 32);
  EXPECT_EQ(r.ids(), (std::vector<uint8_t>{31}));
  mem.path3Masked = true;
  mem.sendPath3Packet(b.data(), 32);
  EXPECT_EQ(r.ids(), (std::vector<uint8_t>{31}));
  EXPECT_EQ(mem.heldPath3Packets.size(), 1u);
}

TEST(GifSinkTest, WithoutAQueueEveryPathGoesToTheSink) {
  PS2Memory mem;
  ASSERT_TRUE(mem.initialize(0x2000000));
  std::vector<uint8_t> seen;
  mem.gifSink = [&](const uint8_t* d, uint32_t n) {
    EXPECT_EQ(n, 32u);
    seen.push_back(d[0]);
  };
  const Bytes p1 = packet(11), p2 = packet(21), p3 = packet(31), host = packet(41), host2 = packet(42);
  mem.submitGifPacket(1, p1.data(), 32, true, false);
  mem.submitGifPacket(2, p2.data(), 32, true, true);
  mem.path3Masked = true;
  mem.submitGifPacket(3, p3.data(), 32, true, false);  // held even here
  mem.sendPath3Packet(host.data(), 32);                 // host packets skip the mask
  EXPECT_EQ(seen, (std::vector<uint8_t>{11, 21, 41}));
  mem.path3Masked = false;
  mem.sendPath3Packet(host2.data(), 32);  // the direct route does not release
  // Packet 31 was submitted before 41 and 42 but reaches the sink last, because it stays in the
  // hold list until this call.
  mem.releaseHeldPath3(true);
  EXPECT_EQ(seen, (std::vector<uint8_t>{11, 21, 41, 42, 31}));

  // With neither route the packets have nowhere to go and nothing breaks.
  mem.gifSink = nullptr;
  mem.submitGifPacket(1, p1.data(), 32, true, false);
  mem.sendPath3Packet(host.data(), 32);
  mem.path3Masked = true;
  mem.submitGifPacket(3, p3.data(), 32, true, false);
  mem.path3Masked = false;
  // The release empties the hold list even with no route left, so the packet is discarded and does
  // not turn up later.
  mem.releaseHeldPath3(true);
  EXPECT_TRUE(mem.heldPath3Packets.empty());
}

}  // namespace
