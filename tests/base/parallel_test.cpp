// Work shared among threads: how a run of bytes is cut into chunks, and that
// every chunk's work runs once.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace korvane {
namespace {

struct Split {
  std::size_t size, min_chunk, align, max_chunks;
  std::vector<std::size_t> ends;
};

TEST(Parallel, SplitIntoChunks) {
  constexpr std::size_t MB = 1 << 20;
  const std::vector<Split> table = {
      {0, 4, 1, 8, {}},
      {3, 4, 1, 8, {3}},                                  // shorter than a chunk: whole
      {8, 4, 1, 8, {4, 8}},
      {11, 4, 1, 8, {5, 11}},                             // as many as keep 4 bytes each
      {100, 1, 1, 8, {12, 25, 37, 50, 62, 75, 87, 100}},  // no more than the most
      {100, 1, 1, 1, {100}},
      {9 * MB, 4 * MB, 2 * MB, 8, {4 * MB, 9 * MB}},
      {11 * MB, 4 * MB, 2 * MB, 8, {4 * MB, 11 * MB}},    // cut moved down to 2 MB
      {5, 1, 4, 8, {4, 5}},                               // cuts moved together: chunks dropped
  };
  for (const Split& split : table) {
    std::vector<std::size_t> ends;
    std::size_t begin = 0;
    for (const Chunk& chunk : split_into_chunks(split.size, split.min_chunk, split.align, split.max_chunks)) {
      EXPECT_EQ(chunk.begin, begin) << split.size;
      ends.push_back(chunk.end);
      begin = chunk.end;
    }
    EXPECT_EQ(ends, split.ends) << split.size << " by " << split.min_chunk;
  }
}

TEST(Parallel, SplitCoversTheRunInOrder) {
  std::mt19937 dice(5);
  for (int round = 0; round < 5000; ++round) {
    const std::size_t size = dice() % 5000, min_chunk = 1 + dice() % 700, align = 1 + dice() % 300;
    const std::size_t most = 1 + dice() % 8;
    const auto chunks = split_into_chunks(size, min_chunk, align, most);
    ASSERT_LE(chunks.size(), most);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      ASSERT_EQ(chunks[i].begin, begin);
      ASSERT_LT(chunks[i].begin, chunks[i].end);
      if (i > 0) {
        ASSERT_EQ(chunks[i].begin % align, 0u);
      }
      // Without alignment, each chunk has its least size.
      if (align == 1 && chunks.size() > 1) {
        ASSERT_GE(chunks[i].end - chunks[i].begin, min_chunk);
      }
      begin = chunks[i].end;
    }
    ASSERT_EQ(begin, size);
  }
}

TEST(Parallel, EveryIndexRunsOnceTheFirstOnTheCaller) {
  EXPECT_GE(worker_count(), 1u);
  EXPECT_LE(worker_count(), 8u);
  for (const std::size_t count : {0u, 1u, 8u}) {
    std::vector<std::atomic<int>> runs(count);
    std::vector<std::thread::id> on(count);
    run_side_by_side(count, [&](std::size_t i) {
      ++runs[i];
      on[i] = std::this_thread::get_id();
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    if (count > 0) {
      EXPECT_EQ(on[0], std::this_thread::get_id());
    }
  }
}

}  // namespace
}  // namespace korvane
