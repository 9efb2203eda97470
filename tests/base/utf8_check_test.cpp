// The UTF-8 check: what it refuses, and the same answer from a text cut
// anywhere into parts checked one by one, as the parts of a large text are
// checked side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8_samples.h"

namespace korvane {
namespace {

using testing::random_utf8_text;
using testing::utf8_samples;

std::string shown(const std::string& text) {
  std::string out;
  char buffer[8];
  for (unsigned char c : text) {
    std::snprintf(buffer, sizeof buffer, c < 0x80 ? "%c" : "\\x%02X", c);
    out += buffer;
  }
  return out;
}

// The first invalid byte as the parts between the cuts find it: the first
// part that finds one.
std::optional<std::size_t> found_in_parts(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : text.size();
    if (const auto found = first_invalid_utf8_in(text, begin, end)) return found;
    begin = end;
  }
  return std::nullopt;
}

TEST(Utf8Check, FirstInvalidByte) {
  for (const auto& sample : utf8_samples()) {
    EXPECT_EQ(first_invalid_utf8(sample.text), sample.first_invalid) << shown(sample.text);
    // After ASCII words and before more text, the place moves with it.
    const std::string around = "0123456789abcdef" + sample.text + "\xC3\xA9z";
    const auto expected = sample.first_invalid ? std::optional<std::size_t>(16 + *sample.first_invalid) : std::nullopt;
    EXPECT_EQ(first_invalid_utf8(around), expected) << shown(around);
  }
}

TEST(Utf8Check, PartsFindWhatTheWholeTextCheckFinds) {
  std::mt19937 dice(11);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_utf8_text(dice, dice() % 12);
    // Cuts anywhere, some of them at the same place or at the ends.
    std::vector<std::size_t> cuts(dice() % 6);
    for (std::size_t& cut : cuts) cut = dice() % (text.size() + 1);
    std::sort(cuts.begin(), cuts.end());
    ASSERT_EQ(found_in_parts(text, cuts), first_invalid_utf8(text)) << shown(text) << " cut " << ::testing::PrintToString(cuts);
  }
  // Every single cut through a sequence or next to an invalid byte.
  const std::string text = "ab\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9\xED\xA0\x80z";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) EXPECT_EQ(found_in_parts(text, {cut}), 11u) << cut;
  // A part that begins beyond the end finds nothing; one that ends there is
  // checked up to the end.
  EXPECT_EQ(first_invalid_utf8_in("abc", 5, 9), std::nullopt);
  EXPECT_EQ(first_invalid_utf8_in("ab\xC3", 1, 9), 2u);
}

}  // namespace
}  // namespace korvane
