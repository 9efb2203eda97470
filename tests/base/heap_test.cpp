// Readying the heap for large documents must never cost an allocation that
// would have succeeded without it.
#include "base/heap.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane {
namespace {

// Bytes of address space the process holds now.
std::size_t address_space_in_use() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Under a limit on address space (a shell's `ulimit -v`, say) that leaves a
// few hundred megabytes, a parse of a large file readies the heap and then
// needs a few dozen megabytes of small blocks: they must all be had.
void small_blocks_after_readying_under_a_limit() {
  constexpr std::size_t kRoom = std::size_t(512) << 20;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  limit.rlim_cur = address_space_in_use() + kRoom;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) std::_Exit(2);
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);

  const LargeDocumentHeap heap;
  std::vector<void*> blocks;
  blocks.reserve(70000);
  for (int i = 0; i < 64 * 1024; ++i) {
    void* block = std::malloc(1000);
    if (!block) std::_Exit(1);
    blocks.push_back(block);
  }
  std::_Exit(0);
}

// Bytes of memory the process holds resident now.
std::size_t resident() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, pages = 0;
  if (statm) {
    if (std::fscanf(statm, "%lu %lu", &size, &pages) != 2) pages = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// After the parse of a large document, 200 MB of small blocks taken and
// freed go back to the system once it is asked to take them back (the next
// file's parse asks).
void memory_given_back_after_a_large_document() {
  { const LargeDocumentHeap heap; }
  const std::size_t before = resident();
  std::vector<char*> blocks;
  blocks.reserve(200 * 1024);
  for (int i = 0; i < 200 * 1024; ++i) {
    char* block = static_cast<char*>(std::malloc(1000));
    if (!block) std::_Exit(2);
    std::memset(block, 1, 1000);
    blocks.push_back(block);
  }
  while (!blocks.empty()) {
    std::free(blocks.back());
    blocks.pop_back();
  }
  give_back_free_memory();
  std::_Exit(resident() < before + (std::size_t(32) << 20) ? 0 : 1);
}

// A large block freed below one still in use, in a readied heap, then a few
// small blocks taken from its memory: asked to, the allocator gives its pages
// back, and the heap's end stays where it was.
void pages_of_a_pinned_block_given_back() {
  constexpr std::size_t kLarge = std::size_t(64) << 20;
  const LargeDocumentHeap heap;
  char* large = static_cast<char*>(std::malloc(kLarge));
  // Above it: a block as large is found in no free list.
  char* pin = static_cast<char*>(std::malloc(kLarge));
  if (!large || !pin) std::_Exit(2);
  std::memset(large, 1, kLarge);
  // Seen from outside, so that the compiler takes and fills them as written.
  asm volatile("" : : "r"(large), "r"(pin) : "memory");
  const std::size_t held = resident();
  std::free(large);
  std::vector<void*> small;
  for (int i = 0; i < 64; ++i) small.push_back(std::malloc(48));
  const void* const end = ::sbrk(0);
  give_back_free_pages();
  if (::sbrk(0) != end) std::_Exit(3);
  const bool given_back = resident() + (std::size_t(48) << 20) < held;
  std::_Exit(given_back ? 0 : 1);
}

// Whether the allocator is a sanitizer's, which keeps what is freed a while.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif

TEST(Heap, ReadyingUnderAnAddressSpaceLimitKeepsAllocationsWorking) {
  // A fresh process, so that nothing this one did to its heap counts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(small_blocks_after_readying_under_a_limit(), ::testing::ExitedWithCode(0), "");
}

TEST(Heap, MemoryFreedAfterALargeDocumentGoesBack) {
  if (kSanitizerAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory a while";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(memory_given_back_after_a_large_document(), ::testing::ExitedWithCode(0), "");
}

TEST(Heap, PagesOfAFreedBlockBelowOneInUseGoBackWhenAsked) {
  if (kSanitizerAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory a while";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(pages_of_a_pinned_block_given_back(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvane
