// The number table, the SetSyscall overrides and the report of numbers that
// nothing handles.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "eegen/binding_list.h"
#include "ee_interrupt_syscalls.h"
#include "ee_osd_config.h"
#include "ee_sync_syscalls.h"
#include "ee_system_syscalls.h"
#include "ee_thread_syscalls.h"
#include "guest_libc_handlers.h"
#include "syscall_fixture.h"

namespace {

using namespace ps2_syscalls;

// Written from the kernel's list of numbers, not from the table in the code.
// The SIF calls (0x76, 0x77, 0x79, 0x7A and their interrupt forms) belong to
// the SIF library, which installs them (tests/sif).
const std::map<int32_t, SyscallHandler>& expectedRows() {
  // The sign is part of the key: 0x5A is copyGuestMemory while -0x5A is ReferEventFlagStatus, and
  // EnableIntc pairs 0x14 with -0x1A, not with -0x14. A negative row therefore can't be derived
  // from its positive one and has to be listed. A number written twice here would silently keep a
  // single entry, which would throw off the size comparison in the test below.
  static const std::map<int32_t, SyscallHandler> rows = {
      {0x1, ps2_stubs::returnZero}, {0x61, ps2_stubs::returnZero}, {0x62, ps2_stubs::returnZero},
      {0x64, ps2_stubs::returnZero}, {0x78, ps2_stubs::returnZero}, {0x85, ps2_stubs::returnZero},
      {-0x68, ps2_stubs::returnZero}, {-0x78, ps2_stubs::returnZero},
      {0x2, GsSetCrt}, {0x4, ExitThread}, {0x23, ExitThread},
      {0x10, AddIntcHandler}, {0x11, RemoveIntcHandler}, {0x12, AddDmacHandler}, {0x13, RemoveDmacHandler},
      {0x14, EnableIntc}, {-0x1A, EnableIntc}, {0x15, DisableIntc}, {-0x1B, DisableIntc},
      {0x16, EnableDmac}, {-0x1C, EnableDmac}, {0x17, DisableDmac}, {-0x1D, DisableDmac},
      {0x18, SetAlarm}, {0xFC, SetAlarm}, {-0x1E, SetAlarm}, {-0xFD, SetAlarm},
      {0x19, ReleaseAlarm}, {0xFE, ReleaseAlarm}, {-0x1F, ReleaseAlarm}, {-0xFF, ReleaseAlarm},
      {0x20, CreateThread}, {0x21, DeleteThread}, {0x22, StartThread}, {0x24, ExitDeleteThread},
      {0x25, TerminateThread}, {-0x26, TerminateThread}, {0x29, ChangeThreadPriority},
      {0x2B, RotateThreadReadyQueue}, {0x2D, ReleaseWaitThread}, {0x2F, GetThreadId}, {-0x2F, GetThreadId},
      {0x30, ReferThreadStatus}, {0x32, SleepThread}, {0x33, WakeupThread}, {0x35, CancelWakeupThread},
      {0x37, SuspendThread}, {-0x38, SuspendThread}, {0x39, ResumeThread}, {-0x3A, ResumeThread},
      {0x3C, SetupThread}, {0x3D, SetupHeap}, {0x3E, EndOfHeap},
      {0x40, CreateSema}, {0x41, DeleteSema}, {0x42, SignalSema}, {0x44, WaitSema},
      {0x45, PollSema}, {-0x46, PollSema}, {0x47, ReferSemaStatus}, {-0x48, ReferSemaStatus},
      {0x4A, SetOsdConfigParam}, {0x4B, GetOsdConfigParam},
      {0x50, CreateEventFlag}, {0x51, DeleteEventFlag}, {0x52, SetEventFlag},
      {0x54, ClearEventFlag}, {-0x55, ClearEventFlag}, {0x56, WaitEventFlag},
      {0x57, PollEventFlag}, {-0x58, PollEventFlag}, {0x59, ReferEventFlagStatus},
      {-0x5A, ReferEventFlagStatus}, {0x5A, copyGuestMemory}, {0x5B, readSyscallVector},
      {0x5C, EnableIntcHandler}, {-0x5C, EnableIntcHandler}, {0x5D, DisableIntcHandler},
      {-0x5D, DisableIntcHandler}, {0x5E, EnableDmacHandler}, {-0x5E, EnableDmacHandler},
      {0x5F, DisableDmacHandler}, {-0x5F, DisableDmacHandler},
      {0x6E, SetOsdConfigParam2}, {0x6F, GetOsdConfigParam2}, {0x70, GsGetIMR}, {0x71, GsPutIMR},
      {0x73, SetVSyncFlag}, {0x74, SetSyscall},
      {0x7C, ignoreCall}, {-0x7C, ignoreCall},
      {0x7F, GetMemorySize}, {0x82, resetTlb}, {0x83, findGuestWord},
      {-0x2A, iChangeThreadPriority}, {-0x2C, iRotateThreadReadyQueue}, {-0x2E, iReleaseWaitThread},
      {-0x31, iReferThreadStatus}, {-0x34, iWakeupThread}, {-0x36, iCancelWakeupThread},
      {-0x43, iSignalSema}, {-0x49, iDeleteSema}, {-0x53, iSetEventFlag},
      {-0x70, iGsGetIMR}, {-0x71, iGsPutIMR},
  };
  return rows;
}

TEST(SyscallTable, EveryNumberReachesItsHandlerAndNoOtherNumberHasOne) {
  for (int32_t number = -0x200; number <= 0x200; ++number) {
    const auto it = expectedRows().find(number);
    // A number without a row expects nullptr, so the sweep also catches a handler that was added
    // to the table but not here.
    const SyscallHandler expected = it != expectedRows().end() ? it->second : nullptr;
    EXPECT_EQ(findSyscallHandler(number), expected) << "number " << number;
  }
  // The lookup returns one handler per number and can't show a second row for it; the sizes can.
  // They also differ if the table gains a row outside the swept range of -0x200 to 0x200.
  EXPECT_EQ(syscallTable().size(), expectedRows().size()) << "a number appears twice in the table";
}

// The game's stubs go straight to the handlers: every binding of the
// profile's kernel section is an address bound to one of the table's handlers.
TEST(SyscallTable, TheGamesDirectBindingsNameTableHandlersByAddress) {
  std::ifstream in(GAME_PROFILE);
  std::stringstream text;
  text << in.rdbuf();
  // The parsed entries carry line numbers, while the section borders are comment lines. The raw
  // text is therefore scanned a second time, and the two line counts must agree for the filter
  // below to pick the right entries.
  const eegen::BindingList profile = eegen::parseBindingList(text.str(), "game_profile.txt");
  // The kernel section runs from its heading to the next comment that
  // follows one of its bindings.
  int kernelFirst = 0, kernelLast = 0, lineNo = 0;
  bool sawBinding = false;
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    // Blank lines and comments are counted too, since the number has to match a position in the
    // file.
    ++lineNo;
    // Only a '#' in the first column makes a comment; an indented one would pass for a binding
    // here.
    const bool comment = line.rfind('#', 0) == 0;
    if (kernelFirst == 0) {
      if (line.rfind("# EE kernel calls", 0) == 0) kernelFirst = lineNo;
    } else if (kernelLast == 0) {
      if (comment && sawBinding) kernelLast = lineNo;
      if (!comment && !line.empty()) sawBinding = true;
    }
  }
  // An unreadable profile ends here as well: its text is empty, so no heading is found.
  ASSERT_GT(kernelFirst, 0) << "the profile has no kernel section";
  // kernelLast stays 0 when no comment follows the bindings, so the section can't be the last
  // thing in the profile.
  ASSERT_GT(kernelLast, kernelFirst);
  eegen::BindingList list;
  for (const eegen::BindingEntry& e : profile.entries)
    if (e.line > kernelFirst && e.line < kernelLast) list.entries.push_back(e);
  std::set<std::string> names;
  // Several rows can share a handler, as 0x14 and -0x1A do; the set folds them into one name. One
  // leading underscore is dropped and the namespace added to get the spelling that the profile
  // uses.
  for (const SyscallRow& row : syscallTable()) {
    std::string name = row.name;
    if (name[0] == '_') name.erase(0, 1);
    names.insert("ps2_syscalls::" + name);
  }
  std::set<uint32_t> addresses;
  std::map<std::string, int> perHandler;
  for (const eegen::BindingEntry& e : list.entries) {
    // This has to be an ASSERT, because the next line dereferences the optional address.
    ASSERT_TRUE(e.address.has_value()) << "line " << e.line;
    // insert reports false for an address already in the set, so binding one address twice fails.
    EXPECT_TRUE(addresses.insert(*e.address).second) << "line " << e.line;
    EXPECT_EQ(names.count(e.handler), 1u) << e.handler;
    ++perHandler[e.handler];
  }
  // The totals are pinned to the profile: adding or removing a kernel binding means changing this
  // number too. Handlers bound at two addresses count twice in it.
  EXPECT_EQ(list.entries.size(), 46u);
  EXPECT_EQ(perHandler["ps2_syscalls::iWakeupThread"], 2);
  EXPECT_EQ(perHandler["ps2_syscalls::DisableDmac"], 2);
  EXPECT_EQ(perHandler["ps2_syscalls::resetTlb"], 2);
  EXPECT_TRUE(addresses.count(0x4450a8));
}

