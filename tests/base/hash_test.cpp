#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/hash.h"

namespace korvane::testing {
namespace {

// Every byte counts, at every length on both sides of the word and lane
// sizes, and a text hashes the same wherever it lies in memory.
TEST(HashBytes, EveryByteAndLengthCounts) {
  std::set<std::uint64_t> seen;
  std::size_t made = 0;
  for (std::size_t length = 0; length <= 80; ++length) {
    const std::string base(length, 'a');
    seen.insert(hash_bytes(base));
    ++made;
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = base;
      changed[at] = 'b';
      seen.insert(hash_bytes(changed));
      ++made;
    }
  }
  EXPECT_EQ(seen.size(), made);

  const std::string text = "<bx:Row id=\"1\" status=\"closed\">, and some more text after it";
  for (std::size_t shift = 1; shift < 9; ++shift) {
    const std::string moved = std::string(shift, '#') + text;
    EXPECT_EQ(hash_bytes(std::string_view(moved).substr(shift)), hash_bytes(text));
  }
}

}  // namespace
}  // namespace korvane::testing
