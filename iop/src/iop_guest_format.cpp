/*
 * Expands printf-style guest format strings into host text. The main loop parses each directive
 * and hands it to a converter, which pulls values through an argument reader: one reader follows a
 * guest call's registers and stack, the other a va_list in guest memory. Numbers and characters go
 * through the host's snprintf with a rebuilt format, while strings are read from guest memory and
 * padded by hand. Arguments must be taken strictly in directive order, since each read advances
 * the reader.
 */
#include "kiln/iop/detail/iop_guest_format.h"

#include <algorithm>
#include <cstdio>

#include "kiln/iop/detail/iop_memory.h"

namespace kiln::iop::detail {
namespace {

// Bounds the read of a %s argument that has no precision.
constexpr size_t kStringArgumentLimit = 0x100000;

enum class Length { kInt, kChar, kShort, kLong, kLongLong };

// For width and precision, -1 means absent, which differs from 0: %.0s prints nothing, %s the
// whole string.
struct ConversionDirective {
    std::string flags;
    int width = -1;
    int precision = -1;
    Length length = Length::kInt;
    char conversion = 0;
};

// Zero counts as a flag, so %08x parses as flag 0 and width 8.
bool isFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '0' || c == '#';
}

int clampField(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, 0, kIopFormatFieldLimit));
}

// Reads a number or a * at format[i]; -1 when neither is there.
int readField(std::string_view format, size_t& i, IopFormatArguments& arguments, bool* negative) {
    if (i < format.size() && format[i] == '*') {
        ++i;
        auto value = static_cast<int32_t>(arguments.nextWord());
        if (negative != nullptr) *negative = value < 0;
        // Widened before negation, because the lowest 32-bit value has no positive 32-bit
        // counterpart.
        return clampField(value < 0 ? -int64_t{value} : value);
    }
    if (i >= format.size() || format[i] < '0' || format[i] > '9') return -1;
    int64_t value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // Capping at every digit keeps a very long number from overflowing, while all its digits
        // are still consumed.
        value = std::min<int64_t>(value * 10 + (format[i] - '0'), kIopFormatFieldLimit);
        ++i;
    }
    return clampField(value);
}

// Flags "-", width 8, precision 3, length "ll" and conversion 'd' give "%-8.3lld".
std::string hostConversion(const ConversionDirective& directive, const char* length, char conversion) {
    std::string text = "%" + directive.flags;
    if (directive.width >= 0) text += std::to_string(directive.width);
    if (directive.precision >= 0) text += "." + std::to_string(directive.precision);
    return text + length + conversion;
}

// The first pass only measures; the extra byte holds snprintf's terminator and is cut off
// afterwards. Value must match the length and conversion in the format.
template <typename Value>
std::string hostFormat(const std::string& format, Value value) {
    int size = std::snprintf(nullptr, 0, format.c_str(), value);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), value);
    text.resize(static_cast<size_t>(size));
    return text;
}

// Only ll takes two words; a single l stays at one 32-bit word. Narrow lengths are cut first: word
// 0x1FF gives -1 for %hhd and 255 for %hhu.
uint64_t integerArgument(const ConversionDirective& directive, IopFormatArguments& arguments, bool isSigned) {
    if (directive.length == Length::kLongLong) return arguments.nextDoubleWord();
    uint32_t word = arguments.nextWord();
    switch (directive.length) {
    case Length::kChar: word = isSigned ? static_cast<uint32_t>(static_cast<int8_t>(word)) : (word & 0xFF); break;
    case Length::kShort:
        word = isSigned ? static_cast<uint32_t>(static_cast<int16_t>(word)) : (word & 0xFFFF);
        break;
    default: break;
    }
    // The host prints 64 bits, so the sign must be extended: 0xFFFFFFFF becomes -1 for %d but
    // stays 4294967295 for %u.
    return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(word))) : word;
}