using SyscallDispatch = SyscallFixture;

// v0 starts at 77 so that leaving it alone and clearing it look different. Number 0x7C has to go
// first, while the 77 is still there. Number 0x3 has neither a row nor an override, and dispatch
// answers false for it.
TEST_F(SyscallDispatch, ReturnZeroClearsV0AndIgnoreCallLeavesIt) {
  guest_shape::setGpr32(&caller, ee_reg::kV0, 77);
  ASSERT_TRUE(dispatchSyscallNumber(0x7C, rdram, &caller, &runtime));
  EXPECT_EQ(gprLow32(caller, ee_reg::kV0), 77u);
  ASSERT_TRUE(dispatchSyscallNumber(-0x68, rdram, &caller, &runtime));
  EXPECT_EQ(gprLow32(caller, ee_reg::kV0), 0u);
  EXPECT_FALSE(dispatchSyscallNumber(0x3, rdram, &caller, &runtime));
}

TEST_F(SyscallDispatch, TheSyscallEntryRunsTheKernelHandlerOfV1WhenTheCodeIsZero) {
  guest_shape::setGpr32(&caller, ee_reg::kV1, 0x7F);
  ASSERT_TRUE(runtime.handleSyscall(rdram, &caller, 0));
  EXPECT_EQ(gprLow32(caller, ee_reg::kV0), 0x2000000u);
  // The interrupt forms arrive as negative numbers in v1.
  guest_shape::setGpr32(&caller, ee_reg::kV1, static_cast<uint32_t>(-0x2F));
  // v1 holds 0xFFFFFFD1 here, which must be read back as the signed number -0x2F to find its row.
  ASSERT_TRUE(runtime.handleSyscall(rdram, &caller, 0));
  EXPECT_EQ(gprLow32(caller, ee_reg::kV0), 1u);  // GetThreadId: the main thread
}

