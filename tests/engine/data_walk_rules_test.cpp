// Extraction and casting as the slot filling applies them to each value.
#include "engine_fixture.h"
#include "xml/read_pass.h"
#include "xml/slot_filling.h"

namespace korvane {
namespace {

using testing::EngineTest;

// Fixture whose section "sec" has extraction rules for price, period and note and casting rules
// for year, price and flag, so each test can watch one placed value pass through both.
class RulesInDataWalk : public EngineTest {
 protected:
  RulesInDataWalk() {
    // Each key maps acceptor names to expressions over tag-value; price has an acceptor of its own
    // name, period two acceptors named after other slots, and note four whose results are each
    // unusable except d's.
    ctx.project.complex_extract_rules = rules(R"(
      sec: [
        price: [price: [to-integer replace tag-value { EUR} {}]]
        period: [
          year: [take tag-value 4]
          month: [take skip tag-value 4 2]
        ]
        note: [
          a: [[1]]
          b: [none]
          c: [divide 1 0]
          d: [equal? tag-value {x}]
        ]
      ]
    )");
    ctx.project.tag_casting_rules = rules(R"(
      sec: [
        integer-list: [[to-integer to-float] ["year"]]
        float-list: [[to-float] ["price"]]
        bool-list: [[reduce to-word] ["flag"]]
      ]
    )");
    // Every key an acceptor can fill has an empty slot here; a value with no slot would not show
    // up in the tree.
    set_tree("price: none period: none year: none month: none note: none a: none b: none c: none d: none");
  }
  // Each value placed by a walk of its own, the walks sharing one pass
  // record.
  void place(std::string_view key, const char* text) {
    // Because the PassState is a member and outlives each ReadPass, a mode set on it before place,
    // as the detection test does, holds for every walk.
    ReadPass pass(pass_record);
    data_walk(ctx, pass, ctx.doc.data, key, Value::string(text));
  }
  // Its complex_extract_queue holds acceptors still waiting; the tests expect it empty once a walk
  // ends.
  PassState pass_record;
};

TEST_F(RulesInDataWalk, AnAcceptorNamedLikeTheKeyReplacesItsValueWhichIsThenCast) {
  // The replace rule removes " EUR" before to-integer runs, so the surrounding blanks do not block
  // the conversion here.
  place("price", " 12 EUR ");
  // the acceptor gives the integer 12; the key's float list makes it 12.0
  EXPECT_TRUE(tree_is("price: 12.0 period: none year: none month: none note: none a: none b: none c: none d: none"));
  // Nothing is left waiting after the walk.
  EXPECT_TRUE(pass_record.complex_extract_queue.map_data().empty());
}

TEST_F(RulesInDataWalk, OtherAcceptorsArePlacedAfterTheKeyAndCastByTheirOwnRules) {
  // take 4 gives "2021", which the integer list makes 2021; take skip 4 2 gives "03", which has no
  // casting rule and stays text.
  place("period", "202103");
  EXPECT_TRUE(tree_is(
      R"(price: none period: "202103" year: 2021 month: "03" note: none a: none b: none c: none d: none)"));
  EXPECT_TRUE(pass_record.complex_extract_queue.map_data().empty());
}

// Filling x queues x's own acceptor z, which reads x's new value "v-x"; y must still be filled
// afterwards.
TEST_F(RulesInDataWalk, AQueuedKeyWithAcceptorsOfItsOwnKeepsTheRestOfTheQueue) {
  ctx.project.complex_extract_rules = rules(R"(
    sec: [
      k: [x: [rejoin [tag-value {-x}]] y: [rejoin [tag-value {-y}]]]
      x: [z: [rejoin [tag-value {-z}]]]
    ]
  )");
  set_tree("k: none x: none y: none z: none");
  place("k", "v");
  EXPECT_TRUE(tree_is(R"(k: "v" x: "v-x" y: "v-y" z: "v-x-z")"));
  EXPECT_TRUE(pass_record.complex_extract_queue.map_data().empty());
}

TEST_F(RulesInDataWalk, UnusableResultsAddNothingAndFalseIsPlaced) {
  // a yields a block, b none and c a division failure, so their slots stay none; d compares "y"
  // with "x" and gives false, and the division failure prints nothing.
  place("note", "y");
  Value want = to_block(R"(price: none period: none year: none month: none note: "y" a: none b: none c: none d: none)");
  // Set by hand because the notation reads the word false as a word, not as a logic value.
  want.items().back() = Value::logic(false);
  EXPECT_TRUE(strict_equal(ctx.doc.data, want)) << mold(ctx.doc.data);
  EXPECT_EQ(printed(), "");
}

TEST_F(RulesInDataWalk, DuringDetectionNothingIsExtractedOrCast) {
  // Detection mode skips both extraction and casting, so the raw texts land and the acceptor slots
  // stay empty.
  pass_record.mode = PassMode::FirstDetection;
  place("price", "12 EUR");
  place("period", "202103");
  EXPECT_TRUE(tree_is(
      R"(price: "12 EUR" period: "202103" year: none month: none note: none a: none b: none c: none d: none)"));
}

TEST_F(RulesInDataWalk, AWaitingValuePlacedAgainKeepsItsCast) {
  // The value of a Tilda word that finds no slot waits cast, and goes through
  // casting once more when it is placed after the read pass.
  set_tree("other: none");
  ctx.doc.list_of_tilda_words = {"flag", "year"};
  place("flag", "Yes");
  place("year", "2021.7");
  // The slots for the waiting words are added only now, so the walks above found none and
  // post_walk is what places the values.
  ctx.doc.data.items().insert(ctx.doc.data.items().end(), {Value::set_word("flag"), Value::word("none"),
                                                     Value::set_word("year"), Value::word("none")});
  post_walk(ctx);
  Value want = to_block("other: none flag: none year: 2021");
  // Index 3 is the value after flag:, set by hand since to_block reads none and true as words.
  want.items()[3] = Value::logic(true);
  EXPECT_TRUE(strict_equal(ctx.doc.data, want)) << mold(ctx.doc.data);
  EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace korvane
