// Texts compared without regard to letter case: the quick comparison must
// agree with comparing the case-folded texts, ASCII or not, valid UTF-8 or not.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text.h"

namespace korvane {
namespace {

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
