// The guest C library's string and memory functions, run on the host over
// guest memory.
//
// Each address becomes a host location inside RDRAM or the scratchpad, and
// every access is bounded by the end of that region: the memory functions go
// on region by region and stop at the first byte with no location; a string
// that reaches the end of its region before its NUL ends there.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_stubs {

inline constexpr uint32_t kGuestSizeClamp = 0x2000000u;
inline constexpr uint32_t kSizeClampNotesPerName = 16;
inline constexpr size_t kCompareNoCaseLimit = 1024;

// How often each handler's size was clamped. The process has one default
// instance; tests make their own.
class SizeClampCounts {
 public:
  static SizeClampCounts& processDefault();
  // Raises the count of the name and returns the new count.
  uint32_t record(const std::string& name);
  uint32_t count(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> counts_;
};

// Sizes above 32 MiB become 32 MiB; the first 16 clamps of each name are
// noted on the standard error stream. A null name counts as "memop".
uint32_t clampGuestSize(uint32_t size, const char* name, SizeClampCounts& counts);
uint32_t clampGuestSize(uint32_t size, const char* name);

void memcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memmove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memset(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memclr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void memchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strncpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strncat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strncmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strlen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strrchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void strstr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// A case-insensitive strcmp (ASCII letters), over at most 1024 bytes of each.
void compareNoCase(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
