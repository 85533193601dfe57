// The guest C library's formatted printing, done on the host.
//
// The engine walks a format text and takes every argument where the guest's
// calling convention left it: argument slots in the registers and then on the
// guest stack, or a va_list in guest memory. A 64-bit value or double takes
// two 32-bit slots, the first one even (low half first). Each conversion is
// handed to the host's snprintf with a rebuilt conversion made only of
// characters the engine checked, so guest text never reaches the host
// formatter as a format, and %n writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ps2_recompiled.h"

class PS2Runtime;

// Arguments of a call: slot i < 8 is the low word of register 4 + i (a0..a3,
// t0..t3); slot i >= 8 is the word at stackBase + 4 (i - 8). An unreadable
// stack word counts as 0.
struct GuestRegisterArgs {
  uint8_t* rdram = nullptr;
  const R5900Context* ctx = nullptr;
  PS2Runtime* runtime = nullptr;
  uint32_t nextSlot = 0;
  uint32_t stackBase = 0;
};

// Arguments behind a guest va_list: 32-bit values at the address, 64-bit ones
// at the next multiple of 8.
struct GuestVaListArgs {
  uint8_t* rdram = nullptr;
  PS2Runtime* runtime = nullptr;
  uint32_t address = 0;
};

// Widths and precisions beyond this are cut to it: a guest cannot make the host
// build text of unbounded size.
inline constexpr int kGuestPrintfFieldLimit = 4096;

std::string formatGuestPrintf(uint8_t* rdram, std::string_view format, GuestRegisterArgs& args, PS2Runtime* runtime);
std::string formatGuestVprintf(uint8_t* rdram, std::string_view format, GuestVaListArgs& args, PS2Runtime* runtime);

namespace ps2_stubs {

inline constexpr size_t kPrintfFormatLimit = 1024;
inline constexpr size_t kPrintfStringArgLimit = 512;
inline constexpr size_t kPrintfTextLimit = 2048;
inline constexpr size_t kVsprintfTextLimit = 255;

// printf(format, ...): the text is measured and dropped; v0 = its length.
void printf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// _printf_r(reent, format, ...).
void printf_r(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// vsprintf(dest, format, va_list): at most 255 characters and a NUL at dest.
void vsprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
