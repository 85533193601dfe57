/*
 * Carries out the C library calls of the guest directly on guest memory. sysclibHle picks the work
 * by function number, takes the arguments from a0 to a2 and leaves the result in v0; it returns
 * false for a number it has no case for. The helpers take guest addresses and reach memory through
 * IopMemory, and pointers they answer are guest addresses too. Counts and string scans are capped,
 * so that a huge count or a text without a terminator cannot keep the host busy for long.
 */
#include "kiln/iop/detail/iop_sysclib.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "kiln/iop/detail/iop_guest_format.h"
#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

// 1 MiB, the longest string that is followed when no terminator turns up.
constexpr uint32_t kScanLimit = 0x100000;
constexpr size_t kTextLimit = 4096;  // format texts, character sets, search texts, numbers
// No copy needs more than the whole RAM; a count of 0xFFFFFFFF is cut to that size.
constexpr uint32_t kCopyLimit = kIopRamSize;

// The order fixes the layout of the jump buffer: ra, sp, fp, s0 to s7, gp. saveJump and jump must
// both walk this same table.
constexpr uint32_t kSavedRegisters[kJumpBufferWords] = {31, 29, 30, 16, 17, 18, 19, 20, 21, 22, 23, 28};

void answer(IopCpuContext& context, int32_t value) {
    context.gpr[kRegV0] = static_cast<uint32_t>(value);
}

uint32_t clampCount(uint32_t n) {
    return std::min(n, kCopyLimit);
}

// Length of the string at s, at most kScanLimit.
uint32_t guestLength(const IopMemory& memory, uint32_t s) {
    uint32_t n = 0;
    while (n < kScanLimit && memory.read8(s + n) != 0) ++n;
    return n;
}

std::string guestText(const IopMemory& memory, uint32_t s, size_t limit) {
    return memory.readString(s, limit);
}

// Copies bytes from src to dst up to and including the terminator, at most
// limit bytes; a terminator is written when none was copied. Answers the
// number of bytes before the terminator.
uint32_t copyString(IopMemory& memory, uint32_t dst, uint32_t src, uint32_t limit) {
    uint32_t n = 0;
    for (; n < limit; ++n) {
        uint32_t byte = memory.read8(src + n);
        memory.write8(dst + n, byte);
        if (byte == 0) return n;
    }
    // Reached only when limit bytes went by without a terminator, so limit + 1 bytes are written
    // in all: "abcdef" with limit 3 leaves "abc" and a zero. The strncat case relies on this.
    memory.write8(dst + n, 0);
    return n;
}

int32_t compareBytes(const IopMemory& memory, uint32_t a, uint32_t b, uint32_t n, bool stopAtTerminator) {
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t x = memory.read8(a + i);
        uint32_t y = memory.read8(b + i);
        // Bytes compare as unsigned values, so 0x80 against 0x7F gives 1 and not a negative
        // result.
        if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
        // Both bytes are equal at this point, so testing one of them finds the end of both
        // strings.
        if (stopAtTerminator && x == 0) return 0;
    }
    return 0;
}

uint32_t findByte(const IopMemory& memory, uint32_t s, uint32_t c, bool last) {
    uint32_t found = 0;
    for (uint32_t i = 0; i <= kScanLimit; ++i) {
        uint32_t byte = memory.read8(s + i);
        // The match is tested before the end of the string, so a search for 0 finds the terminator
        // itself, as strchr does. The caller must have masked c to a byte.
        if (byte == c) {
            found = s + i;
            if (!last) return found;
        }
        if (byte == 0) break;
    }
    return found;
}

// Leading bytes of s that are (in = true) or are not in the set.
uint32_t span(const IopMemory& memory, uint32_t s, uint32_t set, bool in) {
    std::string chars = guestText(memory, set, kTextLimit);
    uint32_t n = 0;
    for (; n < kScanLimit; ++n) {
        uint32_t byte = memory.read8(s + n);
        // The terminator needs its own test: when counting bytes outside the set, it would
        // otherwise count as one of them. With in = false, "key=1" and the set "=" give 3.
        if (byte == 0 || (chars.find(static_cast<char>(byte)) != std::string::npos) != in) break;
    }
    return n;
}

