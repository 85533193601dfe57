/*
 * Watches one guest word with per-thread perf events and keeps a history of who wrote it.
 * armDataBreakpoint checks that the kernel accepts such an event, installs the SIGTRAP handler and
 * publishes the word's host address; armThreadsLocked then opens the events, called from the
 * installer thread or from armDataBreakpointThreads. A write traps into dataBreakpointHandler,
 * which fills a ring slot and may call report. All of them share the one BreakpointState. The
 * handler has to be in place before the address is published, because no thread is armed while the
 * address is null.
 */
#include "data_breakpoint.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <set>
#include <thread>

#include "ee_bad_return_hook.h"

namespace {

// Must stay a power of two: slots are picked with & (kRingSize - 1).
constexpr int kRingSize = 32;
constexpr int kReportLimit = 8;
constexpr int kStackFrames = 10;
#ifndef TRAP_PERF
constexpr int TRAP_PERF = 6;
#endif
constexpr uint64_t kSigData = 0x6B696C6E64627031ull;  // marks our events' traps

// watchedHostWord is the switch for the rest: while it is null the handler records nothing and
// armThreadsLocked opens nothing. The plain fields beside it are set before it is stored, so a
// handler that loads the address on a first arming also sees the range and the mode.
struct BreakpointState {
  std::atomic<uint32_t*> watchedHostWord{nullptr};
  uint32_t watchedGuestOffset = 0;
  bool logOnly = false;
  uint32_t plausibleLow = 0, plausibleHigh = 0;
  std::atomic<int> reportCount{0};
  std::atomic<int> writeIndex{0};
  DataBreakpointWrite ring[kRingSize] = {};
  // Keeps a report and a ring printout from mixing their lines on stderr.
  std::mutex dbgMutex;
  std::mutex armMutex;      // the installer and armDataBreakpointThreads
  std::map<pid_t, int> armed;  // thread -> its event, under armMutex
  // The SIGTRAP action found at installation; passOn hands it the traps that are not ours.
  struct sigaction previous = {};
  bool handlerInstalled = false;
};

// Built on the first call. armDataBreakpoint makes that call before it installs the handler, so
// the construction never happens inside a trap.
BreakpointState& state() {
  static BreakpointState s;
  return s;
}

pid_t currentTid() { return pid_t(syscall(SYS_gettid)); }

long perfEventOpen(perf_event_attr& attr, pid_t tid) {
  // The arguments after tid are cpu -1 (follow the thread on whichever CPU it runs) and group -1
  // (no event group).
  return syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC);
}

// One write-breakpoint event on the word for one thread; the fd or -1. The
// event sends the thread a synchronous SIGTRAP after each write (Linux 5.13
// and later; older kernels refuse the attribute and nothing is armed).
int openBreakpointEvent(uint32_t* word, pid_t tid) {
  perf_event_attr attr{};
  attr.type = PERF_TYPE_BREAKPOINT;
  attr.size = sizeof attr;
  attr.bp_type = HW_BREAKPOINT_W;
  attr.bp_addr = reinterpret_cast<uint64_t>(word);
  // The kernel wants a four-byte breakpoint on a four-byte boundary; parseDataBreakpoint clears
  // the low two address bits for that.
  attr.bp_len = HW_BREAKPOINT_LEN_4;
  // A period of 1 makes each write an overflow of the event, and so a trap.
  attr.sample_period = 1;
  // Writes the kernel makes itself, such as a read() straight into guest memory, therefore do not
  // trap.
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  attr.sigtrap = 1;
  // The kernel rejects sigtrap unless this is set as well.
  attr.remove_on_exec = 1;
  attr.sig_data = kSigData;
  return int(perfEventOpen(attr, tid));
}

void closeEvent(int fd) { close(fd); }

// Goes straight to the descriptor, past stdio's buffer and lock, since it also runs inside the
// trap handler. A short write continues with the rest; an error drops what is left.
void writeText(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= size_t(n);
  }
}

void printLine(const char* format, auto... args) {
  char line[512];
  const int n = std::snprintf(line, sizeof line, format, args...);
  // snprintf returns the length the full text would have had. For 600 characters only 511 are in
  // the buffer, so the length is capped there.
  if (n > 0) writeText(line, std::min(size_t(n), sizeof line - 1));
}

// "name+0xoff" for an address that dladdr resolves, else empty.
bool symbolFor(uint64_t address, char* out, size_t outSize, uint64_t& displacement) {
  Dl_info info{};
  // On failure neither out nor displacement is set; callers must print something else instead.
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_sname == nullptr) return false;
  int status = -1;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  // Demangling fails for plain C names, which are then used as they are. Only the name goes into
  // out; the offset is returned through displacement.
  std::snprintf(out, outSize, "%s", status == 0 && demangled ? demangled : info.dli_sname);
  std::free(demangled);
  displacement = address - reinterpret_cast<uint64_t>(info.dli_saddr);
  return true;
}

// Runs inside the trap on the writing thread, so the backtrace still holds the code that made the
// write.
void report(uint64_t rip, uint32_t value) {
  BreakpointState& s = state();
  std::lock_guard<std::mutex> lock(s.dbgMutex);
  EeLastDispatch& last = eeLastDispatch();
  printLine(
      "[databp] guest 0x%08X <- 0x%08X by host thread %lu; EE scheduler last ran guest thread %u (invocations %u, "
      "kind %u) from pc 0x%06X sp 0x%08X\n",
      s.watchedGuestOffset, value, (unsigned long)currentTid(), last.threadId.load(), last.invocations.load(),
      last.topKind.load(), last.pc.load(), last.sp.load());
  void* frames[64];
  const int count = backtrace(frames, 64);
  // The trace runs through this handler and the signal frame; the interrupted
  // code starts at the frame whose address is the trapping instruction's.
  int first = count;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<uint64_t>(frames[i]) == rip) {
      first = i;
      break;
    }
  }
  // If no frame matches rip, the first two, which belong to the reporting code, are dropped; a
  // trace of two frames or fewer is printed whole.
  if (first == count) first = count > 2 ? 2 : 0;
  for (int i = first; i < count && i < first + kStackFrames; ++i) {
    const uint64_t pc = reinterpret_cast<uint64_t>(frames[i]);
    if (pc == 0) break;
    char name[256];
    uint64_t displacement = 0;
    if (symbolFor(pc, name, sizeof name, displacement)) {
      printLine("[databp]   %s+0x%llx\n", name, (unsigned long long)displacement);
    } else {
      printLine("[databp]   0x%llx\n", (unsigned long long)pc);
    }
  }
}

// A perf event's trap carries the event's sig_data (the kernel's
// si_perf_data, which glibc's siginfo_t does not name: on x86-64 it sits
// after si_addr, at byte 24).
bool isOurTrap(const siginfo_t* info) {
  if (info->si_code != TRAP_PERF) return false;
  uint64_t data = 0;
  std::memcpy(&data, reinterpret_cast<const char*>(info) + 24, sizeof data);
  return data == kSigData;
}

// Gives a foreign SIGTRAP to whatever handled it before, choosing the one- or three-argument form
// by SA_SIGINFO.
void passOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = state().previous;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler == SIG_DFL) {
    ::signal(signal, SIG_DFL);
    // SIGTRAP is blocked while its handler runs, so the raised signal stays pending and takes its
    // default action once the handler returns.
    raise(signal);
    return;
  }
  previous.sa_handler(signal);
}

