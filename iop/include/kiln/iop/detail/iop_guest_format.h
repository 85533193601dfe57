// A small printf formatter for the IOP's sprintf and vsprintf, over IOP
// memory and the o32 calling convention. Conversions: d i u o x X c s p and
// %%, with the flags - + space 0 #, a width and a precision (numbers or *),
// and the lengths hh h l ll (z t j count as l). A 64-bit value takes two
// argument words starting at an even slot (or at a multiple of 8 in a
// va_list), low word first. Widths and precisions are cut to 4096, %n writes
// nothing, and any other conversion is copied as it stands. Each conversion
// reaches the host's snprintf only as a conversion rebuilt from checked
// characters, never as guest text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kiln/iop/detail/iop_cpu_context.h"

namespace kiln::iop::detail {

class IopMemory;

inline constexpr int kIopFormatFieldLimit = 4096;
inline constexpr size_t kIopFormatOutputLimit = 0x100000;

// Where the arguments after the format come from.
class IopFormatArguments {
public:
    virtual ~IopFormatArguments() = default;
    virtual uint32_t nextWord() = 0;
    virtual uint64_t nextDoubleWord() = 0;
};

// Argument slots of a call: slot i < 4 is a0 + i, slot i >= 4 the word at
// sp + 4 i; the first slot read is firstSlot.
class IopCallArguments : public IopFormatArguments {
public:
    IopCallArguments(const IopCpuContext& context, const IopMemory& memory, uint32_t firstSlot)
        : context_(context), memory_(memory), slot_(firstSlot) {}
    uint32_t nextWord() override;
    uint64_t nextDoubleWord() override;

private:
    uint32_t word(uint32_t slot) const;
    const IopCpuContext& context_;
    const IopMemory& memory_;
    uint32_t slot_;
};

// The words of a va_list in IOP memory.
class IopVaListArguments : public IopFormatArguments {
public:
    IopVaListArguments(const IopMemory& memory, uint32_t address) : memory_(memory), address_(address) {}
    uint32_t nextWord() override;
    uint64_t nextDoubleWord() override;

private:
    const IopMemory& memory_;
    uint32_t address_;
};

std::string formatIopText(const IopMemory& memory, std::string_view format, IopFormatArguments& arguments);

}  // namespace kiln::iop::detail
