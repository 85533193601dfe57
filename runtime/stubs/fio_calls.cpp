/*
 * Turns guest registers into calls on the runtime's open-file table and puts the answers in v0.
 * Guest addresses first pass through guestRun, which gives a host pointer and the bytes left
 * there, and transfers are limited to that size. Reads are also shown to the VAG capture table
 * under their descriptor, and a successful close ends that capture. Every path through a handler
 * sets v0, with -1 for failure.
 */
#include "fio_calls.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "guest_memory_access.h"
#include "handler_registers.h"
#include "ps2_runtime.h"
#include "runtime_paths.h"
#include "vag_capture.h"

namespace ps2_stubs {
namespace {

void errorLine(const std::string& text) {
  // The line is put together first, so text and newline reach the stream in one piece.
  std::ostringstream line;
  line << text << '\n';
  std::cerr << line.str() << std::flush;
}

}  // namespace

void fioOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t pathAddress = argU32(ctx, 0);
  const uint32_t flags = argU32(ctx, 1);
  const GuestRun run = guestRun(rdram, pathAddress);
  if (!run.data) {
    errorLine("fioOpen error: Invalid path address");
    setV0Whole(ctx, -1);
    return;
  }
  if (!runtime) {
    setV0Whole(ctx, -1);
    return;
  }
  // The extra byte is for the terminator: a path of 1024 characters is accepted if its zero comes
  // next. The region's size still limits the scan, so it does not run past guest memory.
  const size_t scan = std::min<size_t>(run.size, kMaxFioPathBytes + 1);
  const void* nul = std::memchr(run.data, 0, scan);
  if (!nul) {
    std::ostringstream why;
    why << "fioOpen error: Path at 0x" << std::hex << pathAddress << " has no end within " << std::dec
        << kMaxFioPathBytes << " bytes";
    errorLine(why.str());
    setV0Whole(ctx, -1);
    return;
  }
  const std::string path(reinterpret_cast<const char*>(run.data), static_cast<const uint8_t*>(nul) - run.data);
  // The roots are built anew for each open, so it uses the runtime paths as they are now.
  setV0Whole(ctx, runtime->openFiles.open(path, flags, guestHostRoots(runtimePaths()), runtime->rom0));
}

void fioClose(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  const int32_t fd = static_cast<int32_t>(argU32(ctx, 0));
  // The table closes first; if it refuses the descriptor, the capture table is not told and no
  // voice is cached.
  if (!runtime || runtime->openFiles.close(fd) != 0) {
    setV0Whole(ctx, -1);
    return;
  }
  VagCaptureTable::processDefault().onClose(fd, [runtime](const uint8_t* bytes, size_t size, uint32_t address) {
    runtime->vagPlayer.cacheVoice(bytes, static_cast<uint32_t>(size), address);
  });
  setV0Whole(ctx, 0);
}

void fioRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const int32_t fd = static_cast<int32_t>(argU32(ctx, 0));
  const uint32_t buffer = argU32(ctx, 1);
  const uint32_t count = argU32(ctx, 2);
  const GuestRun run = guestRun(rdram, buffer);
  if (!run.data) {
    errorLine("fioRead error: Invalid buffer address for fd " + std::to_string(fd));
    setV0Whole(ctx, -1);
    return;
  }
  if (!runtime) {
    errorLine("fioRead error: Invalid file descriptor " + std::to_string(fd));
    setV0Whole(ctx, -1);
    return;
  }
  // Answered without asking the table, so a zero count gives 0 even for a descriptor that is not
  // open. A bad buffer address has already given -1.
  if (count == 0) {
    setV0Whole(ctx, 0);
    return;
  }
  // If 4096 bytes are asked for with 1000 left in the region, at most 1000 are read, and the game
  // sees the short count.
  const int64_t n = runtime->openFiles.read(fd, run.data, std::min(count, run.size));
  if (n < 0) {
    setV0Whole(ctx, -1);
    return;
  }
  // The capture gets the bytes really read, not the count asked for, along with their guest
  // address.
  VagCaptureTable::processDefault().onRead(fd, buffer, run.data, static_cast<size_t>(n));
  setV0Whole(ctx, n);
}

void fioWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const int32_t fd = static_cast<int32_t>(argU32(ctx, 0));
  const uint32_t count = argU32(ctx, 2);
  const GuestRun run = guestRun(rdram, argU32(ctx, 1));
  if (!run.data || !runtime) {
    setV0Whole(ctx, -1);
    return;
  }
  if (count == 0) {
    setV0Whole(ctx, 0);
    return;
  }
  const int64_t n = runtime->openFiles.write(fd, run.data, std::min(count, run.size));
  // The count is narrowed to 32 bits first, so v0 gets it sign-extended from there.
  setV0Whole(ctx, n < 0 ? -1 : int64_t(static_cast<int32_t>(n)));
}

void fioLseek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
  const int32_t fd = static_cast<int32_t>(argU32(ctx, 0));
  // Taken as signed, so a register value of 0xFFFFFFFC moves back by 4.
  const int32_t offset = static_cast<int32_t>(argU32(ctx, 1));
  const int32_t whence = static_cast<int32_t>(argU32(ctx, 2));
  if (!runtime) {
    errorLine("fioLseek error: Invalid file descriptor " + std::to_string(fd));
    setV0Whole(ctx, -1);
    return;
  }
  if (whence < 0 || whence > 2) {
    errorLine("fioLseek error: Invalid whence value " + std::to_string(whence) + " for fd " + std::to_string(fd));
    setV0Whole(ctx, -1);
    return;
  }
  const int64_t position = runtime->openFiles.seek(fd, offset, whence);
  if (position < 0) {
    setV0Whole(ctx, -1);
    return;
  }
  // 0x7FFFFFFF is the highest position that can be answered; one more would look negative to the
  // game, like an error.
  if (position >= 0x80000000ll) {
    errorLine("fioLseek warning: New position exceeds 32-bit for fd " + std::to_string(fd));
    setV0Whole(ctx, -1);
    return;
  }
  setV0Whole(ctx, position);
}

}  // namespace ps2_stubs