void dataBreakpointHandler(int signal, siginfo_t* info, void* context) {
  // The trap can land between a failed call and the code that reads errno, so both ways out
  // restore it.
  const int savedErrno = errno;
  if (!isOurTrap(info)) {
    passOn(signal, info, context);
    errno = savedErrno;
    return;
  }
  BreakpointState& s = state();
  uint32_t* word = s.watchedHostWord.load(std::memory_order_acquire);
  if (word != nullptr) {
    // The trap comes after the store, so this reads the new value, or a later one if another
    // thread has written since.
    const uint32_t value = std::atomic_ref<uint32_t>(*word).load(std::memory_order_relaxed);
    const uint64_t rip = uint64_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    EeLastDispatch& last = eeLastDispatch();
    // fetch_add gives concurrent writers different slots. The index keeps growing and the mask
    // wraps it: write number 33 has index 32 and lands in slot 0, over the oldest entry.
    DataBreakpointWrite& e = s.ring[s.writeIndex.fetch_add(1) & (kRingSize - 1)];
    e.value = value;
    e.threadId = last.threadId.load(std::memory_order_relaxed);
    e.invocations = last.invocations.load(std::memory_order_relaxed);
    e.pc = last.pc.load(std::memory_order_relaxed);
    e.sp = last.sp.load(std::memory_order_relaxed);
    e.reserved = 0;
    e.hostAddress = rip;
    // One unsigned comparison tests both ends. With a range of 0x100000 to 0x200000, 0x150000
    // gives 0x50000, which is within 0x100000; 0x0FFFFF wraps to 0xFFFFFFFF and is reported. The
    // counter goes up for each implausible write, even past the limit.
    if (!s.logOnly && value - s.plausibleLow > s.plausibleHigh - s.plausibleLow &&
        s.reportCount.fetch_add(1) < kReportLimit) {
      report(rip, value);
    }
  }
  errno = savedErrno;
}

// Arms every thread of the process not armed yet but `skip`.
void armThreadsLocked(pid_t skip, int& armedNow) {
  BreakpointState& s = state();
  uint32_t* word = s.watchedHostWord.load();
  if (word == nullptr) return;
  DIR* tasks = opendir("/proc/self/task");
  // Leaving here matters: with an empty alive set the loop below would close the events of every
  // thread.
  if (tasks == nullptr) return;
  std::set<pid_t> alive;
  while (dirent* entry = readdir(tasks)) {
    const pid_t tid = pid_t(std::atoi(entry->d_name));
    // "." and ".." turn into 0 through atoi and are passed over here.
    if (tid <= 0) continue;
    alive.insert(tid);
    if (tid == skip || s.armed.count(tid) != 0) continue;
    const int fd = openBreakpointEvent(word, tid);
    if (fd < 0) continue;  // refused: tried again on the next pass
    // The event lives as long as this descriptor, so it is kept until the thread ends or another
    // word is watched.
    s.armed[tid] = fd;
    ++armedNow;
  }
  closedir(tasks);
  // The events of threads that ended go; their ids may come back for new threads.
  for (auto it = s.armed.begin(); it != s.armed.end();) {
    if (alive.count(it->first) != 0) {
      ++it;
      continue;
    }
    closeEvent(it->second);
    it = s.armed.erase(it);
  }
}