// Parses a host copy of the text with the 64-bit host functions and narrows the result to 32 bits.
uint32_t convertNumber(IopCpuContext& context, IopMemory& memory, bool isSigned) {
    uint32_t s = context.gpr[kRegA0];
    uint32_t end = context.gpr[kRegA1];
    auto base = static_cast<int>(context.gpr[kRegA2]);
    std::string text = guestText(memory, s, kTextLimit);
    const char* begin = text.c_str();
    char* stop = nullptr;
    uint32_t value;
    // The host functions set errno but do not clear it; an old ERANGE would make a good number
    // saturate.
    errno = 0;
    if (isSigned) {
        long long wide = std::strtoll(begin, &stop, base);
        // Out-of-range values stop at the limits: "3000000000" gives 2147483647.
        value = static_cast<uint32_t>(static_cast<int32_t>(std::clamp<long long>(wide, INT32_MIN, INT32_MAX)));
    } else {
        // A 32-bit strtoul: the magnitude saturates, a minus sign negates it.
        unsigned long long wide = std::strtoull(begin, &stop, base);
        bool negative = text.find_first_not_of(" \t\n\v\f\r") != std::string::npos &&
                        text[text.find_first_not_of(" \t\n\v\f\r")] == '-';
        // strtoull already negates the value after a minus sign; negating again gives the
        // magnitude to test. "-5" has magnitude 5 and yields 0xFFFFFFFB, while "-4294967296" has
        // magnitude 2^32 and saturates.
        unsigned long long magnitude = negative ? 0ull - wide : wide;
        value = errno == ERANGE || magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wide);
    }
    // Offsets in the copy and in guest memory agree: for "42x" at 0x1000 the end pointer becomes
    // 0x1002. A null end pointer asks for nothing.
    if (end != 0) memory.write32(end, s + static_cast<uint32_t>(stop - begin));
    return value;
}

void saveJump(IopCpuContext& context, IopMemory& memory) {
    uint32_t env = context.gpr[kRegA0];
    for (uint32_t i = 0; i < kJumpBufferWords; ++i) memory.write32(env + 4 * i, context.gpr[kSavedRegisters[i]]);
    answer(context, 0);
}

void jump(IopCpuContext& context, IopMemory& memory) {
    uint32_t env = context.gpr[kRegA0];
    uint32_t value = context.gpr[kRegA1];
    for (uint32_t i = 0; i < kJumpBufferWords; ++i) context.gpr[kSavedRegisters[i]] = memory.read32(env + 4 * i);
    // saveJump answers 0 on its direct return, so a jump with value 0 delivers 1 to let the guest
    // tell the two apart.
    context.gpr[kRegV0] = value == 0 ? 1 : value;
}

}  // namespace

