#include "base/heap.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#endif

namespace korvane {

#if defined(__GLIBC__) && defined(__linux__)

namespace {

constexpr std::size_t kHeapStep = std::size_t(1) << 30;  // address space, not memory
constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
constexpr std::size_t kProbe = 100000;  // below the allocator's own mapping threshold
constexpr int kMostProbes = 64;
// The allocator's own settings, put back after a large document and when a
// step cannot be had.
constexpr int kDefaultTopPad = 128 * 1024;
constexpr int kDefaultTrimThreshold = 128 * 1024;

char* heap_end() { return static_cast<char*>(::sbrk(0)); }

// Whether address space taken counts, not only memory touched: under a limit
// on the process's address space or data, or where the system charges every
// writable mapping against its commit limit. There a step of the heap would
// make allocations fail long before memory runs out: the allocator asks for
// the whole step whenever the heap must grow, and does not settle for less.
bool address_space_counts() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
  }
  int overcommit = 0;
  if (std::FILE* mode = std::fopen("/proc/sys/vm/overcommit_memory", "r")) {
    if (std::fscanf(mode, "%d", &overcommit) != 1) overcommit = 0;
    std::fclose(mode);
  }
  return overcommit == 2;  // never overcommit
}

void put_settings_back() {
  ::mallopt(M_TOP_PAD, kDefaultTopPad);
  ::mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
}

// True when the heap was readied.
bool prepare_heap() {
  if (address_space_counts()) return false;
  // The heap grows by a whole step when it must grow, and is not given back
  // below that, so the advised range below stays the heap's.
  if (::mallopt(M_TOP_PAD, static_cast<int>(kHeapStep)) != 1) return false;
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapStep));

  // Make the heap grow once now: take small pieces until it does. Where the
  // allocator does not use this heap (a sanitizer's, say), it never does.
  char* const before = heap_end();
  if (before == reinterpret_cast<char*>(-1)) {
    put_settings_back();
    return false;
  }
  void* taken[kMostProbes];
  int count = 0;
  bool refused = false;
  while (count < kMostProbes && heap_end() == before) {
    taken[count] = std::malloc(kProbe);
    if (!taken[count]) {
      refused = true;
      break;
    }
    ++count;
  }
  char* const after = heap_end();
  while (count > 0) std::free(taken[--count]);
  if (refused) {
    // No step to be had: every later growth would be refused the same way.
    put_settings_back();
    return false;
  }

  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(after) & ~(kHugePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  return true;
}

}  // namespace

LargeDocumentHeap::LargeDocumentHeap() : readied_(prepare_heap()) {}

LargeDocumentHeap::~LargeDocumentHeap() {
  if (readied_) put_settings_back();
}

void give_back_free_memory() { ::malloc_trim(0); }
// A pad no heap top reaches: the top is left alone, only the free blocks'
// pages go back.
void give_back_free_pages() { ::malloc_trim(std::numeric_limits<std::size_t>::max() / 2); }

#else

LargeDocumentHeap::LargeDocumentHeap() {}
LargeDocumentHeap::~LargeDocumentHeap() {}
void give_back_free_memory() {}
void give_back_free_pages() {}

#endif

}  // namespace korvane