[[noreturn]] void dataBreakpointThread() {
  for (;;) {
    {
      // The lock ends before the sleep, so a caller that needs armMutex does not wait out the
      // second.
      std::lock_guard<std::mutex> lock(state().armMutex);
      int armed = 0;
      armThreadsLocked(currentTid(), armed);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

DataBreakpointSetting parseDataBreakpoint(const char* value) {
  DataBreakpointSetting setting;
  if (value == nullptr) return setting;
  char* end = nullptr;
  // The mask keeps the offset within 32 MB and word-aligned: 205C8A93 becomes 0x5C8A90. A 0x
  // prefix is accepted too.
  setting.guestOffset = uint32_t(std::strtoul(value, &end, 16)) & 0x1FFFFFCu;
  setting.logOnly = end != nullptr && *end == ',';
  return setting;
}

bool armDataBreakpoint(uint8_t* rdram, const DataBreakpointSetting& setting, uint32_t plausibleLow,
                       uint32_t plausibleHigh, std::string& reason) {
  BreakpointState& s = state();
  if (rdram == nullptr) {
    reason = "no RDRAM";
    return false;
  }
  uint32_t* word = reinterpret_cast<uint32_t*>(rdram + setting.guestOffset);
  // The kernel must accept the event for this thread at least; then the
  // others are armed as the installer finds them.
  {
    std::lock_guard<std::mutex> lock(s.armMutex);
    // This event only tests the kernel's answer and is closed at once; the calling thread gets its
    // lasting one in a later arming pass, like the others.
    const int probe = openBreakpointEvent(word, currentTid());
    if (probe < 0) {
      reason = std::string("perf_event_open refused a breakpoint event: ") + std::strerror(errno);
      return false;
    }
    closeEvent(probe);
    // A new word: the events on the old one go, and every thread is armed anew.
    for (const auto& [tid, fd] : s.armed) closeEvent(fd);
    s.armed.clear();
  }
  s.watchedGuestOffset = setting.guestOffset;
  s.logOnly = setting.logOnly;
  s.plausibleLow = plausibleLow;
  s.plausibleHigh = plausibleHigh;
  // backtrace loads the unwinder on first use; that must not happen in a trap.
  void* warm[4];
  (void)backtrace(warm, 4);
  // Installing twice would save our own handler as the previous one, and passOn would then call
  // itself without end.
  if (!s.handlerInstalled) {
    struct sigaction action {};
    action.sa_sigaction = &dataBreakpointHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTRAP, &action, &s.previous);
    s.handlerInstalled = true;
  }
  // From here on arming passes open events, so the handler and the fields it reads must already be
  // set.
  s.watchedHostWord.exchange(word);
  badReturnHook().store(&dataBreakpointLastWrites, std::memory_order_release);
  std::fprintf(stderr, "[databp] watching guest 0x%08X (host %p)\n", setting.guestOffset, static_cast<void*>(word));
  return true;
}

int armDataBreakpointThreads() {
  std::lock_guard<std::mutex> lock(state().armMutex);
  int armed = 0;
  // Thread ids are positive, so 0 skips nobody.
  armThreadsLocked(0, armed);
  return armed;
}

void startDataBreakpoint(uint8_t* rdram, uint32_t plausibleLow, uint32_t plausibleHigh) {
  const char* value = std::getenv("BMQAC_DATABP");
  if (value == nullptr || rdram == nullptr) return;
  std::string reason;
  if (!armDataBreakpoint(rdram, parseDataBreakpoint(value), plausibleLow, plausibleHigh, reason)) {
    std::fprintf(stderr, "[databp] not watching: %s\n", reason.c_str());
    return;
  }
  // Started only after a successful arming; its first pass arms the threads that exist then.
  std::thread(dataBreakpointThread).detach();
}

// Takes no lock itself: dataBreakpointLastWrites calls it while holding dbgMutex, which is not
// recursive.
std::string dataBreakpointRingText() {
  BreakpointState& s = state();
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "[databp] last writes to guest 0x%08X, oldest first:\n", s.watchedGuestOffset);
  text += line;
  // The next slot to be written is the oldest once the ring is full. Before that, after 3 writes
  // say, the walk starts at slot 3, passes over the empty slots 3 to 31 and then prints 0, 1 and
  // 2.
  const int start = s.writeIndex.load() & (kRingSize - 1);
  for (int i = 0; i < kRingSize; ++i) {
    const DataBreakpointWrite e = s.ring[(start + i) & (kRingSize - 1)];
    if (e.hostAddress == 0) continue;
    char name[256];
    uint64_t displacement = 0;
    if (!symbolFor(e.hostAddress, name, sizeof name, displacement)) std::snprintf(name, sizeof name, "?");
    std::snprintf(line, sizeof line, "[databp]   0x%08X by %s (guest thread %u depth %u, dispatched at 0x%06X sp 0x%08X)\n",
                  e.value, name, e.threadId, e.invocations, e.pc, e.sp);
    text += line;
  }
  return text;
}

// The hook's argument is not used; the printout covers the whole ring whatever the bad address
// was.
void dataBreakpointLastWrites(uint32_t) {
  std::lock_guard<std::mutex> lock(state().dbgMutex);
  const std::string text = dataBreakpointRingText();
  writeText(text.data(), text.size());
}

int dataBreakpointReportCount() { return state().reportCount.load(); }