bool sysclibHle(uint32_t function, IopCpuContext& context, IopMemory& memory) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t a1 = context.gpr[kRegA1];
    uint32_t a2 = context.gpr[kRegA2];
    uint32_t& v0 = context.gpr[kRegV0];
    switch (function) {
    case 4: saveJump(context, memory); return true;
    case 5: jump(context, memory); return true;
    // The mask keeps the argument in 0 to 255, as toupper is undefined for other values except
    // EOF.
    case 6: v0 = static_cast<uint32_t>(std::toupper(static_cast<int>(a0 & 0xFF))); return true;
    case 7: v0 = static_cast<uint32_t>(std::tolower(static_cast<int>(a0 & 0xFF))); return true;
    case 8:
    case 9:
    case 18:
    case 35:
    case 37:
    case 43: v0 = 0; return true;
    case 10: {  // memchr
        v0 = 0;
        for (uint32_t i = 0, n = clampCount(a2); i < n; ++i) {
            if (memory.read8(a0 + i) == (a1 & 0xFF)) {
                v0 = a0 + i;
                break;
            }
        }
        return true;
    }
    case 11:
    case 15: answer(context, compareBytes(memory, a0, a1, clampCount(a2), false)); return true;
    case 12:  // memcpy: forward, byte by byte
        for (uint32_t i = 0, n = clampCount(a2); i < n; ++i) memory.write8(a0 + i, memory.read8(a1 + i));
        v0 = a0;
        return true;
    case 13: {  // memmove
        uint32_t n = clampCount(a2);
        // The whole source is read before the first write, so overlapping ranges come out right.
        // The forward loop of memcpy with dst = src + 1 would spread the first byte over the
        // range.
        std::vector<uint8_t> bytes(n);
        for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(memory.read8(a1 + i));
        for (uint32_t i = 0; i < n; ++i) memory.write8(a0 + i, bytes[i]);
        v0 = a0;
        return true;
    }
    case 14:
        for (uint32_t i = 0, n = clampCount(a2); i < n; ++i) memory.write8(a0 + i, a1);
        v0 = a0;
        return true;
    case 16:  // bcopy(src, dst, n)
        for (uint32_t i = 0, n = clampCount(a2); i < n; ++i) memory.write8(a1 + i, memory.read8(a0 + i));
        v0 = 0;
        return true;
    case 17:
        for (uint32_t i = 0, n = clampCount(a1); i < n; ++i) memory.write8(a0 + i, 0);
        v0 = 0;
        return true;
    case 19:
    case 42: {  // sprintf(buffer, format, ...), vsprintf(buffer, format, arguments)
        std::string format = guestText(memory, a1, kTextLimit);
        // The variable arguments of sprintf begin at index 2, after buffer and format; vsprintf
        // takes them from the list at a2 instead.
        IopCallArguments callArguments(context, memory, 2);
        IopVaListArguments listArguments(memory, a2);
        IopFormatArguments& arguments =
            function == 19 ? static_cast<IopFormatArguments&>(callArguments) : listArguments;
        // The text is complete on the host before anything is written, so an argument that lies in
        // the output buffer is still read with its old contents.
        std::string text = formatIopText(memory, format, arguments);
        for (uint32_t i = 0; i < text.size(); ++i) memory.write8(a0 + i, static_cast<uint8_t>(text[i]));
        memory.write8(a0 + static_cast<uint32_t>(text.size()), 0);
        answer(context, static_cast<int32_t>(text.size()));
        return true;
    }
    case 20:  // strcat
        // The end of dst is found before the copy starts, and the copy overwrites its old
        // terminator.
        copyString(memory, a0 + guestLength(memory, a0), a1, kScanLimit);
        v0 = a0;
        return true;
    case 21:
    case 25: v0 = findByte(memory, a0, a1 & 0xFF, false); return true;
    case 22: answer(context, compareBytes(memory, a0, a1, kScanLimit, true)); return true;
    case 23:
        copyString(memory, a0, a1, kScanLimit);
        v0 = a0;
        return true;
    case 24: v0 = span(memory, a0, a1, false); return true;
    case 26:
    case 32: v0 = findByte(memory, a0, a1 & 0xFF, true); return true;
    case 27: v0 = guestLength(memory, a0); return true;
    case 28:  // strncat
        // Appends at most a2 bytes, plus a terminator.
        copyString(memory, a0 + guestLength(memory, a0), a1, std::min(a2, kScanLimit));
        v0 = a0;
        return true;
    case 29: answer(context, compareBytes(memory, a0, a1, std::min(a2, kScanLimit), true)); return true;
    case 30: {  // strncpy: the text, then zeros up to n
        uint32_t n = clampCount(a2);
        bool ended = false;
        for (uint32_t i = 0; i < n; ++i) {
            // Past the terminator the source is no longer read: "ab" with n = 5 writes a, b and
            // three zeros. A text of n bytes or more gets no terminator.
            uint32_t byte = ended ? 0 : memory.read8(a1 + i);
            ended = ended || byte == 0;
            memory.write8(a0 + i, byte);
        }
        v0 = a0;
        return true;
    }
    case 31: {  // strpbrk
        uint32_t n = span(memory, a0, a1, false);
        // The span can end at a byte of the set, at the terminator or at the scan limit; only the
        // first is a hit.
        v0 = memory.read8(a0 + n) != 0 && n < kScanLimit ? a0 + n : 0;
        return true;
    }
    case 33: v0 = span(memory, a0, a1, true); return true;
    case 34: {  // strstr
        std::string haystack = guestText(memory, a0, kScanLimit);
        std::string needle = guestText(memory, a1, kTextLimit);
        size_t at = haystack.find(needle);
        v0 = at == std::string::npos ? 0 : a0 + static_cast<uint32_t>(at);
        return true;
    }
    case 36:
    case 38: v0 = convertNumber(context, memory, function == 36); return true;
    case 40:  // wmemcopy(dst, src, n words)
        // n counts words of 4 bytes, so the cap is a quarter of the byte limit.
        for (uint32_t i = 0, n = std::min(a2, kCopyLimit / 4); i < n; ++i) {
            memory.write32(a0 + 4 * i, memory.read32(a1 + 4 * i));
        }
        v0 = a0;
        return true;
    case 41:  // wmemset(dst, value, n words)
        for (uint32_t i = 0, n = std::min(a2, kCopyLimit / 4); i < n; ++i) memory.write32(a0 + 4 * i, a1);
        v0 = a0;
        return true;
    default: return false;
    }
}

}  // namespace kiln::iop::detail
