/*
 * Drives the dbcman, libsd and mcserv services with hand-built RPC requests against a fake host
 * that holds EE memory, logs, sound calls and memory card requests. A test places a request block
 * in EE memory, calls handleRpc() and then checks the reply, the words left in the receive buffer
 * and what reached the host. Buffers are filled with a marker beforehand, so a word the service
 * did not write can be told from an answer. Logs and recorded calls pile up in the host across a
 * service reset, while the service's own counters start over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_iop_host.h"
#include "kiln/iop/detail/native_services.h"

namespace kiln::iop::detail {
namespace {

using kiln::iop::testing::FakeIopHost;

// Four EE addresses 64 KiB apart, so that the request, the reply, the parameter area and the data
// buffer cannot overlap.
constexpr uint32_t kSend = 0x00200000;
constexpr uint32_t kRecv = 0x00210000;
constexpr uint32_t kArea = 0x00220000;
constexpr uint32_t kBuffer = 0x00230000;

// Compares with a default-built reply byte for byte, so fields added later are covered too. The
// services give this reply to a SID that is not theirs.
bool isZeroReply(const IopRpcReply& reply) {
    IopRpcReply zero;
    return std::memcmp(&reply, &zero, sizeof reply) == 0;
}

IopRpcRequest request(uint32_t sid, uint32_t rpc, uint32_t sendSize, uint32_t recvSize) {
    IopRpcRequest r;
    r.sid = sid;
    r.rpcNumber = rpc;
    r.sendAddress = kSend;
    r.sendSize = sendSize;
    r.recvAddress = kRecv;
    r.recvSize = recvSize;
    return r;
}

// ---- dbcman ----

class DbcmanTest : public ::testing::Test {
protected:
    // Asks for the metrics anew on each call, so values can be compared before and after a
    // request. A missing key fails the test instead of passing as 0.
    uint64_t metric(const char* key) {
        std::vector<IopServiceMetric> metrics;
        service->describe(metrics);
        for (const auto& m : metrics) {
            if (m.key == key) return m.value;
        }
        ADD_FAILURE() << "no metric " << key;
        return 0;
    }

    // The host is declared before the service so that it is built first and destroyed last; the
    // service is made with a reference to it.
    FakeIopHost host;
    std::unique_ptr<IopService> service = makeDbcmanService(host);
};

// The version is repeated in as many whole words as the buffer holds, at most four: 20 bytes still
// get 4 words, and 2 bytes get none and count as a failed reply.
TEST_F(DbcmanTest, AnswersTheVersionCheckWithAsManyWordsAsFit) {
    struct Case {
        uint32_t recvSize;
        uint32_t wordsWritten;
    };
    for (Case c : {Case{4, 1}, Case{20, 4}, Case{2, 0}, Case{16, 4}}) {
        SCOPED_TRACE(c.recvSize);
        // Five words are marked, one more than the service may write, so an overrun shows.
        for (uint32_t i = 0; i < 5; ++i) host.setEeWord(kRecv + 4 * i, 0xEEEEEEEE);
        uint64_t failedBefore = metric("failed_version_replies");
        IopRpcReply reply = service->handleRpc(request(kDbcmanSid, kDbcmanCheckVersion, 0, c.recvSize));
        EXPECT_EQ(reply.handled, 1);
        EXPECT_EQ(reply.replyAddress, kRecv);
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(host.eeWord(kRecv + 4 * i), i < c.wordsWritten ? 0x310u : 0xEEEEEEEEu) << i;
        }
        EXPECT_EQ(metric("failed_version_replies") - failedBefore, c.wordsWritten == 0 ? 1u : 0u);
    }
    EXPECT_EQ(metric("version_queries"), 4u);
    EXPECT_EQ(host.countLogLines("[DBCMAN:HLE] check-version reply=0x310"), 1u) << "only the first query logs";

    IopRpcRequest unwritable = request(kDbcmanSid, kDbcmanCheckVersion, 0, 8);
    // An address the fake host refuses to write. The total of 2 below is this call plus the 2-byte
    // case above.
    unwritable.recvAddress = 0x40000000;
    service->handleRpc(unwritable);
    EXPECT_EQ(metric("failed_version_replies"), 2u) << "a refused write counts as failed";
}

// Without a receive address the call is handled but neither counted nor logged. A foreign SID gets
// the zero reply instead.
TEST_F(DbcmanTest, IgnoresCallsWithoutAReceiveBufferAndOtherSids) {
    IopRpcRequest noBuffer = request(kDbcmanSid, kDbcmanCheckVersion, 0, 16);
    noBuffer.recvAddress = 0;
    IopRpcReply reply = service->handleRpc(noBuffer);
    EXPECT_EQ(reply.handled, 1);
    EXPECT_EQ(metric("version_queries"), 0u);
    EXPECT_TRUE(host.logLines().empty());
    EXPECT_TRUE(isZeroReply(service->handleRpc(request(kLibSdSid, kDbcmanCheckVersion, 0, 16))));
}

// All 40 calls are handled, but logging stops at 32. Reset clears the service's counter, not the
// host's log, so the next unknown call brings the log to 33 lines.
TEST_F(DbcmanTest, LogsTheFirst32UnknownCallsAndResetStartsOver) {
    for (int i = 0; i < 40; ++i) {
        IopRpcReply reply = service->handleRpc(request(kDbcmanSid, 0x80001301, 0x40, 0x10));
        EXPECT_EQ(reply.handled, 1);
    }
    auto lines = host.logLines();
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0].level, kIopLogInfo);
    EXPECT_EQ(lines[0].text,
              "[DBCMAN:stub] sid=0x80001300 rpc=0x80001301 send=0x200000 sendSize=0x40 recv=0x210000 recvSize=0x10");
    EXPECT_EQ(metric("unknown_rpc_logs"), 32u);

    std::vector<IopServiceMetric> metrics;
    service->describe(metrics);
    ASSERT_EQ(metrics.size(), 4u);
    EXPECT_EQ(metrics[0].key, "reported_version");
    // 784 is 0x310, the same version that the check-version call answers.
    EXPECT_EQ(metrics[0].value, 784u);
    EXPECT_TRUE(metrics[0].hexadecimal);

    service->reset();
    EXPECT_EQ(metric("unknown_rpc_logs"), 0u);
    service->handleRpc(request(kDbcmanSid, 0x80001301, 0x40, 0x10));
    EXPECT_EQ(host.logLines().size(), 33u);
}

// ---- libsd ----

TEST(LibSdService, HandsSoundCallsToTheHost) {
    FakeIopHost host;
    auto service = makeLibSdService(host);
    // The responder writes to the receive address it is given, which shows that the host fills the
    // guest's buffer itself and the service only points the reply at it.
    host.setSoundResponder([&](const FakeIopHost::SoundCall& call) { host.setEeWord(call.receive.address, 0x5D); });
    IopRpcReply reply = service->handleRpc(request(kLibSdSid, 0x8010, 0x40, 0x20));
    EXPECT_EQ(reply.handled, 1);
    EXPECT_EQ(reply.replyAddress, kRecv);
    EXPECT_EQ(reply.servedByIop, 0u);
    ASSERT_EQ(host.soundCalls().size(), 1u);
    auto call = host.soundCalls()[0];
    EXPECT_EQ(call.sid, kLibSdSid);
    EXPECT_EQ(call.rpcNumber, 0x8010u);
    EXPECT_EQ(call.send.address, kSend);
    EXPECT_EQ(call.send.size, 0x40u);
    EXPECT_EQ(call.receive.address, kRecv);
    EXPECT_EQ(call.receive.size, 0x20u);
    EXPECT_EQ(host.eeWord(kRecv), 0x5Du);

    // A foreign SID must not reach the host, so the count of sound calls stays at 1.
    EXPECT_TRUE(isZeroReply(service->handleRpc(request(kDbcmanSid, 0x8010, 0x40, 0x20))));
    EXPECT_EQ(host.soundCalls().size(), 1u);
}

// ---- mcserv ----

struct SmallFields {
    // The eight words that open a 48-byte request block; the 16 bytes after them hold the head
    // bytes of a write. The defaults differ from one another where it matters, so a mixed-up field
    // shows in the arguments.
    uint32_t fd = 3;
    uint32_t port = 1;
    uint32_t slot = 0;
    int32_t size = 0x800;
    uint32_t offset = 0x40;
    // One word with two uses: seek takes it as the origin, write as the number of head bytes.
    uint32_t originOrHead = 2;
    uint32_t buffer = kBuffer;
    // 0 means no parameter area, so nothing is cleared and get-info receives zero addresses.
    uint32_t area = 0;
};

class McservTest : public ::testing::Test {
protected:
    McservTest() {
        // The host's callback looks up respond at each request, so a test changes the cards'
        // answers by assigning the member, without registering again.
        host.setMemoryCardResponder([this](const IopMemoryCardRequest& r) { return respond(r); });
    }

    void writeSmall(const SmallFields& f) {
        uint32_t words[8] = {f.fd, f.port, f.slot, static_cast<uint32_t>(f.size), f.offset, f.originOrHead,
                             f.buffer, f.area};
        // Writes the 32 bytes of fields only; the head bytes at kSend + 32 keep whatever memory
        // held.
        ASSERT_TRUE(host.writeEeMemory(kSend, words, sizeof words));
    }

    // Builds a 1044-byte block: five words, then 1024 bytes for the path, which must fit there
    // with its NUL. The fourth word is 0xBAD because no expected operation uses it, so reading it
    // by mistake would show.
    void writeLarge(uint32_t port, uint32_t slot, uint32_t flags, const char* path) {
        std::vector<uint8_t> block(1044, 0);
        uint32_t words[5] = {port, slot, flags, 0xBAD, kBuffer};
        std::memcpy(block.data(), words, sizeof words);
        std::memcpy(block.data() + 20, path, std::strlen(path) + 1);
        ASSERT_TRUE(host.writeEeMemory(kSend, block.data(), block.size()));
    }

    // The result word the call delivered to the receive buffer.
    int32_t call(uint32_t function, uint32_t sendSize, uint32_t sid = kMcservSid) {
        // The marker goes in first: if the service writes no result, the caller sees 0xEEEEEEEE
        // instead of an old answer.
        host.setEeWord(kRecv, 0xEEEEEEEE);
        IopRpcReply reply = service->handleRpc(request(sid, function, sendSize, 16));
        EXPECT_EQ(reply.handled, 1);
        EXPECT_EQ(reply.replyAddress, kRecv);
        return static_cast<int32_t>(host.eeWord(kRecv));
    }

    // Returns only the requests made since the last call, by remembering how many were already
    // seen. Calling it also clears the way for the next case.
    std::vector<IopMemoryCardRequest> takeOps() {
        auto all = host.memoryCardRequests();
        std::vector<IopMemoryCardRequest> fresh(all.begin() + static_cast<long>(seenOps), all.end());
        seenOps = all.size();
        return fresh;
    }

    // The default answer is 100 plus the operation, so the result word alone tells which operation
    // ran and that its answer was passed through.
    std::function<int32_t(const IopMemoryCardRequest&)> respond = [](const IopMemoryCardRequest& r) {
        return static_cast<int32_t>(100 + r.operation);
    };
    FakeIopHost host;
    std::unique_ptr<IopService> service = makeMcservService(host);
    size_t seenOps = 0;
};

// Pads the expected list to five with zeros, so arguments an operation does not use must be zero
// too.
void expectOp(const IopMemoryCardRequest& op, uint32_t operation, std::vector<uint32_t> arguments) {
    arguments.resize(5, 0);
    EXPECT_EQ(op.operation, operation);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(op.arguments[i], arguments[i]) << "argument " << i;
}

TEST_F(McservTest, SmallRequestsRunTheirMemoryCardOperation) {
    struct Case {
        uint32_t function;
        uint32_t operation;
        std::vector<uint32_t> arguments;
    };
    SmallFields f;
    // Most operations answer to two function numbers, one low and one above 100, and both must
    // produce the same request.
    const Case cases[] = {
        {3, kMcClose, {f.fd}},
        {114, kMcClose, {f.fd}},
        {4, kMcSeek, {f.fd, f.offset, f.originOrHead}},
        {117, kMcSeek, {f.fd, f.offset, f.originOrHead}},
        {5, kMcRead, {f.fd, f.buffer, 0x800}},
        {115, kMcRead, {f.fd, f.buffer, 0x800}},
        {10, kMcFlush, {f.fd}},
        {122, kMcFlush, {f.fd}},
        {16, kMcFormat, {f.port, f.slot}},
        {119, kMcFormat, {f.port, f.slot}},
        {17, kMcUnformat, {f.port, f.slot}},
        {128, kMcUnformat, {f.port, f.slot}},
        {1, kMcGetInfo, {f.port, f.slot, 0, 0, 0}},
        {120, kMcGetInfo, {f.port, f.slot, 0, 0, 0}},
    };
    writeSmall(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(call(c.function, 48), static_cast<int32_t>(100 + c.operation));
        auto ops = takeOps();
        ASSERT_EQ(ops.size(), 1u);
        expectOp(ops[0], c.operation, c.arguments);
    }
    // Function 20 answers 0 by itself, without a memory card request.
    for (uint32_t function : {20u}) {
        EXPECT_EQ(call(function, 48), 0);
        EXPECT_TRUE(takeOps().empty());
    }
}

TEST_F(McservTest, GetInfoAndReadClearTheirParameterArea) {
    struct Case {
        uint32_t function;
        uint32_t clearedBytes;
        std::vector<uint32_t> arguments;
    };
    // The low function numbers clear 192 bytes, the high ones 64. With only 64 bytes the address
    // at offset 144 would lie outside the area, so function 120 passes 0 there.
    const Case cases[] = {
        {1, 192, {1, 0, kArea, kArea + 4, kArea + 144}},
        {120, 64, {1, 0, kArea, kArea + 4, 0}},
        {5, 192, {3, kBuffer, 0}},
        {115, 64, {3, kBuffer, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        SmallFields f;
        f.area = kArea;
        f.size = -8;  // a negative read size reads nothing
        writeSmall(f);
        // 256 dirty bytes reach past the larger cleared size, so clearing too few or too many
        // bytes both show.
        std::vector<uint8_t> dirt(256, 0xAB);
        ASSERT_TRUE(host.writeEeMemory(kArea, dirt.data(), dirt.size()));
        call(c.function, 48);
        auto ops = takeOps();
        ASSERT_EQ(ops.size(), 1u);
        expectOp(ops[0], c.function == 5 || c.function == 115 ? kMcRead : kMcGetInfo, c.arguments);
        std::vector<uint8_t> area(256);
        ASSERT_TRUE(host.readEeMemory(kArea, area.data(), area.size()));
        for (uint32_t i = 0; i < 256; ++i) {
            ASSERT_EQ(area[i], i < c.clearedBytes ? 0 : 0xAB) << "byte " << i;
        }
    }
}

// The path is not copied: the operation receives its EE address, 20 bytes into the request block,
// and the host reads it from there.
TEST_F(McservTest, LargeRequestsPassThePathByAddress) {
    const uint32_t path = kSend + 20;
    struct Case {
        uint32_t function;
        uint32_t flags;
        uint32_t operation;
        std::vector<uint32_t> arguments;
    };
    // Functions 2 and 113 serve two operations: flag 0x40 makes a directory, and the other flag
    // values here open a file and are passed on as the fourth argument.
    const Case cases[] = {
        {2, 0x40, kMcMakeDirectory, {1, 0, path}},
        {113, 0x40, kMcMakeDirectory, {1, 0, path}},
        {2, 0x200, kMcOpen, {1, 0, path, 0x200}},
        {113, 0x1, kMcOpen, {1, 0, path, 0x1}},
        {12, 0, kMcChangeDirectory, {1, 0, path, kBuffer}},
        {123, 0, kMcChangeDirectory, {1, 0, path, kBuffer}},
        {14, 0, kMcSetFileInformation, {1, 0, path}},
        {124, 0, kMcSetFileInformation, {1, 0, path}},
        {15, 0, kMcDelete, {1, 0, path}},
        {121, 0, kMcDelete, {1, 0, path}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        writeLarge(1, 0, c.flags, "/BASAVE/slot0.dat");
        std::string seenPath;
        // Reads the path while the operation runs, which proves the address is good at that
        // moment. At most 31 bytes are read, so the text always ends in a NUL.
        respond = [&](const IopMemoryCardRequest& r) {
            char text[32] = {};
            host.readEeMemory(path, text, sizeof text - 1);
            seenPath = text;
            return 7 + static_cast<int32_t>(r.operation);
        };
        EXPECT_EQ(call(c.function, 1044), static_cast<int32_t>(7 + c.operation));
        auto ops = takeOps();
        ASSERT_EQ(ops.size(), 1u);
        expectOp(ops[0], c.operation, c.arguments);
        EXPECT_EQ(seenPath, "/BASAVE/slot0.dat");
    }
    writeLarge(1, 0, 0, "/x");
    EXPECT_EQ(call(13, 1044), 0) << "a directory listing answers 0 without listing";
    EXPECT_EQ(call(118, 1044), 0);
    // Function 18 has a fixed answer and, like the listings, makes no card request.
    EXPECT_EQ(call(18, 1044), 1024);
    EXPECT_TRUE(takeOps().empty());
}

// Small requests need 48 bytes and large ones 1044; one byte less gives -5. Function 20 checks its
// block too, although it does nothing with it.
TEST_F(McservTest, ShortOrMissingRequestBlocksAnswerMinusFive) {
    writeSmall({});
    writeLarge(1, 0, 0, "/x");
    EXPECT_EQ(call(3, 47), -5);
    EXPECT_EQ(call(2, 1043), -5);
    EXPECT_EQ(call(20, 0), -5);
    IopRpcRequest unreadable = request(kMcservSid, 3, 48, 16);
    // The size is right here, but the host refuses to read the address, and the answer is the same
    // -5.
    unreadable.sendAddress = 0x40000000;
    service->handleRpc(unreadable);
    EXPECT_EQ(static_cast<int32_t>(host.eeWord(kRecv)), -5);
    EXPECT_TRUE(takeOps().empty());
}

// A write takes up to 16 head bytes from the block at kSend + 32, then the body from the buffer,
// and answers the sum of both results.
TEST_F(McservTest, WritesSendTheHeadBytesOfTheBlockFirst) {
    // The card answers the byte count it was asked to write. A head of 3 and a body of 0x100 thus
    // give 0x103, while a head count of 0 or 17 is skipped and gives 0x100.
    respond = [](const IopMemoryCardRequest& r) { return static_cast<int32_t>(r.arguments[2]); };
    struct Case {
        uint32_t headCount;
        int32_t size;
        size_t writes;
        int32_t answer;
    };
    for (Case c : {Case{3, 0x100, 2, 0x103}, Case{16, 4, 2, 20}, Case{0, 0x100, 1, 0x100}, Case{17, 0x100, 1, 0x100},
                   Case{3, -1, 2, 3}}) {
        SCOPED_TRACE(c.headCount);
        SmallFields f;
        f.originOrHead = c.headCount;
        f.size = c.size;
        writeSmall(f);
        EXPECT_EQ(call(6, 48), c.answer);
        auto ops = takeOps();
        ASSERT_EQ(ops.size(), c.writes);
        if (c.writes == 2) expectOp(ops[0], kMcWrite, {3, kSend + 32, c.headCount});
        // A negative size becomes a body write of 0 bytes; the request is still made, so head 3
        // with size -1 answers 3.
        expectOp(ops.back(), kMcWrite, {3, kBuffer, c.size < 0 ? 0u : static_cast<uint32_t>(c.size)});
    }

    SmallFields f;
    f.originOrHead = 3;
    writeSmall(f);
    respond = [](const IopMemoryCardRequest&) { return -4; };
    EXPECT_EQ(call(116, 48), -4);
    EXPECT_EQ(takeOps().size(), 1u) << "a failed head write stops the call";
    int calls = 0;
    // The head succeeds with 3 and the body fails with -5. The answer must be -5 itself, not the
    // sum -2.
    respond = [&](const IopMemoryCardRequest&) { return ++calls == 1 ? 3 : -5; };
    EXPECT_EQ(call(116, 48), -5) << "a failed body write is the answer";
}

// Function 254 answers up to three words, as many as fit: 8 bytes get two of them. Function 112
// answers the first word only, even with room for three.
TEST_F(McservTest, InitialisationAnswersTheVersionWords) {
    respond = [](const IopMemoryCardRequest&) { return 0; };
    struct Case {
        uint32_t function;
        uint32_t recvSize;
        std::vector<uint32_t> words;
    };
    const Case cases[] = {
        {254, 12, {0, 0x205, 0x206}},
        {254, 8, {0, 0x205}},
        {112, 12, {0}},
        {254, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.function << " " << c.recvSize);
        for (uint32_t i = 0; i < 4; ++i) host.setEeWord(kRecv + 4 * i, 0xEEEEEEEE);
        IopRpcReply reply = service->handleRpc(request(kMcservSid, c.function, 0, c.recvSize));
        EXPECT_EQ(reply.handled, 1);
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(host.eeWord(kRecv + 4 * i), i < c.words.size() ? c.words[i] : 0xEEEEEEEEu) << i;
        }
        auto ops = takeOps();
        // The cards are initialised whether or not an answer fits, as the 3-byte case shows.
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].operation, kMcInit);
    }
}

// Uses the second SID, which reaches the same service and appears as such in the log line.
TEST_F(McservTest, UnknownFunctionsAnswerMinusFiveAndLogAtMost32Times) {
    writeSmall({});
    for (int i = 0; i < 40; ++i) EXPECT_EQ(call(7, 48, kMcservSecondSid), -5);
    EXPECT_TRUE(takeOps().empty());
    auto lines = host.logLines();
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0].level, kIopLogWarning);
    EXPECT_EQ(lines[0].text, "MCSERV unknown RPC sid=0x80000480 function=0x7 send=0x200000 size=0x30");

    service->reset();
    auto ops = takeOps();
    ASSERT_EQ(ops.size(), 1u) << "reset reinitialises the cards";
    EXPECT_EQ(ops[0].operation, kMcInit);
    call(7, 48);
    EXPECT_EQ(host.logLines().size(), 33u);
    std::vector<IopServiceMetric> metrics;
    service->describe(metrics);
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0].key, "unknown_rpc_logs");
    // 1, not 33: reset cleared the counter, and one unknown call has followed it.
    EXPECT_EQ(metrics[0].value, 1u);
}

TEST_F(McservTest, ResultsNeedRoomForAWord) {
    writeSmall({});
    host.setEeWord(kRecv, 0xEEEEEEEE);
    IopRpcRequest small = request(kMcservSid, 3, 48, 3);
    service->handleRpc(small);
    EXPECT_EQ(host.eeWord(kRecv), 0xEEEEEEEEu);
    IopRpcRequest edge = request(kMcservSid, 3, 48, 4);
    // Four bytes from 0xFFFFFFFE would run past the end of the 32-bit address space. The result
    // cannot be delivered, yet the call is handled and its close operation has run.
    edge.recvAddress = 0xFFFFFFFE;
    IopRpcReply reply = service->handleRpc(edge);
    EXPECT_EQ(reply.handled, 1);
    EXPECT_EQ(takeOps().size(), 2u) << "the operations still run";
}

}  // namespace
}  // namespace kiln::iop::detail
