// Complex-extract rules that lead back to a key whose extraction is running:
// the walk places the value without extracting that key again, says so once,
// and the parse goes on.
#include "xml/slot_filling.h"

#include "xml/xml_fixture.h"

namespace korvane::testing {
namespace {

class ExtractionLoop : public XmlTest {};

TEST_F(ExtractionLoop, TwoKeysYieldingEachOther) {
  ctx.project.complex_extract_rules = rules("sec: [a: [b: [rejoin [tag-value \"+\"]]] b: [a: [tag-value]]]");
  ctx.doc.data = to_block("a: none b: none a: none b: none");
  ReadPass pass(pass_record);
  data_walk(ctx, pass, ctx.doc.data, "a", Value::string("x"));
  // a takes x and yields b "x+"; b yields a "x+", which is placed without
  // running a's rules again.
  EXPECT_TRUE(tree_is(R"(a: "x" b: "x+" a: "x+" b: none)"));
  EXPECT_EQ(printed(), "[ERROR] Complex extraction rules lead back to a key being extracted: a\n");
  EXPECT_TRUE(pass_record.keys_in_extraction.empty());
  EXPECT_TRUE(pass_record.complex_extract_queue.map_data().empty());

  // The next value of a extracts as usual.
  out.str("");
  ReadPass again(pass_record);
  data_walk(ctx, again, ctx.doc.data, "a", Value::string("y"));
  EXPECT_EQ(printed(), "[ERROR] Complex extraction rules lead back to a key being extracted: a\n");
}

TEST_F(ExtractionLoop, KeyYieldingItselfUnderAnotherNameThroughThreeKeys) {
  ctx.project.complex_extract_rules = rules("sec: [a: [b: [tag-value]] b: [c: [tag-value]] c: [A: [tag-value]]]");
  ctx.project.tag_casting_rules = rules(R"(sec: [integer-list: [[to-integer to-float] ["a" "b" "c"]]])");
  use_template("a: none b: none c: none");
  ctx.project.tags_matching_rules = rules(R"(sec: #[a: ["D V"]])");
  begin_file();
  run_parser(ctx, "<D><V>7</V><V>8</V></D>");
  EXPECT_TRUE(tree_is("a: 7 b: 7 c: 7"));
  EXPECT_EQ(printed(),
            "[ERROR] Complex extraction rules lead back to a key being extracted: A\n"
            "[ERROR] Complex extraction rules lead back to a key being extracted: A\n"
            "[WARNING] Values with no slot to go to were dropped: D V (5)\n");
}

}  // namespace
}  // namespace korvane::testing
