#include "db/wide_text.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(WideText, RoundTripsEveryPlane) {
  const std::string samples[] = {"", "plain ASCII", "Grüße", "Ελληνικά", "日本語", "😀 and 🎉", "\xF4\x8F\xBF\xBF"};
  for (const std::string& s : samples) EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(s)), s) << s;
}

TEST(WideText, SurrogatePairs) {
  EXPECT_EQ(utf8_to_utf16("😀"), std::u16string({0xD83D, 0xDE00}));
  EXPECT_EQ(utf8_to_utf16("a\xF4\x8F\xBF\xBF"), std::u16string({u'a', 0xDBFF, 0xDFFF}));
  EXPECT_EQ(utf16_to_utf8(std::u16string({0xD83D, 0xDE00})), "😀");
}

TEST(WideText, BrokenInputBecomesReplacementCharacters) {
  // A stray continuation byte, a cut sequence, an overlong form, an encoded surrogate.
  EXPECT_EQ(utf8_to_utf16("a\x80z"), std::u16string({u'a', 0xFFFD, u'z'}));
  EXPECT_EQ(utf8_to_utf16("\xE6\x97"), std::u16string({0xFFFD, 0xFFFD}));
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), std::u16string({0xFFFD, 0xFFFD}));
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), std::u16string({0xFFFD, 0xFFFD, 0xFFFD}));
  // Lone surrogates on the way back.
  EXPECT_EQ(utf16_to_utf8(std::u16string({0xD83D, u'x'})), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16_to_utf8(std::u16string({0xDE00})), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace korvane
