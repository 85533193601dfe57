/*
 * Turns guest memory card calls into operations on the process-wide MemoryCardStore. Each run
 * function decodes argument registers, calls the store, writes any output values to guest memory
 * and returns the operation's result. The same run functions serve two entries: the mc handlers
 * drop that result and return 0, leaving the guest to collect the outcome through mcSync, while
 * memoryCardOp picks a function by number and returns the result directly. Calls without an
 * operation number, such as mcEnd and mcSync, go to the store themselves.
 */
#include "memory_card_calls.h"

#include <cstring>
#include <iterator>
#include <string>

#include "guest_memory_access.h"
#include "guest_pointer.h"
#include "handler_registers.h"
#include "memory_card_store.h"
#include "runtime_log.h"

namespace ps2_stubs {
namespace {

MemoryCardStore& store() { return MemoryCardStore::processDefault(); }

int32_t argI32(const R5900Context* ctx, int n) { return static_cast<int32_t>(argU32(ctx, n)); }

std::string pathArg(uint8_t* rdram, const R5900Context* ctx, int n) { return mcReadGuestPath(rdram, argU32(ctx, n)); }

// The buffer runs from the address to the end of its region, not to the length the guest asked
// for, so the store receives both the available size and the requested count.
McGuestBuffer bufferAt(uint8_t* rdram, uint32_t address) {
  const GuestRun run = guestRun(rdram, address);
  return {run.data, run.size};
}

// Skipped for address 0 and for an address whose bytes do not all lie in one region.
void storeBytes(uint8_t* rdram, uint32_t address, const void* bytes, uint32_t length) {
  if (address == 0) return;
  if (uint8_t* p = guestSpan(rdram, address, length)) std::memcpy(p, bytes, length);
}

// Writes the low byte first, the guest's byte order, whatever the host uses: 0x12345678 is stored
// as 78 56 34 12. Going byte by byte also means the address need not be aligned.
void storeWord(uint8_t* rdram, uint32_t address, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  storeBytes(rdram, address, bytes, 4);
}

// Each operation decodes its registers, runs, and gives its own result.
using Operation = int32_t (*)(uint8_t* rdram, const R5900Context* ctx);

int32_t runInit(uint8_t*, const R5900Context*) {
  store().init();
  return 0;
}

// The three output words are written during this call, not at the later sync. Each has its own
// pointer in a2, a3 and t0, and a pointer of 0 skips just that word.
int32_t runGetInfo(uint8_t* rdram, const R5900Context* ctx) {
  const int32_t port = argI32(ctx, 0);
  const McCardInfo info = store().getInfo(argU32(ctx, 0), argU32(ctx, 1));
  storeWord(rdram, argU32(ctx, 2), info.type);
  storeWord(rdram, argU32(ctx, 3), info.freeSpace);
  storeWord(rdram, argU32(ctx, 4), info.format);
  RUNTIME_LOG("[MC] GetInfo port=" << port << " type=" << info.type << " free=" << info.freeSpace
                                   << " format=" << info.format << " result=" << info.result << "\n");
  return info.result;
}

int32_t runOpen(uint8_t* rdram, const R5900Context* ctx) {
  const std::string path = pathArg(rdram, ctx, 2);
  return store().open(argU32(ctx, 0), argU32(ctx, 1), path, argU32(ctx, 3));
}

int32_t runClose(uint8_t*, const R5900Context* ctx) { return store().close(argI32(ctx, 0)); }

int32_t runSeek(uint8_t*, const R5900Context* ctx) {
  return store().seek(argI32(ctx, 0), argI32(ctx, 1), argU32(ctx, 2));
}

int32_t runRead(uint8_t* rdram, const R5900Context* ctx) {
  const int32_t count = argI32(ctx, 2);
  // A zero or negative count never resolves the address and passes an empty buffer; the count
  // still goes to the store unchanged, and the store decides the result.
  const McGuestBuffer buffer = count > 0 ? bufferAt(rdram, argU32(ctx, 1)) : McGuestBuffer{};
  return store().read(argI32(ctx, 0), buffer, count);
}

int32_t runWrite(uint8_t* rdram, const R5900Context* ctx) {
  const int32_t count = argI32(ctx, 2);
  const McGuestBuffer data = count > 0 ? bufferAt(rdram, argU32(ctx, 1)) : McGuestBuffer{};
  return store().write(argI32(ctx, 0), data, count);
}

int32_t runFlush(uint8_t*, const R5900Context* ctx) { return store().flush(argI32(ctx, 0)); }

int32_t runMkdir(uint8_t* rdram, const R5900Context* ctx) {
  const std::string path = pathArg(rdram, ctx, 2);
  return store().makeDirectory(argU32(ctx, 0), argU32(ctx, 1), path);
}

int32_t runChdir(uint8_t* rdram, const R5900Context* ctx) {
  // A path pointer of 0 is taken as an empty path without reading guest memory.
  const std::string path = argU32(ctx, 2) ? pathArg(rdram, ctx, 2) : std::string();
  const McChdirOutcome outcome = store().changeDirectory(argU32(ctx, 0), argU32(ctx, 1), path);
  RUNTIME_LOG("[MC] Chdir port=" << argI32(ctx, 0) << " '" << path << "' -> result=" << outcome.result << " cwd='"
                                 << outcome.directoryText << "'\n");
  // The directory text goes to the pointer in a3 with its NUL, so "/" takes 2 bytes. It is all or
  // nothing: if the text does not fit in the region, none of it is written and the result stays
  // the same.
  storeBytes(rdram, argU32(ctx, 3), outcome.directoryText.c_str(),
             static_cast<uint32_t>(outcome.directoryText.size() + 1));
  return outcome.result;
}

int32_t runGetDir(uint8_t* rdram, const R5900Context* ctx) {
  const std::string path = pathArg(rdram, ctx, 2);
  const int32_t maxEntries = argI32(ctx, 4);
  const uint32_t table = argU32(ctx, 5);
  // The store is told separately whether the guest gave a table, because an empty buffer alone is
  // ambiguous: it stands both for a table pointer of 0 and for an address that has no host memory.
  const int32_t result = store().getDir(argU32(ctx, 0), argU32(ctx, 1), path, maxEntries, table != 0,
                                        table ? bufferAt(rdram, table) : McGuestBuffer{});
  RUNTIME_LOG("[MC] GetDir port=" << argI32(ctx, 0) << " '" << path << "' maxent=" << maxEntries
                                  << " -> result=" << result << "\n");
  return result;
}

int32_t runSetFileInfo(uint8_t* rdram, const R5900Context* ctx) {
  const std::string path = pathArg(rdram, ctx, 2);
  return store().setFileInfo(argU32(ctx, 0), argU32(ctx, 1), path);
}

int32_t runDelete(uint8_t* rdram, const R5900Context* ctx) {
  const std::string path = pathArg(rdram, ctx, 2);
  return store().remove(argU32(ctx, 0), argU32(ctx, 1), path);
}

int32_t runFormat(uint8_t*, const R5900Context* ctx) { return store().format(argU32(ctx, 0), argU32(ctx, 1)); }
int32_t runUnformat(uint8_t*, const R5900Context* ctx) { return store().unformat(argU32(ctx, 0), argU32(ctx, 1)); }

// One port and slot pair covers both paths, so a rename stays on the same card.
int32_t runRename(uint8_t* rdram, const R5900Context* ctx) {
  const std::string oldPath = pathArg(rdram, ctx, 2);
  const std::string newPath = pathArg(rdram, ctx, 3);
  return store().rename(argU32(ctx, 0), argU32(ctx, 1), oldPath, newPath);
}

// By the IOP service's operation number.
constexpr Operation kIopOperations[] = {
    runInit,  runGetInfo, runOpen,        runClose,  runSeek,   runRead,     runWrite, runFlush,
    runChdir, runGetDir,  runSetFileInfo, runDelete, runFormat, runUnformat, runMkdir,
};
// memoryCardOp checks its index against kMcLastOperation alone, so the table must have exactly one
// entry for each number from 0 up to it. Adding an operation means changing both, and the position
// in the table is its number.
static_assert(std::size(kIopOperations) == kiln::iop::kMcLastOperation + 1);

// The operation's own return value is dropped on purpose of the calling scheme: v0 = 0 says that
// the command was accepted, even if it failed. mcSync is where the guest learns the real result.
void runCommand(Operation operation, uint8_t* rdram, R5900Context* ctx) {
  operation(rdram, ctx);
  setV0Whole(ctx, 0);
}

}  // namespace

void mcInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runInit, rdram, ctx); }

