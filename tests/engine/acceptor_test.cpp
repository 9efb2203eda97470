#include <string>
#include <vector>

#include "engine_fixture.h"

namespace korvane {
namespace {

using testing::EngineTest;

// Runs a body written as rule-file text.
Value run(std::string_view body, const Value& tag_value) { return evaluate_acceptor_as_function(to_block(body), tag_value); }

struct LanguageCase {
  const char* body;
  Value tag_value;
  Value expected;  // none: no result
};

TEST(AcceptorLanguage, LibraryTable) {
  const Value none;
  auto s = [](const char* t) { return Value::string(t); };
  const std::vector<LanguageCase> cases = {
      {"tag-value", s("as is"), s("as is")},
      {"take tag-value 3", s("20210315"), s("202")},
      {"take tag-value 99", s("abc"), s("abc")},
      {"skip tag-value 4", s("20210315"), s("0315")},
      {"take-last tag-value 2", s("20210315"), s("15")},
      {"take skip tag-value 1 2", s("ёлка"), s("лк")},  // characters, not bytes
      {"take-last tag-value 2", s("ёлка"), s("ка")},
      {"take-last tag-value 9", s("ёлка"), s("ёлка")},
      {"skip tag-value 9", s("ёлка"), s("")},
      {"pick tag-value 4", s("ёлка"), s("а")},
      {"pick tag-value 5", s("ёлка"), none},
      {"pick tag-value 0", s("ёлка"), none},
      {"take tag-value 2", s("\xFF\xD1\x91x"), s("\xFF\xD1\x91")},  // an invalid byte is a character
      {"uppercase tag-value", s("x\xFFy"), s("X\xFFY")},
      {"find tag-value {-}", s("AB-12"), Value::integer(3)},
      {"find tag-value {B-}", s("ab-12"), Value::integer(2)},  // without regard to case
      {"find tag-value {z}", s("ab-12"), none},
      {"replace tag-value {,} {.}", s("1,5,0"), s("1.5.0")},
      {"trim tag-value", s(" \t x y \n"), s("x y")},
      {"pick split tag-value {;} 2", s("a;b;c"), s("b")},
      {"pick split tag-value {;} 4", s("a;b;c"), none},
      {"length? split tag-value {;}", s("a;;c"), Value::integer(3)},
      {"length? tag-value", s("ёлка"), Value::integer(4)},
      {"uppercase tag-value", s("ёлка b"), s("ЁЛКА B")},
      {"lowercase tag-value", s("ABC"), s("abc")},
      {"join {No. } tag-value", Value::integer(7), s("No. 7")},
      {"rejoin [take tag-value 4 {-} take skip tag-value 4 2]", s("20210315"), s("2021-03")},
      {"to-integer tag-value", s("42"), Value::integer(42)},
      {"to-integer tag-value", s("-3.7"), Value::integer(-3)},
      {"to-integer tag-value", Value::floating(2.9), Value::integer(2)},
      {"to-float tag-value", s("7"), Value::floating(7.0)},
      {"to-string tag-value", Value::integer(12), s("12")},
      {"equal? tag-value {ABC}", s("abc"), Value::logic(true)},
      {"equal? tag-value 2", Value::floating(2.0), Value::logic(true)},
      {"equal? tag-value 2", s("2"), Value::logic(false)},
      {"not-equal? tag-value {x}", s("y"), Value::logic(true)},
      {"greater? tag-value 10", Value::integer(11), Value::logic(true)},
      {"lesser? tag-value {b}", s("A"), Value::logic(true)},
      {"greater-or-equal? tag-value 3", Value::floating(3.0), Value::logic(true)},
      {"lesser-or-equal? tag-value 3", Value::integer(4), Value::logic(false)},
      {"if find tag-value {kg} [{weight}]", s("5 kg"), s("weight")},
      {"if find tag-value {kg} [{weight}]", s("5 m"), none},
      {"either greater? length? tag-value 3 [{long}] [{short}]", s("abcd"), s("long")},
      {"either all [find tag-value {a} find tag-value {b}] [1] [0]", s("ab"), Value::integer(1)},
      {"either any [find tag-value {x} find tag-value {b}] [1] [0]", s("ab"), Value::integer(1)},
      {"not find tag-value {x}", s("ab"), Value::logic(true)},
      {"divide to-integer tag-value 100", s("250"), Value::floating(2.5)},
      {"divide to-integer tag-value 100", s("300"), Value::integer(3)},
      {"add multiply tag-value 2 subtract 1 0.5", Value::integer(3), Value::floating(6.5)},
      {"match tag-value {[0-9]+}", s("No. 123 of 4"), s("123")},
      {"match tag-value {^^[0-9]+$}", s("No. 123"), none},
      {"capture tag-value {(\\d{4})-(\\d{2})} 2", s("on 2021-03-15"), s("03")},
      {"capture tag-value {(a)|(b)} 1", s("b"), none},  // group that took no part
      {"match tag-value {(?i)ЁЛКА}", s("ёлка"), s("ёлка")},
      {"year: take tag-value 4 rejoin [year {/} skip tag-value 4]", s("20210315"), s("2021/0315")},
      {"x: {a} (x)", s(""), s("a")},
      {"'word", s(""), none},  // a word is no result
  };
  for (const LanguageCase& c : cases) {
    Value got = run(c.body, c.tag_value);
    EXPECT_TRUE(strict_equal(got, c.expected)) << c.body << " with " << mold(c.tag_value) << " gave " << mold(got);
  }
}

TEST(AcceptorLanguage, FailuresGiveNoResult) {
  const Value text = Value::string("abc");
  const std::vector<const char*> bodies = {
      "",                                // empty body: none
      "none",                            // explicit none
      "[1 2]",                           // a block
      "split tag-value {b}",             // a block from a function
      "#[a: 1]",                         // a map
      "unknown-word tag-value",          // no such function
      "take tag-value",                  // an argument is missing
      "take tag-value -1",               // a negative count
      "to-integer tag-value",            // letters are no number
      "to-integer {3000000000}",         // outside 32 bits
      "divide 1 0",                      // division by zero
      "add 2147483647 1",                // integer overflow
      "greater? tag-value 1",            // a text and a number have no order
      "find tag-value {}",               // empty search text
      "data/a",                          // paths are not part of the language
      "take: 1",                         // library names cannot be set
      "capture tag-value {(b)} 2",       // no such group
      "match tag-value {(}",             // a pattern that does not compile
      "join none tag-value",             // none has no text
  };
  for (const char* body : bodies) {
    EXPECT_TRUE(run(body, text).is_none()) << body;
  }
  EXPECT_TRUE(evaluate_acceptor_as_function(Value::string("take tag-value 1"), text).is_none());  // not a block
}

TEST(AcceptorLanguage, FalseIsAResult) {
  EXPECT_TRUE(strict_equal(run("equal? tag-value {x}", Value::string("y")), Value::logic(false)));
  EXPECT_TRUE(strict_equal(run("false", Value::string("y")), Value::logic(false)));
}

TEST(AcceptorLanguage, DocumentTextIsNeverEvaluated) {
  // The value is data: a text that reads like a body stays a text.
  Value code = Value::string("take tag-value 1");
  EXPECT_TRUE(strict_equal(run("tag-value", code), code));
  EXPECT_TRUE(run("to-integer tag-value", Value::string("add 1 2")).is_none());
  EXPECT_TRUE(strict_equal(run("uppercase tag-value", Value::string("(divide 1 0)")), Value::string("(DIVIDE 1 0)")));
}

TEST(AcceptorLanguage, BodiesStayBounded) {
  Value text = Value::string("abc");
  // More evaluation steps than the budget allows.
  Series many;
  for (int i = 0; i < 20000; ++i) many.push_back(Value::integer(i));
  EXPECT_TRUE(evaluate_acceptor_as_function(Value::block(many), text).is_none());
  // Nesting deeper than the limit.
  Value deep = Value::block({Value::string("x")}, Kind::Paren);
  for (int i = 0; i < 5000; ++i) deep = Value::block({deep}, Kind::Paren);
  EXPECT_TRUE(evaluate_acceptor_as_function(Value::block({deep}), text).is_none());
  // A text that doubles past the size limit.
  std::string doubling = "x: tag-value";
  for (int i = 0; i < 22; ++i) doubling += " x: join x x";
  EXPECT_TRUE(run(doubling, Value::string(std::string(1000, 'a'))).is_none());
  // Catastrophic backtracking hits the match limit instead of hanging.
  EXPECT_TRUE(run("match tag-value {^^(a+)+$}", Value::string(std::string(40, 'a') + "b")).is_none());
  // A body's own literals are not changed by running it.
  Value body = to_block("x: [1 2] pick x 1");
  std::string before = mold(body);
  EXPECT_TRUE(strict_equal(evaluate_acceptor_as_function(body, text), Value::integer(1)));
  EXPECT_EQ(mold(body), before);
}

TEST(AcceptorLanguage, TheBudgetCountsTheWorkOnLongTextsAndSearches) {
  const Value done = Value::string("done");
  const Value mib = Value::string(std::string(1 << 20, 'a'));
  // Twenty cheap calls on a short text, but twenty readings of 1 MiB on a long one.
  std::string readings;
  for (int i = 0; i < 20; ++i) readings += " equal? tag-value {x}";
  readings += " {done}";
  EXPECT_TRUE(strict_equal(run(readings, Value::string("short")), done));
  EXPECT_TRUE(run(readings, mib).is_none());
  // A few functions on a long text still give their result.
  EXPECT_TRUE(strict_equal(run("take tag-value 3", mib), Value::string("aaa")));

  // Each search may run up to the match limit: two are fine, two hundred are too many.
  std::string searches;
  for (int i = 0; i < 200; ++i) searches += " match tag-value {a}";
  EXPECT_TRUE(strict_equal(run("match tag-value {a} match tag-value {a}", Value::string("a")), Value::string("a")));
  EXPECT_TRUE(run(searches, Value::string("a")).is_none());

  // A search counts the characters of every try: a long run tried from each
  // of its positions ends with no result, but a match found early on a
  // long text, or any match on a short one, stands.
  const Value digits = Value::string(std::string(100000, '7'));
  EXPECT_TRUE(run("capture tag-value {(\\d+)[.,](\\d+)} 1", digits).is_none());
  EXPECT_TRUE(strict_equal(run("capture tag-value {(\\d+)[.,](\\d+)} 2", Value::string("12,50 EUR")), Value::string("50")));
  EXPECT_TRUE(strict_equal(run("capture tag-value {\\A(\\d{3})} 1", digits), Value::string("777")));
  EXPECT_TRUE(strict_equal(run("match tag-value {b}", Value::string(std::string(100000, 'a') + "b")), Value::string("b")));

  // Texts made by searching or splitting are held to the size limit as well.
  const Value two_mib = Value::string(std::string(2 << 20, 'a'));
  for (const char* body : {"match tag-value {a+}", "capture tag-value {(a+)} 1", "pick split tag-value {;} 1"}) {
    EXPECT_TRUE(run(body, two_mib).is_none()) << body;
  }
}

TEST(AcceptorLanguage, SplitPaysForEveryPieceItMakes) {
  const std::string dashes_5000(5000, '-');
  struct Case {
    const char* body;
    std::string value;
    Value expected;  // none: the budget ran out
  };
  const std::vector<Case> cases = {
      {"length? split tag-value {-}", dashes_5000, Value::integer(5001)},
      // More pieces than the budget has steps: no result, however small they are.
      {"length? split tag-value {-}", std::string(20000, '-'), Value::none()},
      {"length? split tag-value {-}", std::string(1 << 20, '-'), Value::none()},
      // Two splits of 5000 pieces fit; three of them do not.
      {"a: split tag-value {-} b: split tag-value {-} length? a", dashes_5000, Value::none()},
      {"a: split tag-value {-} length? a", dashes_5000, Value::integer(5001)},
      // One long piece pays for its KiB: the 1 MiB given and the 1 MiB made.
      {"length? split tag-value {;}", std::string(1 << 20, 'a'), Value::integer(1)},
      {"length? split tag-value {;} length? split tag-value {;} length? split tag-value {;} length? split "
       "tag-value {;} length? split tag-value {;}",
       std::string(1 << 20, 'a'), Value::none()},
  };
  for (const Case& c : cases) {
    const Value got = run(c.body, Value::string(c.value));
    EXPECT_TRUE(strict_equal(got, c.expected)) << c.body << " on " << c.value.size() << " bytes: " << mold(got);
  }
}

TEST(AcceptorLanguage, FoldingTextsBeyondAsciiCostsItsBytes) {
  std::string umlauts;
  while (umlauts.size() < (1u << 20)) umlauts += "\xC3\xA4";  // ä
  const Value wide = Value::string(umlauts);
  const Value ascii = Value::string(std::string(1 << 20, 'a'));
  struct Case {
    const char* body;
    const Value& value;
    bool gives;  // a result, or none when the budget runs out
  };
  const std::vector<Case> cases = {
      {"length? uppercase tag-value", wide, true},
      {"uppercase tag-value length? uppercase tag-value", wide, false},
      {"uppercase tag-value uppercase tag-value uppercase tag-value length? uppercase tag-value", ascii, true},
      {"find tag-value {\xC3\x84}", wide, true},
      {"find tag-value {\xC3\x84} find tag-value {\xC3\x84}", wide, false},
      {"find tag-value {A} find tag-value {A} find tag-value {A} find tag-value {a}", ascii, true},
      {"equal? tag-value tag-value", wide, false},
      {"equal? tag-value tag-value", ascii, true},
      {"greater? take tag-value 1000 {a}", wide, true},
  };
  for (const Case& c : cases) {
    const Value got = run(c.body, c.value);
    EXPECT_EQ(!got.is_none(), c.gives) << c.body << ": " << mold(got).substr(0, 40);
  }
}

TEST(AcceptorLanguage, SearchesForLongTextsFindWhatTheyShould) {
  const std::string quarter = [] {
    std::string s;
    while (s.size() < (1u << 18)) s += "aaaaaaaaab";
    return s;
  }();
  std::string sharp_s;
  for (int i = 0; i < 1 << 17; ++i) sharp_s += "\xC3\x9F";
  struct Case {
    const char* body;
    const std::string& value;
    Value expected;
  };
  const std::vector<Case> cases = {
      {"find tag-value tag-value", quarter, Value::integer(1)},
      {"find tag-value uppercase tag-value", quarter, Value::integer(1)},
      {"find skip tag-value 1 tag-value", quarter, Value::none()},
      {"find tag-value skip tag-value 10", quarter, Value::integer(1)},  // the text repeats itself
      {"find tag-value join skip tag-value 10 {b}", quarter, Value::none()},
      {"length? replace tag-value tag-value {x}", quarter, Value::integer(1)},
      {"length? split tag-value skip tag-value 1", quarter, Value::integer(2)},
      // Folding makes every sharp s two letters: an occurrence must still
      // begin and end where characters do.
      {"find tag-value join {\xC3\x9F} tag-value", sharp_s, Value::none()},
      {"find join {SS} tag-value tag-value", sharp_s, Value::integer(1)},
      {"find join {S} tag-value tag-value", sharp_s, Value::integer(2)},
      {"find tag-value join {S} skip tag-value 1", sharp_s, Value::none()},
      // A needle of ASCII letters only compares the text's bytes.
      {"find tag-value {SS}", sharp_s, Value::none()},
  };
  for (const Case& c : cases) {
    const Value got = run(c.body, Value::string(c.value));
    EXPECT_TRUE(strict_equal(got, c.expected)) << c.body << ": " << mold(got);
  }
}

// ---------------------------------------------------------------- rules of a section

class ComplexExtract : public EngineTest {
 protected:
  ComplexExtract() {
    ctx.project.complex_extract_rules = rules(R"(
      sec: [
        Period: [
          year: [to-integer take tag-value 4]
          month: [take skip tag-value 4 2]
        ]
        price: [
          price: [replace tag-value { EUR} {}]
          broken: [divide 1 0]
          nested: [[1 2]]
          nothing: [none]
          flag: [equal? tag-value {0 EUR}]
          stray
        ]
        empty: []
      ]
    )");
  }
};

TEST_F(ComplexExtract, RuleLookUpBySectionAndKey) {
  EXPECT_TRUE(is_complex_extract_rule_exists_for_tag(ctx, "period"));  // without regard to case
  EXPECT_TRUE(is_complex_extract_rule_exists_for_tag(ctx, "empty"));
  EXPECT_FALSE(is_complex_extract_rule_exists_for_tag(ctx, "year"));
  ctx.doc.section_name = "none-such";
  EXPECT_FALSE(is_complex_extract_rule_exists_for_tag(ctx, "period"));
  ctx.doc.section_name.reset();
  EXPECT_FALSE(is_complex_extract_rule_exists_for_tag(ctx, "period"));
}

TEST_F(ComplexExtract, ResultsInAcceptorOrder) {
  Value got = complete_complex_extract_for_tag(ctx, "period", Value::string("202103"));
  EXPECT_TRUE(strict_equal(got, to_map(to_block("year: 2021 month: \"03\"")))) << mold(got);
}

TEST_F(ComplexExtract, FailingAndUnusableAcceptorsAddNothingAndPrintNothing) {
  Value got = complete_complex_extract_for_tag(ctx, "price", Value::string("12 EUR"));
  Value expected = to_map(to_block("price: \"12\" flag: none"));
  expected.map_data().put("flag", Value::logic(false));  // the logic value, not the word
  EXPECT_TRUE(strict_equal(got, expected)) << mold(got);
  EXPECT_EQ(printed(), "");
}

TEST_F(ComplexExtract, NoneOrLogicValuesAndEmptyListsRunNoAcceptor) {
  EXPECT_TRUE(complete_complex_extract_for_tag(ctx, "period", Value::none()).map_data().empty());
  EXPECT_TRUE(complete_complex_extract_for_tag(ctx, "period", Value::logic(true)).map_data().empty());
  EXPECT_TRUE(complete_complex_extract_for_tag(ctx, "empty", Value::string("x")).map_data().empty());
  EXPECT_TRUE(complete_complex_extract_for_tag(ctx, "unknown", Value::string("x")).map_data().empty());
}

TEST_F(ComplexExtract, NumbersFromTheQueueAreAccepted) {
  Value got = complete_complex_extract_for_tag(ctx, "period", Value::integer(202112));
  EXPECT_TRUE(strict_equal(got, to_map(to_block("year: 2021 month: \"12\"")))) << mold(got);
}

}  // namespace
}  // namespace korvane
