/*
 * Maps guest stream handles to host streams and runs the guest's fread and fflush on the host
 * streams found there. The plain handlers pass the process-wide table to the freadWith and
 * fflushWith versions, which do the work on whichever table they are given. A mutex guards the
 * map, and a stream must be attached before a handle can resolve. Arguments that cannot be used
 * are noted on standard error and reported to the guest as 0 items or -1.
 */
#include "guest_stream_table.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "guest_memory_access.h"
#include "handler_registers.h"

namespace ps2_stubs {

GuestStreamTable& GuestStreamTable::processDefault() {
  static GuestStreamTable table;
  return table;
}

void GuestStreamTable::attach(uint32_t handle, std::FILE* stream) {
  // A null stream is ignored too, so it leaves an existing mapping in place; detach is the way to
  // remove one.
  if (handle == 0 || !stream) return;
  std::lock_guard lock(mutex_);
  streams_[handle] = stream;
}

void GuestStreamTable::detach(uint32_t handle) {
  std::lock_guard lock(mutex_);
  streams_.erase(handle);
}

std::FILE* GuestStreamTable::find(uint32_t handle) const {
  if (handle == 0) return nullptr;
  std::lock_guard lock(mutex_);
  const auto it = streams_.find(handle);
  // The lock covers the lookup alone; the caller uses the stream after it is released.
  return it == streams_.end() ? nullptr : it->second;
}

void freadWith(uint8_t* rdram, R5900Context* ctx, GuestStreamTable& streams) {
  const uint32_t buffer = argU32(ctx, 0), size = argU32(ctx, 1), count = argU32(ctx, 2), handle = argU32(ctx, 3);
  const GuestRun run = guestRun(rdram, buffer);
  std::FILE* stream = streams.find(handle);
  if (run.data && stream && size != 0 && count != 0) {
    // Only whole items are asked for: with 100 bytes left in the region, size 16 and count 10,
    // fitting is min(10, 6) = 6. An item larger than the remaining region gives 0 without calling
    // the host or writing an error line.
    const size_t fitting = std::min<size_t>(count, run.size / size);
    setV0Whole(ctx, int64_t(fitting ? std::fread(run.data, size, fitting, stream) : 0));
    return;
  }
  std::ostringstream line;
  line << "fread error: Invalid arguments. Ptr: 0x" << std::hex << buffer << " (host ptr valid: "
       << (run.data ? 1 : 0) << "), Handle: 0x" << handle << " (file valid: " << (stream ? 1 : 0)
       << ")" << std::dec << ", Size: " << size << ", Count: " << count << "\n";
  std::cerr << line.str() << std::flush;
  setV0Whole(ctx, 0);
}

void fflushWith(uint8_t*, R5900Context* ctx, GuestStreamTable& streams) {
  const uint32_t handle = argU32(ctx, 0);
  if (handle == 0) {
    // Handle 0 bypasses the table, so this also flushes host streams that were never attached.
    setV0Whole(ctx, std::fflush(nullptr) == 0 ? 0 : -1);
    return;
  }
  if (std::FILE* stream = streams.find(handle)) {
    setV0Whole(ctx, std::fflush(stream) == 0 ? 0 : -1);
    return;
  }
  std::ostringstream line;
  line << "fflush error: Invalid file handle 0x" << std::hex << handle << "\n";
  std::cerr << line.str() << std::flush;
  setV0Whole(ctx, -1);
}

void fread(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { freadWith(rdram, ctx, GuestStreamTable::processDefault()); }
void fflush(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { fflushWith(rdram, ctx, GuestStreamTable::processDefault()); }

}  // namespace ps2_stubs
