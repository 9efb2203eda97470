/*
 * Tests the rules that decide whether a key matches a name, and the lookup of a key's value in a
 * series of pairs. The first test runs one table of keys through each of the three rules. The
 * second reads blocks with to_block and checks what value_of_key returns for a block, a map, a
 * non-series value and a key at the end with no value. It also checks that writing through the
 * result changes the block.
 */
#include "notation/pairs.h"

#include <gtest/gtest.h>

#include "notation/notation.h"

namespace korvane {
namespace {

// Which keys each rule takes for the name "job-number" (letter case aside).
TEST(KeyRules, EachRuleTakesItsKinds) {
  // One row per key: the three flags give the expected result of word_key_named,
  // word_or_string_key_named and text_key_named, in that order.
  struct Case {
    Value key;
    bool word, word_or_string, text;
  };
  const Case cases[] = {
      {Value::set_word("Job-Number"), true, true, true},
      {Value::word("job-number"), true, true, true},
      {Value::string("JOB-NUMBER"), false, true, true},
      {Value::issue("job-number"), false, false, true},
      {Value::word("job"), false, false, false},
      {Value::integer(7), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mold(c.key));
    EXPECT_EQ(word_key_named(c.key, "job-number"), c.word);
    EXPECT_EQ(word_or_string_key_named(c.key, "job-number"), c.word_or_string);
    EXPECT_EQ(text_key_named(c.key, "job-number"), c.text);
  }
}

TEST(KeyRules, ValueOfTheFirstMatchingPairInABlockOrAMap) {
  const Value block = to_block(R"(a: 1 "b" 2 b: 3 c)");
  // The string "b" comes before b:, so the word-or-string rule stops at it and gives 2, while the
  // word-only rule passes it and gives 3.
  EXPECT_EQ(mold(*value_of_key(block, "B", word_or_string_key_named)), "2");
  EXPECT_EQ(mold(*value_of_key(block, "b", word_key_named)), "3");
  EXPECT_EQ(value_of_key(block, "c", word_key_named), nullptr);  // a last key without a value
  EXPECT_EQ(value_of_key(Value::integer(1), "a", word_key_named), nullptr);
  EXPECT_EQ(mold(*value_of_key(to_map(to_block("a: 1 b: 2")), "B", word_key_named)), "2");

  Value changed = to_block("x: 1 y: 2");
  *value_of_key(changed.items(), "Y", word_key_named) = Value::integer(5);
  EXPECT_EQ(mold(changed), "[x: 1 y: 5]");
}

}  // namespace
}  // namespace korvane
