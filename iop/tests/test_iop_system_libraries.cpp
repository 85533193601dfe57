// sysmem, heaplib, stdio, sysclib (with its formatter and setjmp/longjmp)
// and ioman's driver registration.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "fake_iop_host.h"
#include "iop_call_context.h"
#include "iop_emulator_impl.h"
#include "iop_guest_code.h"
#include "iop_guest_tables.h"
#include "kiln/iop/detail/iop_guest_format.h"
#include "kiln/iop/detail/iop_memory_libraries.h"
#include "kiln/iop/detail/iop_sysclib.h"

namespace kiln::iop::detail::testing {
namespace {

using kiln::iop::testing::FakeIopHost;

// The scratch places are 0x100 bytes apart, so a text with its terminator must fit in 256 bytes or
// it runs into the next one. They lie below the heap, which starts at 0xA0000, so allocations
// cannot overlap them.
constexpr uint32_t kS1 = 0x9000;
constexpr uint32_t kS2 = 0x9100;
constexpr uint32_t kDst = 0x9200;
constexpr uint32_t kEnd = 0x9300;
// The guest stack pointer of the contexts made here. Arguments after the fourth are read from 16
// bytes above it.
constexpr uint32_t kStack = 0x9400;

// Calls the library handlers directly, with a register context built for each call, so most tests
// need no guest code. Results come back in v0.
class Libraries : public ::testing::Test {
protected:
    Libraries() : emulator(host), memory(emulator.memory()) {}

    // The loop runs one past the last character to store the terminator. Zeros inside the string
    // are written like other bytes, which the copy tests need.
    void text(uint32_t address, const std::string& value) {
        for (size_t i = 0; i <= value.size(); ++i) {
            memory.write8(address + static_cast<uint32_t>(i), i < value.size() ? value[i] : 0);
        }
    }
    // Reads a fixed length and does not stop at a zero, so a comparison can cover the terminator
    // and the bytes after it.
    std::string text(uint32_t address, size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i) out += static_cast<char>(memory.read8(address + static_cast<uint32_t>(i)));
        return out;
    }
    IopCpuContext context(std::initializer_list<uint32_t> arguments) {
        return callContext(arguments, 0, &memory, kStack);
    }
    // Fails the test if the handler does not know the function number. The three wrappers below do
    // the same, but give v0 as signed because their functions answer -1 on failure.
    uint32_t sysclib(uint32_t function, std::initializer_list<uint32_t> arguments) {
        IopCpuContext c = context(arguments);
        EXPECT_TRUE(sysclibHle(function, c, memory)) << function;
        return c.gpr[kRegV0];
    }
    int32_t sysmem(uint32_t function, std::initializer_list<uint32_t> arguments) {
        IopCpuContext c = context(arguments);
        EXPECT_TRUE(sysmemHle(function, c, memory, host)) << function;
        return static_cast<int32_t>(c.gpr[kRegV0]);
    }
    int32_t heaplib(uint32_t function, std::initializer_list<uint32_t> arguments) {
        IopCpuContext c = context(arguments);
        EXPECT_TRUE(heaplibHle(function, c, memory)) << function;
        return static_cast<int32_t>(c.gpr[kRegV0]);
    }
    int32_t stdio(uint32_t function, std::initializer_list<uint32_t> arguments) {
        IopCpuContext c = context(arguments);
        EXPECT_TRUE(stdioHle(function, c, memory, host)) << function;
        return static_cast<int32_t>(c.gpr[kRegV0]);
    }

