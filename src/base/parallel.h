// Work over a large run of bytes shared among threads: the run cut into
// consecutive chunks, each done on a thread of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace korvane {

struct Chunk {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Threads worth using for such work: the machine's hardware threads, at
// least 1 and at most 8.
std::size_t worker_count();

// Cuts [0, size) into consecutive chunks of about equal size: as many as
// give each at least `min_chunk` bytes, at most `max_chunks`, and one when
// the whole run is shorter (none when it is empty). Each chunk but the first
// begins at a multiple of `align`: the cuts move down to one, and a chunk
// left empty by that is dropped.
std::vector<Chunk> split_into_chunks(std::size_t size, std::size_t min_chunk, std::size_t align = 1,
                                     std::size_t max_chunks = worker_count());

// Runs work(i) for every i in [0, count), each on a thread of its own but the
// first, which runs on the calling thread, and returns when all have ended.
// Where no more threads can be started, the rest run on the calling thread.
// `work` must not throw.
void run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace korvane
