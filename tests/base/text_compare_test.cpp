// Texts compared without regard to letter case: the quick comparison must
// agree with comparing the case-folded texts, ASCII or not, valid UTF-8 or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"

namespace korvane {
namespace {

// The first occurrence by definition: from every code point on, the
// folded code points must make exactly the folded needle.
std::size_t first_occurrence(const std::string& text, const std::string& needle, std::size_t from) {
  const bool ascii = std::all_of(needle.begin(), needle.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string want = casefold(needle);
  if (want.empty()) return from;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!ascii && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    std::string got;
    std::size_t j = i;
    while (j < text.size() && got.size() < want.size()) {
      std::size_t len = 1;
      if (!ascii) {
        const unsigned char lead = static_cast<unsigned char>(text[j]);
        len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (len == 0 || j + len > text.size() || first_invalid_utf8(text.substr(j, len))) break;
      }
      // An ASCII needle compares the text's bytes with only ASCII letters lowered.
      std::string piece = text.substr(j, len);
      if (ascii) {
        if (piece[0] >= 'A' && piece[0] <= 'Z') piece[0] = static_cast<char>(piece[0] - 'A' + 'a');
      } else {
        piece = casefold(piece);
      }
      got += piece;
      j += len;
    }
    if (got == want) return i;
  }
  return std::string::npos;
}

TEST(TextCompare, SearchFindsTheFirstOccurrenceByDefinition) {
  const std::vector<std::string> pieces = {"a", "A", "k", "K", "\xE2\x84\xAA", "ss", "S", "\xC3\x9F", "\xE1\xBA\x9E",
                                           "\xC3\xA9", "\xC3\x89", "\xD1\x91", "\xFF", "\x80", " "};
  std::mt19937 dice(11);
  auto text = [&](int most) {
    std::string t;
    const int n = static_cast<int>(dice() % static_cast<unsigned>(most));
    for (int i = 0; i < n; ++i) t += pieces[dice() % pieces.size()];
    return t;
  };
  for (int i = 0; i < 30000; ++i) {
    const std::string haystack = text(12);
    const std::string needle = text(4);
    const std::size_t from = haystack.empty() ? 0 : dice() % (haystack.size() + 1);
    ASSERT_EQ(find_ci(haystack, needle, from), first_occurrence(haystack, needle, from))
        << '"' << haystack << "\" / \"" << needle << "\" from " << from;
    // The searcher made once finds the same from any point on.
    const CaseFoldedSearch search(haystack, needle);
    ASSERT_EQ(search.find(from), first_occurrence(haystack, needle, from));
  }
  // Few letters, long texts and needles: needles that overlap themselves in
  // many ways, so that the search must fall back correctly within a needle.
  const std::vector<std::string> few = {"a", "A", "b", "s", "S", "\xC3\x9F"};
  for (int i = 0; i < 5000; ++i) {
    std::string haystack, needle;
    for (int n = static_cast<int>(dice() % 60); n > 0; --n) haystack += few[dice() % (i % 2 ? 3 : few.size())];
    for (int n = 1 + static_cast<int>(dice() % 8); n > 0; --n) needle += few[dice() % (i % 2 ? 3 : few.size())];
    const CaseFoldedSearch search(haystack, needle);
    for (std::size_t from = 0; from <= haystack.size(); from += 1 + dice() % 7)
      ASSERT_EQ(search.find(from), first_occurrence(haystack, needle, from))
          << '"' << haystack << "\" / \"" << needle << "\" from " << from;
  }
}

TEST(TextCompare, AgreesWithCaseFolding) {
  const std::vector<std::string> pieces = {"a", "A", "k", "K", "\xE2\x84\xAA" /* Kelvin sign */, "ss", "S",
                                           "\xC3\x9F" /* sharp s */, "\xC3\xA9", "\xC3\x89", "\xD0\x81", "\xD1\x91",
                                           "\xFF" /* no UTF-8 */, " ", "-", "1"};
  std::mt19937 dice(7);
  auto text = [&] {
    std::string t;
    const int n = static_cast<int>(dice() % 5);
    for (int i = 0; i < n; ++i) t += pieces[dice() % pieces.size()];
    return t;
  };
  for (int i = 0; i < 50000; ++i) {
    const std::string a = text();
    const std::string b = (dice() % 3 == 0) ? a : text();
    ASSERT_EQ(equal_ci(a, b), casefold(a) == casefold(b)) << '"' << a << "\" / \"" << b << '"';
  }
  EXPECT_TRUE(equal_ci("Order Number", "ORDER NUMBER"));
  EXPECT_FALSE(equal_ci("Order", "Orders"));
  EXPECT_TRUE(equal_ci("k", "\xE2\x84\xAA"));
}

}  // namespace
}  // namespace korvane
