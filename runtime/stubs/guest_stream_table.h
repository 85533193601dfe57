// Guest FILE handles of the C library's stdio replacements, and the fread and
// fflush handlers that use them.
//
// The table maps a guest stream handle to an open host stream. Nothing in the
// library replacements opens streams: the guest file table attaches them when
// it hands a FILE to the guest, and until it does every lookup finds nothing.
// Handle 0 is never looked up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "ps2_recompiled.h"

class PS2Runtime;

namespace ps2_stubs {

class GuestStreamTable {
 public:
  static GuestStreamTable& processDefault();

  // The table does not own the streams; whoever attaches one detaches it
  // before closing it.
  void attach(uint32_t handle, std::FILE* stream);
  void detach(uint32_t handle);
  std::FILE* find(uint32_t handle) const;  // null for 0 or an unknown handle

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, std::FILE*> streams_;
};

// fread(buffer, size, count, handle): at most as many whole items as fit
// between the buffer and the end of its guest region. v0 = items read.
void fread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// fflush(handle): handle 0 flushes every host output stream.
void fflush(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The same over a given table.
void freadWith(uint8_t* rdram, R5900Context* ctx, GuestStreamTable& streams);
void fflushWith(uint8_t* rdram, R5900Context* ctx, GuestStreamTable& streams);

}  // namespace ps2_stubs
