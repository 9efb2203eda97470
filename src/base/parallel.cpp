/*
 * Shares work among threads: worker_count fixes the thread budget once, split_into_chunks cuts a
 * byte range into aligned chunks within it, and run_side_by_side runs one piece of work per chunk
 * index.
 */
#include "base/parallel.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace korvane {

std::size_t worker_count() {
  // Computed once; a hardware count of 0 (unknown) becomes 1.
  static const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  return count;
}

std::vector<Chunk> split_into_chunks(std::size_t size, std::size_t min_chunk, std::size_t align,
                                     std::size_t max_chunks) {
  std::vector<Chunk> chunks;
  if (size == 0) return chunks;
  align = std::max<std::size_t>(align, 1);
  const std::size_t count = std::clamp<std::size_t>(size / std::max<std::size_t>(min_chunk, 1), 1,
                                                    std::max<std::size_t>(max_chunks, 1));
  std::size_t begin = 0;
  for (std::size_t k = 1; k <= count; ++k) {
    // k * size / count without overflow, then down to a multiple of `align`.
    std::size_t end = size;
    // E.g. size 10, count 3, align 4: cut 1 is 3, down to 0, so no chunk; cut 2 is 6, down to 4,
    // giving [0,4); the last is [4,10).
    if (k < count) end = (size / count * k + size % count * k / count) / align * align;
    if (end > begin) {
      chunks.push_back({begin, end});
      begin = end;
    }
  }
  return chunks;
}

void run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  std::vector<std::thread> threads;
  threads.reserve(count - 1);
  std::size_t started = 1;
  for (; started < count; ++started) {
    try {
      threads.emplace_back(work, started);
    } catch (const std::exception&) {  // no thread to be had, or no memory for one
      break;
    }
  }
  work(0);
  // Indices whose thread could not be started run here in order, after work(0).
  for (std::size_t i = started; i < count; ++i) work(i);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace korvane
