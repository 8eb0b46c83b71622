// Worker slots: how many a run takes.
#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