std::string convert(const IopMemory& memory, const ConversionDirective& directive, IopFormatArguments& arguments) {
    switch (directive.conversion) {
    case 'd':
    case 'i':
        return hostFormat(hostConversion(directive, "ll", 'd'),
                          static_cast<long long>(integerArgument(directive, arguments, true)));
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        return hostFormat(hostConversion(directive, "ll", directive.conversion),
                          static_cast<unsigned long long>(integerArgument(directive, arguments, false)));
    case 'p': {
        ConversionDirective pointer = directive;
        pointer.flags += '#';
        return hostFormat(hostConversion(pointer, "", 'x'), static_cast<unsigned>(arguments.nextWord()));
    }
    case 'c': {
        ConversionDirective character = directive;
        character.precision = -1;
        return hostFormat(hostConversion(character, "", 'c'), static_cast<int>(arguments.nextWord() & 0xFF));
    }
    case 's': {
        uint32_t address = arguments.nextWord();
        size_t limit = directive.precision >= 0 ? static_cast<size_t>(directive.precision) : kStringArgumentLimit;
        // The precision also limits the null text: %.3s with address 0 gives "(nu".
        std::string text = address == 0 ? std::string("(null)").substr(0, limit) : memory.readString(address, limit);
        // Pad by hand: the text itself never passes through the host formatter.
        size_t width = directive.width > 0 ? static_cast<size_t>(directive.width) : 0;
        if (text.size() >= width) return text;
        bool left = directive.flags.find('-') != std::string::npos;
        std::string fill(width - text.size(), ' ');
        return left ? text + fill : fill + text;
    }
    // Consumes the pointer to keep later arguments aligned, but writes nothing to guest memory.
    case 'n': arguments.nextWord(); return {};
    default: return {};
    }
}

}  // namespace

// Slots 0 to 3 are a0 to a3. Slot 4 lies at sp + 16, as the first 16 stack bytes belong to the
// register arguments.
uint32_t IopCallArguments::word(uint32_t slot) const {
    if (slot < 4) return context_.gpr[kRegA0 + slot];
    return memory_.read32(context_.gpr[kRegSp] + 4 * slot);
}

uint32_t IopCallArguments::nextWord() {
    return word(slot_++);
}

uint64_t IopCallArguments::nextDoubleWord() {
    // A 64-bit value starts at an even slot: from slot 1 it skips to a2 and a3, from slot 3 to sp
    // + 16.
    slot_ = (slot_ + 1) & ~1u;
    uint64_t low = word(slot_);
    uint64_t high = word(slot_ + 1);
    slot_ += 2;
    return low | (high << 32);
}

uint32_t IopVaListArguments::nextWord() {
    uint32_t value = memory_.read32(address_);
    address_ += 4;
    return value;
}

uint64_t IopVaListArguments::nextDoubleWord() {
    // Rounds up to 8 bytes, so 0x1004 reads from 0x1008 and leaves the cursor at 0x1010.
    address_ = (address_ + 7) & ~7u;
    uint64_t low = memory_.read32(address_);
    uint64_t high = memory_.read32(address_ + 4);
    address_ += 8;
    return low | (high << 32);
}

std::string formatIopText(const IopMemory& memory, std::string_view format, IopFormatArguments& arguments) {
    std::string out;
    size_t i = 0;
    while (i < format.size() && out.size() < kIopFormatOutputLimit) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        size_t start = i++;
        ConversionDirective directive;
        while (i < format.size() && isFlag(format[i])) {
            if (directive.flags.find(format[i]) == std::string::npos) directive.flags += format[i];
            ++i;
        }
        bool negativeWidth = false;
        directive.width = readField(format, i, arguments, &negativeWidth);
        // A negative * width means left alignment with its magnitude: -6 acts like %-6.
        if (negativeWidth && directive.flags.find('-') == std::string::npos) directive.flags += '-';
        if (i < format.size() && format[i] == '.') {
            ++i;
            bool negativePrecision = false;
            directive.precision = readField(format, i, arguments, &negativePrecision);
            // A bare dot means precision 0. A negative * precision counts as absent, so that test
            // must come last.
            if (directive.precision < 0) directive.precision = 0;
            if (negativePrecision) directive.precision = -1;
        }
        while (i < format.size()) {
            char l = format[i];
            if (l == 'h') {
                directive.length = directive.length == Length::kShort ? Length::kChar : Length::kShort;
            } else if (l == 'l') {
                directive.length = directive.length == Length::kLong ? Length::kLongLong : Length::kLong;
            } else if (l == 'z' || l == 't' || l == 'j') {
                directive.length = Length::kLong;
            } else {
                break;
            }
            ++i;
        }
        // The format ended inside a directive; its text is copied out unchanged.
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        directive.conversion = format[i++];
        if (directive.conversion == '%') {
            out += '%';
            continue;
        }
        // An unknown conversion is copied literally and takes no value argument, though any *
        // fields have already consumed theirs.
        if (std::string_view("diuoxXpcsn").find(directive.conversion) == std::string_view::npos) {
            out.append(format.substr(start, i - start));
            continue;
        }
        out += convert(memory, directive, arguments);
    }
    // The loop checks the limit only between steps, so the last conversion can overshoot it.
    if (out.size() > kIopFormatOutputLimit) out.resize(kIopFormatOutputLimit);
    return out;
}

}  // namespace kiln::iop::detail