    // The order matters: the emulator is built on the host, and memory is a reference into the
    // emulator, so each needs the one before it.
    FakeIopHost host;
    IopEmulator::Impl emulator;
    IopMemory& memory;
};

TEST_F(Libraries, SysmemAllocatesQueriesAndFreesBlocks) {
    // The arguments are mode, size and address. The 1-byte request takes 0xA0000 to 0xA000F.
    auto block = static_cast<uint32_t>(sysmem(4, {0, 1, 0}));
    EXPECT_EQ(block, 0xA0000u);
    // Size and start are found from any address inside the block, but the free below accepts only
    // its start.
    EXPECT_EQ(sysmem(10, {block + 4}), 16) << "a 1-byte request takes 16 bytes";
    EXPECT_EQ(static_cast<uint32_t>(sysmem(9, {block + 4})), block);
    EXPECT_EQ(sysmem(5, {block + 4}), -1) << "a free takes the block's start";
    EXPECT_EQ(sysmem(6, {}), 0x200000);
    // The heap ends at 0x1F0000 and the one block takes 16 bytes, so 0x14FFF0 are left. Functions
    // 7 and 8 agree here because the free space is in one piece.
    EXPECT_EQ(sysmem(7, {}), 0x1F0000 - 0xA0010);
    EXPECT_EQ(sysmem(8, {}), 0x1F0000 - 0xA0010);
    EXPECT_EQ(sysmem(5, {block}), 0);
    EXPECT_EQ(sysmem(5, {block}), -1);
    // Once the block is freed the two queries fail differently: the start is 0 and the size is -1.
    EXPECT_EQ(sysmem(9, {block}), 0);
    EXPECT_EQ(sysmem(10, {block}), -1);

    EXPECT_EQ(static_cast<uint32_t>(sysmem(4, {2, 0x100, 0x100000})), 0x100000u) << "mode 2: at the address";
    // 0x1000F0 falls in the last 16 bytes of the block from 0x100000 to 0x1000FF, so the overlap
    // is enough to refuse it.
    EXPECT_EQ(sysmem(4, {2, 0x100, 0x1000F0}), 0) << "on a block in use";
    // This block would end exactly at 0xA0000, where the heap begins; the start must lie in the
    // heap.
    EXPECT_EQ(sysmem(4, {2, 0x100, 0x9FF00}), 0) << "below the heap";
    // The address is ignored in this mode. The 16 bytes freed at 0xA0000 are not used for it, so
    // the block starts just behind them.
    EXPECT_EQ(static_cast<uint32_t>(sysmem(4, {1, 0x100, 0x100000})), 0xA0010u) << "other modes take the next place";
    EXPECT_EQ(sysmem(4, {0, 0x200000, 0}), 0) << "more than the heap holds";

    text(kS1, "%d blocks\n");
    // Answers the length of the raw text: 10 characters, with the %d counted as two and the
    // argument 5 unused.
    EXPECT_EQ(sysmem(14, {kS1, 5}), 10);
    EXPECT_EQ(host.countLogLines("[IOP Kprintf] %d blocks\n"), 1u) << "Kprintf is not formatted";
    EXPECT_EQ(sysmem(15, {}), 0);
    // These numbers must be refused with false, not answered with 0, which is a valid result for
    // other functions.
    for (uint32_t unhandled : {3u, 11u, 12u, 13u, 16u}) {
        IopCpuContext c = context({});
        EXPECT_FALSE(sysmemHle(unhandled, c, memory, host)) << unhandled;
    }
}

TEST_F(Libraries, HeaplibIsANameForTheCommonAllocator) {
    // Creating a heap only takes a 16-byte block, whose address serves as the handle; the 0x10000
    // asked for is not set aside.
    auto heap = static_cast<uint32_t>(heaplib(4, {0x10000, 0}));
    ASSERT_NE(heap, 0u);
    EXPECT_EQ(memory.findAllocation(heap)->size, 16u) << "the size is not reserved";
    auto block = static_cast<uint32_t>(heaplib(6, {heap, 100}));
    ASSERT_NE(block, 0u);
    EXPECT_EQ(block % 16, 0u);
    // 100 bytes round up to 7 * 16 = 112, and the query works from inside the block.
    EXPECT_EQ(heaplib(15, {block + 50}), 112);
    EXPECT_EQ(heaplib(15, {0x1000}), -1);
    // The free size is that of the one common allocator, whichever heap is asked about.
    EXPECT_EQ(static_cast<uint32_t>(heaplib(8, {heap})), memory.heapBytesLeft());
    EXPECT_EQ(heaplib(7, {heap, block + 16}), -1);
    EXPECT_EQ(heaplib(5, {heap}), 0);
    EXPECT_FALSE(memory.findAllocation(heap).has_value());
    EXPECT_TRUE(memory.findAllocation(block).has_value()) << "the heap's blocks stay";
    // The heap was deleted above, yet its block can still be freed: the block alone decides.
    EXPECT_EQ(heaplib(7, {heap, block}), 0);
    EXPECT_EQ(heaplib(5, {0}), 0);
    EXPECT_EQ(heaplib(11, {}), 0);
    IopCpuContext c = context({});
    EXPECT_FALSE(heaplibHle(9, c, memory));
}

TEST_F(Libraries, StdioSendsItsTextsToTheLogUnformatted) {
    text(kS1, "%d items");
    struct Case {
        uint32_t function;
        std::initializer_list<uint32_t> arguments;
        int32_t expected;
        const char* logged;  // nullptr: nothing
    };
    // The place of the text differs: the fd variants at 9 and 14 take the descriptor first, the
    // one at 12 takes it last. The puts at 7 answers 9, one more than the 8 characters, though no
    // newline is logged. The putchar at 6 answers the low byte 0x41, while 11 gives back all of
    // 0x141 and logs nothing.
    const Case cases[] = {
        {4, {kS1, 7}, 8, "[IOP printf] %d items"},
        {7, {kS1}, 9, "[IOP puts] %d items"},
        {6, {0x141}, 0x41, "[IOP putchar] A"},
        {9, {1, kS1}, 8, "[IOP fdprintf] %d items"},
        {12, {kS1, 1}, 8, "[IOP fdputs] %d items"},
        {14, {1, kS1, 0}, 8, "[IOP vfdprintf] %d items"},
        {11, {0x141, 1}, 0x141, nullptr},
        {5, {}, -1, nullptr},
        {10, {1}, -1, nullptr},
        {8, {kDst}, 0, nullptr},
        {13, {kDst, 1, 1}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        size_t before = host.logLines().size();
        EXPECT_EQ(stdio(c.function, c.arguments), c.expected);
        auto lines = host.logLines();
        // Comparing the count before and after also catches a line logged by a function that
        // should be silent.
        ASSERT_EQ(lines.size(), before + (c.logged != nullptr ? 1 : 0));
        if (c.logged != nullptr) {
            EXPECT_EQ(lines.back().text, c.logged);
            EXPECT_EQ(lines.back().level, kIopLogInfo);
        }
    }
    IopCpuContext c = context({});
    EXPECT_FALSE(stdioHle(15, c, memory, host));
}

TEST_F(Libraries, SysclibStringFunctionsAnswerAsTheCLibraryDoes) {
    struct Case {
        const char* what;
        uint32_t function;
        const char* s1;  // at a0 (toupper takes a0 = 'a')
        const char* s2;  // at a1 when given, else a1 is the number below
        uint32_t a1, a2;
        uint32_t expected;
    };
    // Differences are of unsigned bytes: 'b' - 'B' is 0x62 - 0x42 = 0x20, and 0xFF - 0x01 is 0xFE.
    // A string that ends first compares its terminator, so "ab" against "abc" gives 0 - 'c'.
    // Searches answer a guest address, or 0 for a miss.
    const Case cases[] = {
        {"toupper", 6, nullptr, nullptr, 0, 0, 'A'},
        {"memchr finds", 10, "hello", nullptr, 'l', 5, kS1 + 2},
        {"memchr within n only", 10, "hello", nullptr, 'l', 2, 0},
        {"memcmp: unsigned difference", 11, "ab", "aB", 0, 2, 0x20},
        {"memcmp over 0 bytes", 11, "ab", "aB", 0, 0, 0},
        {"bcmp", 15, "ab\xff", "ab\x01", 0, 3, 0xFE},
        {"strchr", 21, "hello", nullptr, 'l', 0, kS1 + 2},
        {"strchr of the terminator", 21, "hello", nullptr, 0, 0, kS1 + 5},
        {"strchr misses", 21, "hello", nullptr, 'z', 0, 0},
        {"index", 25, "hello", nullptr, 'o', 0, kS1 + 4},
        {"strcmp below", 22, "abc", "abd", 0, 0, static_cast<uint32_t>(-1)},
        {"strcmp shorter", 22, "ab", "abc", 0, 0, static_cast<uint32_t>(-'c')},
        {"strcmp equal", 22, "abc", "abc", 0, 0, 0},
        {"strcspn", 24, "hello", "lo", 0, 0, 2},
        {"rindex", 26, "hello", nullptr, 'l', 0, kS1 + 3},
        {"strrchr misses", 32, "hello", nullptr, 'z', 0, 0},
        {"strrchr of the terminator", 32, "hello", nullptr, 0, 0, kS1 + 5},
        {"strlen", 27, "hello", nullptr, 0, 0, 5},
        {"strncmp within n", 29, "abc", "abd", 0, 2, 0},
        {"strncmp over 0", 29, "a", "b", 0, 0, 0},
        {"strpbrk", 31, "hello", "ol", 0, 0, kS1 + 2},
        {"strpbrk misses", 31, "hello", "xyz", 0, 0, 0},
        {"strspn", 33, "hello", "eh", 0, 0, 2},
        {"strstr", 34, "hello", "ll", 0, 0, kS1 + 2},
        {"strstr of nothing", 34, "hello", "", 0, 0, kS1},
        {"strstr misses", 34, "hello", "lo!", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.s1 != nullptr) text(kS1, c.s1);
        if (c.s2 != nullptr) text(kS2, c.s2);
        // Function 6 takes a character, not an address, so it gets 'a' itself.
        uint32_t a0 = c.function == 6 ? 'a' : kS1;
        uint32_t a1 = c.s2 != nullptr ? kS2 : c.a1;
        EXPECT_EQ(sysclib(c.function, {a0, a1, c.a2}), c.expected);
    }
    EXPECT_EQ(sysclib(7, {0x141}), static_cast<uint32_t>('a')) << "the low byte";
    EXPECT_EQ(sysclib(6, {'1'}), static_cast<uint32_t>('1'));
    // These are accepted without doing anything the test can see in v0: they answer 0.
    for (uint32_t quiet : {8u, 9u, 18u, 35u, 37u, 43u}) EXPECT_EQ(sysclib(quiet, {kS1}), 0u) << quiet;
    for (uint32_t unhandled : {3u, 39u, 44u}) {
        IopCpuContext c = context({});
        EXPECT_FALSE(sysclibHle(unhandled, c, memory)) << unhandled;
        // An unhandled number must leave v0 as the context was built, so a caller never sees a
        // half-made answer.
        EXPECT_EQ(c.gpr[kRegV0], kUnsetV0);
    }
}

TEST_F(Libraries, SysclibNumbersSaturateLike32BitLongs) {
    struct Case {
        const char* text;
        uint32_t base;
        bool isSigned;
        uint32_t expected;
        uint32_t consumed;
    };
    // All digits are consumed even when the value no longer fits: the 11 digits of 99999999999
    // move the end pointer by 11. Unsigned -1 wraps to 0xFFFFFFFF, but -4294967296 has overflowed,
    // so it stays at the maximum and is not negated to 1. With no digits, as in "zz" at base 10,
    // the end pointer is the start of the text.
    const Case cases[] = {
        {"0x1F", 16, true, 31, 4},
        {"-123abc", 10, true, static_cast<uint32_t>(-123), 4},
        {"  42", 0, true, 42, 4},
        {"99999999999", 10, true, INT32_MAX, 11},
        {"-99999999999", 10, true, static_cast<uint32_t>(INT32_MIN), 12},
        {"zz", 10, true, 0, 0},
        {"4294967295", 10, false, 0xFFFFFFFF, 10},
        {"4294967296", 10, false, 0xFFFFFFFF, 10},
        {"-1", 10, false, 0xFFFFFFFF, 2},
        {"-4294967296", 10, false, 0xFFFFFFFF, 11},
        {"017", 0, false, 15, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        text(kS1, c.text);
        // Clears the end pointer left by the case before, so that a call which fails to store one
        // cannot pass.
        memory.write32(kEnd, 0);
        EXPECT_EQ(sysclib(c.isSigned ? 36 : 38, {kS1, kEnd, c.base}), c.expected);
        EXPECT_EQ(memory.read32(kEnd), kS1 + c.consumed);
    }
    text(kS1, "12");
    // An end pointer of 0 means that none is wanted; the number is still converted.
    EXPECT_EQ(sysclib(36, {kS1, 0, 10}), 12u) << "no end pointer";
}

TEST_F(Libraries, SysclibCopiesAndFillsGuestMemory) {
    struct Case {
        const char* what;
        uint32_t function;
        const char* source;
        uint32_t a1, a2;  // arguments after dst; a1 = 0 takes the source address
        std::string dstBefore;
        std::string dstAfter;  // compared over its length
        uint32_t expected;
    };
    // The filler z after the written part shows where each function stops: strncpy with 5 turns
    // "ab" into two letters and three zeros and leaves the sixth byte. For strcat and strncat the
    // zero after "abcd" is compared too, so a missing terminator fails. The bzero at 17 has its
    // count in a1 and answers 0, not the destination.
    const Case cases[] = {
        {"strncpy pads with zeros", 30, "ab", 0, 5, "zzzzzzz", std::string("ab\0\0\0zz", 7), kDst},
        {"strncpy cuts", 30, "abcdef", 0, 3, "zzzzz", "abczz", kDst},
        {"strcpy", 23, "abc", 0, 0, "zzzzz", std::string("abc\0z", 5), kDst},
        {"strcat", 20, "cd", 0, 0, "ab", std::string("abcd\0", 5), kDst},
        {"strncat", 28, "cdef", 0, 2, "ab", std::string("abcd\0", 5), kDst},
        {"memcpy", 12, "wxyz", 0, 3, "zzzzz", "wxyzz", kDst},
        {"memset", 14, nullptr, 'q', 3, "zzzzz", "qqqzz", kDst},
        {"bzero", 17, nullptr, 2, 0, "zzzz", std::string("\0\0zz", 4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        text(kDst, c.dstBefore);
        if (c.source != nullptr) text(kS1, c.source);
        uint32_t a1 = c.source != nullptr ? kS1 : c.a1;
        EXPECT_EQ(sysclib(c.function, {kDst, a1, c.a2}), c.expected);
        EXPECT_EQ(text(kDst, c.dstAfter.size()), c.dstAfter);
    }

    text(kDst, "abcdef");
    // The four bytes "abcd" move up by one over themselves. A plain forward copy would spread the
    // first 'a' over all four places.
    EXPECT_EQ(sysclib(13, {kDst + 1, kDst, 4}), kDst + 1);
    EXPECT_EQ(text(kDst, 6), "aabcdf") << "memmove is safe for overlap";
    text(kDst, "abcdef");
    // The source comes first here, unlike memcpy. The third byte read, at offset 2, was already
    // overwritten with 'a', which gives "aba" from offset 2 on.
    EXPECT_EQ(sysclib(16, {kDst, kDst + 2, 3}), 0u);
    EXPECT_EQ(text(kDst, 6), "ababaf") << "bcopy copies forward, byte by byte";
    // The count is in words: 2 fills 8 bytes, and the second word is checked. The copy at 40
    // counts the same way.
    EXPECT_EQ(sysclib(41, {kDst, 0x11223344, 2}), kDst);
    EXPECT_EQ(memory.read32(kDst + 4), 0x11223344u);
    EXPECT_EQ(sysclib(40, {kDst + 8, kDst, 2}), kDst + 8);
    EXPECT_EQ(memory.read32(kDst + 12), 0x11223344u);

    // A runaway count stops at the size of RAM instead of stalling the emulator.
    EXPECT_EQ(sysclib(14, {0x100000, 0x55, 0xFFFFFFFF}), 0x100000u);
    // The last byte of RAM is filled, but the byte just below the destination is not, so the fill
    // does not wrap round to low memory.
    EXPECT_EQ(memory.read8(0x1FFFFF), 0x55u);
    EXPECT_EQ(memory.read8(0x0FFFFF), 0u);
}

TEST_F(Libraries, SprintfFormatsItsArgumentsFromRegistersAndStack) {
    text(kS2, "world");
    struct Case {
        const char* format;
        std::initializer_list<uint32_t> arguments;  // from a2 on
        const char* expected;
    };
    // Shorter types cut the value first: 0x12345 as %hd is 0x2345, or 9029, and 0x1FF as %hhd is
    // -1. A 64-bit value has its low word first, so {1, 2} is 2 * 2^32 + 1 = 8589934593. An
    // unknown conversion such as %q is copied as it stands, and so is a single % at the end.
    const Case cases[] = {
        {"%d items", {42}, "42 items"},
        {"%5d|%-5d|%05d|%+d", {42, 42, 42, 42}, "   42|42   |00042|+42"},
        {"%x %X %o %#x", {255, 255, 255, 255}, "ff FF 377 0xff"},
        {"%u %i", {0xFFFFFFFF, 0xFFFFFFFF}, "4294967295 -1"},
        {"%hd %hhd %hu", {0x12345, 0x1FF, 0xFFFFF}, "9029 -1 65535"},
        {"hello %s!", {kS2}, "hello world!"},
        {"[%.3s][%7s][%-7s]", {kS2, kS2, kS2}, "[wor][  world][world  ]"},
        {"%s", {0}, "(null)"},
        {"%c%c", {'h', 0x169}, "hi"},
        {"%*d|%-*d", {4, 7, 3, 8}, "   7|8  "},
        {"%lld", {0x00000001, 0x00000002}, "8589934593"},
        {"%d %lld", {5, 0xDEAD, 0x00000010, 0x0}, "5 16"},  // the 64-bit value skips to an even slot
        {"%p", {0x1234}, "0x1234"},
        {"100%% %n%q", {0x9F00}, "100% %q"},
        {"%ld %zu", {7, 8}, "7 8"},
        {"trailing %", {}, "trailing %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        text(kS1, c.format);
        std::vector<uint32_t> arguments{kDst, kS1};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        IopCpuContext call = context({});
        // The destination and the format take the first two registers, so just two of a case's
        // arguments fit in a2 and a3. Later ones keep their slot number on the stack: the fifth
        // argument is at kStack + 16, as the calling convention leaves room there for the four
        // registers.
        for (size_t i = 0; i < arguments.size(); ++i) {
            if (i < 4) {
                call.gpr[kRegA0 + i] = arguments[i];
            } else {
                memory.write32(kStack + 4 * static_cast<uint32_t>(i), arguments[i]);
            }
        }
        ASSERT_TRUE(sysclibHle(19, call, memory));
        std::string expected = c.expected;
        EXPECT_EQ(call.gpr[kRegV0], expected.size());
        // Compares one byte more than the length, so the terminator is checked although v0 does
        // not count it.
        EXPECT_EQ(text(kDst, expected.size() + 1), expected + '\0');
    }
    EXPECT_EQ(memory.read32(0x9F00), 0u) << "%n writes nothing";
}

TEST_F(Libraries, VsprintfTakesItsArgumentsFromAVaList) {
    text(kS1, "%d|%lld|%s|%x");
    text(kS2, "va");
    constexpr uint32_t kList = 0xA000;  // the 64-bit value skips 0xA004 to start at 0xA008
    memory.write32(kList, 7);
    // A marker in the word that must be skipped: it would show up in the output if the 64-bit
    // value were not aligned.
    memory.write32(kList + 4, 0xBAD);
    memory.write32(kList + 8, 0x00000003);
    memory.write32(kList + 12, 0x00000001);
    memory.write32(kList + 16, kS2);
    memory.write32(kList + 20, 0xBEEF);
    // The value is 2^32 + 3 = 4294967299. The 20 counts 1 + 10 + 2 + 4 characters and three bars.
    EXPECT_EQ(sysclib(42, {kDst, kS1, kList}), 20u);
    EXPECT_EQ(text(kDst, 21), std::string("7|4294967299|va|beef") + '\0');
}

TEST_F(Libraries, WidthsAndOutputStayBounded) {
    text(kS1, "%999999d|%.999999d");
    // The arguments are read from the third on, so the two conversions get 1 and 2.
    IopCpuContext call = context({0, 0, 1, 2});
    IopCallArguments arguments(call, memory, 2);
    std::string out = formatIopText(memory, memory.readString(kS1, 100), arguments);
    EXPECT_EQ(out.size(), 2u * kIopFormatFieldLimit + 1) << "width and precision cut to 4096";
    // The first number is padded to 4096 characters, so its digit is at index 4095 with the bar
    // right behind it.
    EXPECT_EQ(out.substr(kIopFormatFieldLimit - 1, 2), "1|");
}

// setjmp saves the callee-saved registers, sp and ra; longjmp brings them back
// so that setjmp's call returns a second time with the value (1 for 0).
TEST_F(Libraries, LongjmpReturnsFromSetjmpAgain) {
    // The stubs give guest code addresses to call that lead to sysclib's functions 4 and 5.
    StubArea stubs(memory, 0x3000);
    uint32_t setjmp = stubs.stub("sysclib", 4);
    uint32_t longjmp = stubs.stub("sysclib", 5);
    constexpr uint32_t kEnv = 0xB000;
    GuestCode f(0x1000);
    // Keeps the argument in s1, because a0 is overwritten before the calls and s1 survives them.
    f << ADDIU(sp, sp, -16) << SW(ra, 12, sp) << SW(s0, 8, sp) << SW(s1, 4, sp) << ADDU(s1, a0, zero);
    f.li(s0, 0x1111).li(a0, kEnv).call(setjmp);
    // Eleven instructions lie in between: BNE, NOP, ADDU, ORI and NOP are five, and the two li and
    // the call make up the other six. The check below catches a mismatch, so a change to this path
    // must change the 11.
    uint32_t again = f.here() + 4 * 11;  // the instruction after the longjmp path below
    // A branch counts in instructions from its delay slot, hence the 4 taken off: (44 - 4) / 4 =
    // 10. The first return of setjmp gives 0 and falls through.
    f << BNE(v0, zero, static_cast<int32_t>((again - f.here() - 4) / 4)) << NOP;
    // Overwrites s0 after setjmp has saved it, so that the sum below shows whether longjmp brought
    // 0x1111 back.
    f.li(s0, 0x2222).li(a0, kEnv) << ADDU(a1, s1, zero);
    f.call(longjmp);
    f << ORI(v0, zero, 0xBAD) << NOP;  // not reached
    ASSERT_EQ(f.here(), again);
    // Adds the value of the second return to s0. Had s0 not been restored, the sum would be built
    // on 0x2222.
    f << ADDU(v0, v0, s0) << LW(ra, 12, sp) << LW(s0, 8, sp) << LW(s1, 4, sp) << JR(ra) << ADDIU(sp, sp, 16);
    f.writeTo(memory);

    EXPECT_EQ(emulator.runGuestCall(0x1000, 0, 0, 0, 0, 0, 1000), 1u + 0x1111) << "longjmp(env, 0) answers 1";
    EXPECT_EQ(emulator.runGuestCall(0x1000, 5, 0, 0, 0, 0, 1000), 5u + 0x1111);
    // The call starts with sp at 0x1FFEE0 and the function's first instruction takes 16 off, so
    // the saved sp is the one in force when setjmp was called.
    EXPECT_EQ(memory.read32(kEnv + 4), 0x1FFEE0u - 16) << "the buffer holds sp";
    EXPECT_TRUE(host.logLines().empty());
}

TEST_F(Libraries, DriversRegisterWithTheirInitAndLeaveWithTheirDeinit) {
    IopIomanState& ioman = emulator.ioman();
    // init answers the word at 0xC000; deinit stores a0 at 0xC004.
    const uint32_t init[] = {0x3C080000, 0x3508C000, 0x8D020000, 0x03E00008, 0x00000000};
    const uint32_t deinit[] = {0x3C080000, 0x3508C000, 0xAD040004, 0x03E00008, 0x00000000};
    memory.writeBlock(0x2000, init, sizeof init);
    memory.writeBlock(0x2100, deinit, sizeof deinit);
    // Builds a device record with the address of its name in the first word and that of its
    // operations table at offset 16. The name is stored at offset 0x40, so records must lie
    // further apart than that.
    auto device = [&](uint32_t at, const char* name, uint32_t operations) {
        text(at + 0x40, name);
        memory.write32(at, at + 0x40);
        memory.write32(at + 16, operations);
        return at;
    };
    // The first two words of the operations table are the addresses of init and deinit; all
    // devices here that have operations share this table.
    memory.write32(0xC100, 0x2000);
    memory.write32(0xC104, 0x2100);
    auto add = [&](uint32_t dev) {
        IopCpuContext c = context({dev});
        // The gp at the time of the call is kept with the driver, as checked further down.
        c.gpr[kRegGp] = 0x4242;
        EXPECT_TRUE(ioman.iomanHle(20, c, emulator));
        return static_cast<int32_t>(c.gpr[kRegV0]);
    };
    auto remove = [&](const char* name) {
        text(kS1, name);
        IopCpuContext c = context({kS1});
        EXPECT_TRUE(ioman.iomanHle(21, c, emulator));
        return static_cast<int32_t>(c.gpr[kRegV0]);
    };

    // A negative answer from init must keep the driver off the list, so the same device can be
    // added again afterwards.
    memory.write32(0xC000, static_cast<uint32_t>(-1));
    EXPECT_EQ(add(device(0xD000, "cdfs", 0xC100)), -1) << "init refused";
    EXPECT_TRUE(ioman.drivers().empty());
    memory.write32(0xC000, 0);
    EXPECT_EQ(add(device(0xD000, "cdfs", 0xC100)), 0);
    ASSERT_EQ(ioman.drivers().size(), 1u);
    EXPECT_EQ(ioman.drivers()[0].name, "cdfs");
    EXPECT_EQ(ioman.drivers()[0].gp, 0x4242u);
    EXPECT_EQ(add(0), -1);
    EXPECT_EQ(add(device(0xD100, "", 0xC100)), -1) << "no name";
    EXPECT_EQ(add(device(0xD200, "x", 0)), -1) << "no operations";
    // Fifteen more fill the table to its limit of 16. They all carry the same name, so duplicates
    // are accepted, and the next one is refused for lack of room.
    for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(add(device(0xE000 + 0x100 * i, "more", 0xC100)), 0) << i;
    EXPECT_EQ(add(device(0xF800, "seventeenth", 0xC100)), -1);

    EXPECT_EQ(remove("CDFS"), -1) << "names are compared with case";
    EXPECT_EQ(remove("nothing"), -1);
    EXPECT_EQ(remove("cdfs"), 0);
    // The deinit code stores its a0, so this word proves both that it ran and which device it was
    // given.
    EXPECT_EQ(memory.read32(0xC004), 0xD000u) << "deinit ran with the device";
    EXPECT_EQ(ioman.drivers().size(), 15u);
    ioman.reset();
    EXPECT_TRUE(ioman.drivers().empty());
}

}  // namespace
}  // namespace kiln::iop::detail::testing
