// The runtime log: console output exactly as composed, and the numbered ring
// of the newest 4096 messages.
#include <gtest/gtest.h>

#include <iomanip>
#include <thread>
#include <vector>

#include "runtime_log.h"

namespace {

// Copies the entries while holding the log's mutex, so the caller can inspect them afterwards
// without the lock. The returned vector is built before the guard releases the mutex.
std::vector<RuntimeLogEntry> copyRing(RuntimeLog& log) {
  std::lock_guard<std::mutex> lock(log.mutex());
  return {log.entries().begin(), log.entries().end()};
}

TEST(RuntimeLogTest, ConsoleGetsTheTextAsComposed) {
  ::testing::internal::CaptureStdout();
  // The manipulators act on the message's own stream: std::hex stays in force until std::dec
  // switches back, so both belong in the same message.
  RUNTIME_LOG("Starting execution at address 0x" << std::hex << 0x100000 << std::dec << " (" << 5 << ")");
  RUNTIME_LOG(" continues\n");
  RUNTIME_LOG("");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Starting execution at address 0x100000 (5) continues\n");
  // The macro writes to the shared instance, not to a local log. The sequence numbers 1 and 2
  // below therefore need a process in which nothing was logged before.
  const std::vector<RuntimeLogEntry> ring = copyRing(RuntimeLog::instance());
  ASSERT_EQ(ring.size(), 2u);  // the empty message is not stored
  EXPECT_EQ(ring[0].sequence, 1u);
  EXPECT_EQ(ring[0].text, "Starting execution at address 0x100000 (5)");
  EXPECT_EQ(ring[1].sequence, 2u);
  EXPECT_EQ(ring[1].text, " continues\n");
}

TEST(RuntimeLogTest, PausedMessagesReachOnlyTheConsole) {
  RuntimeLog log;
  log.append("one");
  {
    // The paused flag is guarded by the same mutex as the entries. The inner scope releases the
    // lock before the log is called again.
    std::lock_guard<std::mutex> lock(log.mutex());
    log.paused() = true;
  }
  ::testing::internal::CaptureStdout();
  log.emit("two\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "two\n");
  {
    std::lock_guard<std::mutex> lock(log.mutex());
    log.paused() = false;
  }
  log.append("three");
  const auto ring = copyRing(log);
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[1].text, "three");
  EXPECT_EQ(ring[1].sequence, 2u);  // no gap for the paused message
}

TEST(RuntimeLogTest, RingKeepsTheNewest4096) {
  RuntimeLog log;
  // One message more than the ring holds: m1 is dropped, leaving sequences 2 to 4097.
  for (int i = 1; i <= 4097; ++i) log.append("m" + std::to_string(i));
  const auto ring = copyRing(log);
  ASSERT_EQ(ring.size(), 4096u);
  EXPECT_EQ(ring.front().sequence, 2u);
  EXPECT_EQ(ring.front().text, "m2");
  EXPECT_EQ(ring.back().sequence, 4097u);
}

TEST(RuntimeLogConcurrency, EntriesStayWholeAndNumberedInOrder) {
  RuntimeLog log;
  // Four threads with 1500 messages each make 6000, more than the 4096 the ring keeps, so
  // appending and dropping old entries overlap between threads. The ring must end up with
  // sequences 1905 to 6000.
  constexpr int kThreads = 4, kEach = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEach; ++i) log.append("thread " + std::to_string(t) + " message " + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  const auto ring = copyRing(log);
  ASSERT_EQ(ring.size(), 4096u);
  // Neighbours must differ by exactly one, which rules out duplicates, gaps and entries stored out
  // of number order, whichever thread wrote them.
  for (size_t i = 1; i < ring.size(); ++i) ASSERT_EQ(ring[i].sequence, ring[i - 1].sequence + 1);
  EXPECT_EQ(ring.back().sequence, uint64_t(kThreads * kEach));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test for
  // text that was mixed up or lost.
  for (const auto& e : ring) ASSERT_EQ(e.text.rfind("thread ", 0), 0u);
}

}  // namespace