// The override is stored as a word in the guest's vector, at offset 4 * 0x3C = 0xF0. Dispatching
// the number then doesn't return: it pushes an invocation on the current thread and leaves by
// throwing EeDispatcherTransfer.
TEST_F(SyscallDispatch, AnOverrideRunsTheGuestHandlerOnTheCallerAsAPushedCall) {
  ASSERT_EQ(v0(SetSyscall, {0x3C, kernel_guest::kWorker}), 0);
  EXPECT_EQ(word(PS2Runtime::kSyscallVector + 4 * 0x3C), kernel_guest::kWorker);
  EXPECT_EQ(v0(readSyscallVector, {0x3C}), static_cast<int32_t>(kernel_guest::kWorker));

  guest_shape::setGpr32(&caller, ee_reg::kA0, 0x55);
  bool transferred = false;
  try {
    dispatchSyscallNumber(0x3C, rdram, &caller, &runtime);
  } catch (const EeDispatcherTransfer&) {
    transferred = true;
  }
  ASSERT_TRUE(transferred);
  EeThread* main = s->findThread(1);
  // Must hold before back() is called, which is undefined on an empty container.
  ASSERT_EQ(main->invocations.size(), 1u);
  const EeInvocation& inv = main->invocations.back();
  EXPECT_EQ(inv.kind(), EeInvocationKind::SyscallOverride);
  EXPECT_EQ(inv.tag(), 0x3Cu);
  EXPECT_EQ(inv.context().pc, kernel_guest::kWorker);
  EXPECT_EQ(gprLow32(inv.context(), ee_reg::kA0), 0x55u);  // the caller's arguments pass through
  EXPECT_EQ(gprLow32(inv.context(), ee_reg::kRa), 0u);
  EXPECT_NE(gprLow32(inv.context(), ee_reg::kSp), 0u);

  // While that call is on the thread, its own number reaches the built-in
  // SetupThread.
  guest_shape::setGpr32(&caller, ee_reg::kA1, 0x1FC0000);
  guest_shape::setGpr32(&caller, ee_reg::kA2, 0x40000);
  guest_shape::setGpr32(&caller, ee_reg::kA0, 0);
  // If the override were chosen again here, a guest handler that calls the number it replaces
  // could not reach the built-in one. The result is the built-in's stack top, 0x1FC0000 + 0x40000
  // = 0x2000000.
  ASSERT_TRUE(dispatchSyscallNumber(0x3C, rdram, &caller, &runtime));
  EXPECT_EQ(gprLow32(caller, ee_reg::kV0), 0x2000000u);
  EXPECT_EQ(main->stack, 0x1FC0000u);
  EXPECT_EQ(main->stackSize, 0x40000);
}