// Has no entry in the operation table, so it calls the store directly and is reachable only as a
// handler.
void mcEnd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  store().end();
  setV0Whole(ctx, 0);
}

void mcGetInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runGetInfo, rdram, ctx); }
void mcOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runOpen, rdram, ctx); }
void mcClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runClose, rdram, ctx); }
void mcSeek(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runSeek, rdram, ctx); }
void mcRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runRead, rdram, ctx); }
void mcWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runWrite, rdram, ctx); }
void mcFlush(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runFlush, rdram, ctx); }
void mcMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runMkdir, rdram, ctx); }
void mcChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runChdir, rdram, ctx); }
void mcGetDir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runGetDir, rdram, ctx); }
void mcSetFileInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runSetFileInfo, rdram, ctx); }
void mcDelete(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runDelete, rdram, ctx); }
void mcFormat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runFormat, rdram, ctx); }
void mcUnformat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runUnformat, rdram, ctx); }
void mcRename(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { runCommand(runRename, rdram, ctx); }

// The guest gets 0 here too; whatever the store answers is not passed on in v0.
void mcGetEntSpace(uint8_t*, R5900Context* ctx, PS2Runtime*) {
  store().getEntSpace();
  setV0Whole(ctx, 0);
}

// Reports the command and result the store hands over. v0 is 1 when there was one and -1 when
// there was none; in the second case the guest's output words are left untouched. The pointers are
// in a1 and a2, either may be 0, and a0 is not looked at, so the call does not wait.
void mcSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
  int32_t command = 0, result = 0;
  if (!store().sync(command, result)) {
    setV0Whole(ctx, -1);
    return;
  }
  RUNTIME_LOG("[MC] Sync cmd=" << command << " result=" << result << "\n");
  storeWord(rdram, argU32(ctx, 1), command);
  storeWord(rdram, argU32(ctx, 2), result);
  setV0Whole(ctx, 1);
}

int32_t memoryCardOp(uint8_t* guestBase, const kiln::iop::IopMemoryCardRequest& request) {
  // Must come before the table is indexed; a number past the last operation gives -1 and does not
  // reach the store.
  if (request.operation > kiln::iop::kMcLastOperation) return -1;
  R5900Context ctx;
  for (int i = 0; i < 5; ++i) ctx.gpr[kGprA0 + i] = _mm_set_epi64x(0, int64_t(request.arguments[i]));
  // Here the result goes straight back to the caller, with no step through runCommand, so an error
  // code is visible at once.
  return kIopOperations[request.operation](guestBase, &ctx);
}

}  // namespace ps2_stubs
