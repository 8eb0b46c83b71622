// Worker slots: how many a run takes; worker threads: which signals reach
// them.
#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <thread>

#include "format/worker_memory.h"

namespace {

TEST(Slots, OnlyAsManyAsFramesAndThreads) {
  struct Row {
    std::int32_t threads;
    std::uint32_t frames;
    std::uint32_t slots;
  };
  for (const Row row : {Row{1, 10, 1}, Row{0, 10, 1}, Row{-5, 10, 1}, Row{4, 10, 4}, Row{1024, 1, 1},
                        Row{1024, 5, 5}, Row{3, 3, 3}, Row{1024, 4096, 1024}, Row{5000, 4096, 1024}}) {
    EXPECT_EQ(slot_count(row.threads, row.frames), row.slots) << row.threads << " " << row.frames;
  }
}

// The interrupt handler must run on the thread that writes the output, so
// that nothing is written after it emptied the file: workers block the
// signals, and starting one leaves the caller's mask as it was.
TEST(Workers, KeepTheInterruptSignalsBlocked) {
  sigset_t in_worker;
  sigemptyset(&in_worker);
  std::thread worker;
  run_on_worker(worker, [](sigset_t* mask) { pthread_sigmask(SIG_BLOCK, nullptr, mask); }, &in_worker);
  ASSERT_TRUE(worker.joinable());
  worker.join();
  sigset_t here;
  pthread_sigmask(SIG_BLOCK, nullptr, &here);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
    EXPECT_EQ(sigismember(&in_worker, s), 1) << s;
    EXPECT_EQ(sigismember(&here, s), 0) << s;
  }
}

}  // namespace