// The two cases end differently. Address 0 removes the override, so the number gets its table
// handler back and returns the memory size. An address without a function keeps the override in
// force: dispatch still reports the call as handled, but v0 is -1 and the built-in doesn't run.
TEST_F(SyscallDispatch, ARemovedOverrideAndOneWithoutAFunctionFallBackOrFail) {
  ASSERT_EQ(v0(SetSyscall, {0x7F, kernel_guest::kWorker}), 0);
  ASSERT_EQ(v0(SetSyscall, {0x7F, 0}), 0);
  EXPECT_EQ(word(PS2Runtime::kSyscallVector + 4 * 0x7F), 0u);
  ASSERT_TRUE(dispatchSyscallNumber(0x7F, rdram, &caller, &runtime));
  EXPECT_EQ(gprLow32(caller, ee_reg::kV0), 0x2000000u);

  ASSERT_EQ(v0(SetSyscall, {0x7F, 0x00400000}), 0);  // no recompiled function there
  ASSERT_TRUE(dispatchSyscallNumber(0x7F, rdram, &caller, &runtime));
  EXPECT_EQ(static_cast<int32_t>(gprLow32(caller, ee_reg::kV0)), -1);
}

TEST_F(SyscallDispatch, SetSyscallRefusesNumbersOutsideTheVector) {
  // Number 0xFFFFFFFF is -1 as a signed index and would land on the word just before the vector,
  // so that word is watched for a stray write.
  const uint32_t before = word(PS2Runtime::kSyscallVector - 4);
  for (uint32_t number : {0xFFFFFFFFu, 256u, 0x10000u}) {
    EXPECT_EQ(v0(SetSyscall, {number, kernel_guest::kWorker}), -1) << number;
    uint32_t handler = 0;
    // A refused number must not be left behind in the runtime's override lookup either.
    EXPECT_FALSE(runtime.findSyscallOverride(static_cast<int32_t>(number), handler));
  }
  EXPECT_EQ(word(PS2Runtime::kSyscallVector - 4), before);
  // 255 is the last slot, at offset 0x3FC; 256 above is the first number past it.
  EXPECT_EQ(v0(SetSyscall, {255, kernel_guest::kWorker}), 0);
  EXPECT_EQ(word(PS2Runtime::kSyscallVector + 4 * 255), kernel_guest::kWorker);
}

// The search resumes one character after each match, so overlapping matches count separately. The
// needle must not be empty, or each position would match.
int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(SyscallDispatch, UnknownNumbersAreReportedWithTheCountLineOnTheFirstAndEvery5000thCall) {
  UnknownSyscallCounter counter;
  caller.pc = 0x1234;
  guest_shape::setGpr32(&caller, ee_reg::kRa, 0x5678);
  guest_shape::setGpr32(&caller, ee_reg::kV1, 0x99);
  guest_shape::setGpr32(&caller, ee_reg::kA0, 0xA0);
  guest_shape::setGpr32(&caller, ee_reg::kV0, 0x42);
  testing::internal::CaptureStderr();
  // With a code of 0 the reported number comes from v1. The text must show v0 as 0x42, so the
  // registers are printed before the call clears v0.
  reportUnimplementedSyscall(rdram, &caller, &runtime, 0, counter);
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first,
            "[Syscall TODO] encoded=0x0 v1=0x99 v0=0x42 a0=0xa0 a1=0x0 a2=0x0 a3=0x0 pc=0x1234\n"
            "Warning: Unimplemented PS2 syscall called. PC=0x1234, RA=0x5678, Encoded=0x0, v0=0x42, v1=0x99, "
            "Chosen=0x99\n"
            "  Args: $a0=0xa0, $a1=0x0, $a2=0x0, $a3=0x0\n"
            "  -> Unknown syscallId=0x99 hits=1\n");
  // Both 64-bit halves are checked, because writing only the low word would leave old upper bits
  // in the 128-bit register.
  EXPECT_EQ(_mm_extract_epi64(caller.gpr[ee_reg::kV0], 0), 0);
  EXPECT_EQ(_mm_extract_epi64(caller.gpr[ee_reg::kV0], 1), 0);

  testing::internal::CaptureStderr();
  // Calls 2 to 4999 make 4998 reports, each with its register line but none with a count line.
  for (int i = 2; i <= 4999; ++i) reportUnimplementedSyscall(rdram, &caller, &runtime, 0, counter);
  const std::string upTo4999 = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(upTo4999, "-> Unknown"), 0);
  EXPECT_EQ(countOf(upTo4999, "[Syscall TODO]"), 4998);
  testing::internal::CaptureStderr();
  // This is call 5000 for 0x99 on the same counter.
  reportUnimplementedSyscall(rdram, &caller, &runtime, 0, counter);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("  -> Unknown syscallId=0x99 hits=5000\n"),
            std::string::npos);
  // Another number, chosen by its code field, counts on its own.
  testing::internal::CaptureStderr();
  // v1 still holds 0x99, so Chosen=0x3 shows that a nonzero code takes precedence over it.
  reportUnimplementedSyscall(rdram, &caller, &runtime, 0x3, counter);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Chosen=0x3\n"), std::string::npos);
}

}  // namespace
