#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace korvane {
namespace {

using testing::EngineTest;

class Casting : public EngineTest {
 protected:
  Casting() {
    // "both" is listed in the integer and the float list; "Qty" differs from
    // the key qty in letter case only.
    ctx.project.tag_casting_rules = rules(R"(
      sec: [
        integer-list: [[to-integer to-float] ["Qty" "both"]]
        float-list: [[to-float] ["price" "both"]]
        bool-list: [[reduce to-word] ["flag"]]
        odd-list: [[to-money] ["amount"]]
      ]
      empty-sec: []
    )");
  }
};

struct CastCase {
  const char* key;
  Value input;
  Value expected;
  bool error;  // the casting error line is printed
};

TEST_F(Casting, EdgeCaseTable) {
  const Value none;
  const std::vector<CastCase> cases = {
      {"qty", Value::string("12.9"), Value::integer(12), false},
      {"qty", Value::string("-3.7"), Value::integer(-3), false},
      {"qty", Value::string("1,5"), Value::integer(1), false},
      {"qty", Value::string("2147483647"), Value::integer(2147483647), false},
      {"qty", Value::string("-2147483648"), Value::integer(INT32_MIN), false},
      {"qty", Value::string("2147483648"), none, true},
      {"qty", Value::string("-2147483649"), none, true},
      {"qty", Value::string("abc"), none, true},
      {"qty", Value::string("1e3"), Value::integer(1000), false},
      {"qty", Value::integer(12), Value::integer(12), false},      // cast again: the same value
      {"qty", Value::floating(12.9), Value::integer(12), false},   // a number is converted directly
      {"price", Value::string("1.5"), Value::floating(1.5), false},
      {"price", Value::string("7"), Value::floating(7.0), false},
      {"price", Value::string("1,5"), Value::floating(1.5), false},
      {"price", Value::string("1'000.5"), Value::floating(1000.5), false},
      {"price", Value::string("+2.5E-1"), Value::floating(0.25), false},
      {"price", Value::string(""), none, true},
      {"price", Value::string(".5"), none, true},
      {"price", Value::string("1.2.3"), none, true},
      {"price", Value::string(" 7"), none, true},
      {"price", Value::string("1e"), none, true},
      {"price", Value::string("inf"), none, true},
      // Too small for a double is zero, however it is written; too large is
      // no number.
      {"price", Value::string("0." + std::string(400, '0') + "1"), Value::floating(0.0), false},
      {"price", Value::string("0." + std::string(400, '0') + "1e+5"), Value::floating(0.0), false},
      {"price", Value::string("1e-400"), Value::floating(0.0), false},
      {"price", Value::string("1" + std::string(400, '0') + "e-800"), Value::floating(0.0), false},
      {"price", Value::string("1" + std::string(400, '0')), none, true},
      {"price", Value::string("0." + std::string(400, '0') + "1e+800"), none, true},
      {"price", Value::string("1e400"), none, true},
      {"price", Value::integer(7), Value::floating(7.0), false},
      {"price", Value::floating(1.5), Value::floating(1.5), false},
      {"flag", Value::string("TRUE"), Value::logic(true), false},
      {"flag", Value::string("Yes"), Value::logic(true), false},
      {"flag", Value::string("on"), Value::logic(true), false},
      {"flag", Value::string("off"), Value::logic(false), false},
      {"flag", Value::string("no"), Value::logic(false), false},
      {"flag", Value::string("FALSE"), Value::logic(false), false},
      {"flag", Value::string("none"), none, false},
      {"flag", Value::string("maybe"), none, true},
      {"flag", Value::logic(false), Value::logic(false), false},  // cast again: the same value
      // Choices of ours: a logic value is no number, a number no logic word.
      {"qty", Value::logic(true), none, true},
      {"price", Value::logic(false), none, true},
      {"flag", Value::integer(1), none, true},
      // The first list that names the key wins.
      {"both", Value::string("2.5"), Value::integer(2), false},
      // Keys in no list, and an empty value, pass unchanged.
      {"name", Value::string("12.9"), Value::string("12.9"), false},
      {"qty", none, none, false},
      // An action other than the three known ones fails.
      {"amount", Value::string("10"), none, true},
  };
  for (const CastCase& c : cases) {
    out.str("");
    Value got = cast_by_rules(ctx, c.key, c.input);
    std::string input = c.input.is_none() ? "none" : mold(c.input);
    EXPECT_TRUE(strict_equal(got, c.expected)) << c.key << " " << input << " gave " << mold(got);
    std::string expected_line = c.error ? "[ERROR] During casting: " + form(c.input) + "\n" : "";
    EXPECT_EQ(printed(), expected_line) << c.key << " " << input;
  }
}

TEST_F(Casting, TheMessageCarriesTheValueAsWritten) {
  cast_by_rules(ctx, "qty", Value::string("12 pcs"));
  cast_by_rules(ctx, "price", Value::string(""));
  EXPECT_EQ(printed(), "[ERROR] During casting: 12 pcs\n[ERROR] During casting: \n");
}

TEST_F(Casting, SectionsWithoutRulesCastNothing) {
  EXPECT_TRUE(section_has_casting_rules(ctx));

  ctx.doc.section_name = "Empty-Sec";  // present but empty: has rules, casts nothing
  EXPECT_TRUE(section_has_casting_rules(ctx));
  EXPECT_TRUE(strict_equal(cast_by_rules(ctx, "qty", Value::string("1.5")),
                           Value::string("1.5")));

  ctx.doc.section_name = "other";
  EXPECT_FALSE(section_has_casting_rules(ctx));
  ctx.doc.section_name.reset();
  EXPECT_FALSE(section_has_casting_rules(ctx));
  EXPECT_TRUE(strict_equal(cast_by_rules(ctx, "qty", Value::string("1.5")),
                           Value::string("1.5")));
  EXPECT_EQ(printed(), "");
}

TEST_F(Casting, MalformedEntriesNameNothing) {
  ctx.project.tag_casting_rules = rules(R"(
    sec: [
      broken: "qty"
      short: [[to-float]]
      integer-list: [[to-integer to-float] ["qty"]]
    ]
  )");
  EXPECT_TRUE(strict_equal(cast_by_rules(ctx, "qty", Value::string("4.2")),
                           Value::integer(4)));
}

// Action words compare without regard to letter case, like every word of the
// notation; a word that only resembles one (a prefix of it) is no action.
TEST_F(Casting, ActionWordsInAnyLetterCase) {
  ctx.project.tag_casting_rules = rules(R"(
    sec: [
      integer-list: [[TO-Integer To-FLOAT] ["qty"]]
      float-list: [[TO-FLOAT] ["price"]]
      bool-list: [[Reduce TO-word] ["flag"]]
      near-list: [[to-flo] ["amount"]]
    ]
  )");
  const std::vector<CastCase> cases = {
      {"qty", Value::string("12.9"), Value::integer(12), false},
      {"price", Value::string("1,5"), Value::floating(1.5), false},
      {"flag", Value::string("Yes"), Value::logic(true), false},
      {"amount", Value::string("10"), Value::none(), true},
  };
  for (const CastCase& c : cases) {
    out.str("");
    Value got = cast_by_rules(ctx, c.key, c.input);
    EXPECT_TRUE(strict_equal(got, c.expected)) << c.key << " gave " << mold(got);
    EXPECT_EQ(printed(), c.error ? "[ERROR] During casting: " + form(c.input) + "\n" : "") << c.key;
  }
}

// Short plain decimals take a quicker road than the full reading of the
// number syntax: every number read gives the very double that the standard
// reading of its text gives, the sign of zero included.
TEST_F(Casting, DecimalsAreReadToTheSameBits) {
  std::vector<std::string> texts = {"0", "-0", "+0.0", "007", "0.1", "0.30000000000000004", "999999999999999",
                                    "999999999999999.9", "0.000000000000001", "123456789012345.6", "9007199254740993"};
  std::mt19937 random(26);
  for (int i = 0; i < 20000; ++i) {
    std::string text = random() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 17);
    const int point = static_cast<int>(random() % static_cast<unsigned>(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    texts.push_back(text);
  }
  const std::regex plain(R"([+-]?[0-9]+(\.[0-9]+)?)");
  for (const std::string& text : texts) {
    const Value got = cast_by_action(ctx.out, CastAction::decimal, Value::string(text));
    ASSERT_TRUE(std::regex_match(text, plain)) << text;
    const std::string_view body = text.starts_with('+') ? std::string_view(text).substr(1) : text;
    double standard = 0;
    std::from_chars(body.data(), body.data() + body.size(), standard);
    ASSERT_TRUE(got.is_float()) << text << " gave " << mold(got);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.as_float()), std::bit_cast<std::uint64_t>(standard)) << text;
  }
}

}  // namespace
}  // namespace korvane
