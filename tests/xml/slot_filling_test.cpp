#include "xml/slot_filling.h"

#include "xml_fixture.h"

namespace korvane::testing {
namespace {

TEST(StringCleanup, Examples) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"7\"", "7"},
      {"'7'", "7"},
      {"A   B", "A B"},
      {"O'Brien", "O'Brien"},  // apostrophes inside stay
      {"'it's'", "it's"},
      {" \n 'x' \n", "x"},  // enclosing apostrophes are looked for once the ends are trimmed
      {"'", "'"},
      {"''", "\"\""},
      {"'a", "'a"},
      {"\"\"", "\"\""},
      {"\"\"\"", "\"\"\""},
      {"\"a\"b\"", "\"a\"b\""},
      {"&quot;x&quot;", "&quot;x&quot;"},  // references are decoded when the value is read, not here
      {" \t a \r\n", "a"},
      {" a  b\n c ", "a b\n c"},  // only blanks are fixed
      {"a\t\tb", "a\t\tb"},
      {"\" x \"", " x "},  // the quotes go last
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    std::string text = in;
    string_cleanup(text);
    EXPECT_EQ(text, want) << "[" << in << "]";
  }
}

// Where the clean-up is said to settle, a second one changes nothing and the
// text needs none; checked on every text of up to six characters over the
// characters the clean-up looks at.
TEST(StringCleanup, SettlesWhereItSaysSo) {
  int settled = 0, unsettled = 0;
  for_each_text(" \t\"'a", 6, [&](const std::string& text) {
    if (!cleanup_settles(text)) {
      ++unsettled;
      return;
    }
    ++settled;
    std::string once = text;
    string_cleanup(once);
    EXPECT_FALSE(needs_cleanup(once)) << "[" << text << "]";
    std::string twice = once;
    string_cleanup(twice);
    EXPECT_EQ(twice, once) << "[" << text << "]";
  });
  EXPECT_GT(settled, 0);
  EXPECT_GT(unsettled, 0);
  // A text that a second clean-up changes is never said to settle.
  for (const char* in : {"\"  a \"", "'x '", " \"' y'\" "}) {
    std::string once = in;
    string_cleanup(once);
    std::string twice = once;
    string_cleanup(twice);
    EXPECT_NE(twice, once) << in;
    EXPECT_FALSE(cleanup_settles(in)) << in;
  }
}

TEST(DecodeReferences, OnceAndLeftToRight) {
  const std::pair<const char*, const char*> cases[] = {
      {"&quot;x&QUOT;", "\"x\""},
      {"&Amp;&LT;&gT;&APOS;", "&<>'"},
      {"&amp;lt;", "&lt;"},
      {"&&amp;", "&&"},
      {"&#233;&#xE9;&#xe9;&#0065;", "\xC3\xA9\xC3\xA9\xC3\xA9" "A"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      // Not references of a Unicode scalar value: kept as written.
      {"&#0; &#xD800; &#x110000; &#99999999999999999999;", "&#0; &#xD800; &#x110000; &#99999999999999999999;"},
      {"&#XE9; &#; &#x; &#12a; &nbsp; & amp; &amp", "&#XE9; &#; &#x; &#12a; &nbsp; & amp; &amp"},
      {"no reference", "no reference"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_references(in), want) << "[" << in << "]";
}

class Walk : public XmlTest {
 protected:
  void walk(const char* key, Value value) {
    ReadPass pass;
    data_walk(ctx, pass, ctx.doc.data, key, std::move(value));
  }
  void walk(const char* key, const char* text) { walk(key, Value::string(text)); }
};

TEST_F(Walk, FirstEmptySlotDepthFirst) {
  ctx.doc.data = to_block("sku: none line: [sku: none] line: [sku: none] line: [sku: none]");
  walk("SKU", "top");  // keys match without regard to case
  EXPECT_TRUE(tree_is(R"(sku: "top" line: [sku: none] line: [sku: none] line: [sku: none])"));
  walk("sku", "A");
  walk("sku", "B");
  walk("sku", "C");
  walk("sku", "D");  // no empty slot left: dropped without a message
  EXPECT_TRUE(tree_is(R"(sku: "top" line: [sku: "A"] line: [sku: "B"] line: [sku: "C"])"));
  EXPECT_EQ(printed(), "");
}

TEST_F(Walk, NoneLeavesTheSlotForALaterValue) {
  ctx.doc.data = to_block("a: none b: none");
  walk("a", Value::none());
  EXPECT_TRUE(ctx.doc.data.items()[1].is_none());  // the slot holds none: still empty
  EXPECT_TRUE(ctx.doc.data.items()[3].is_none_like());
  walk("a", "x");
  EXPECT_TRUE(tree_is(R"(a: "x" b: none)"));
}

TEST_F(Walk, MarkersAndMarksAreHandledWhereTheWalkPasses) {
  ctx.doc.file_guid = "G-1";
  ctx.doc.data = to_block("a: none g: #guid -m: none n: [k: none ~t: none] h: #GUID");
  walk("a", "1");
  // The rest of the filling block is not visited.
  EXPECT_TRUE(tree_is(R"(a: "1" g: #guid -m: none n: [k: none ~t: none] h: #GUID)"));
  walk("k", "2");
  // After the fill the walk goes on through the enclosing blocks, filling
  // nothing more.
  EXPECT_TRUE(tree_is(R"(a: "1" g: "G-1" m: none n: [k: "2" ~t: none] h: "G-1")"));
  walk("t", "3");
  EXPECT_TRUE(tree_is(R"(a: "1" g: "G-1" m: none n: [k: "2" t: "3"] h: "G-1")"));
  // A block whose key lost its mark puts every pair on a line of its own.
  const Series& top = ctx.doc.data.items();
  for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(top[i].new_line(), i % 2 == 0) << i;
}

TEST_F(Walk, MarkedTemplateKeyFilledByItsName) {
  use_template("-price: none qty: none");
  begin_file();
  walk("price", "9");
  EXPECT_TRUE(tree_is(R"(price: "9" qty: none)"));
  EXPECT_EQ(key_name(ctx.doc.data_pointer.map_data().entries()[0].first), "-price");
}

TEST_F(Walk, DetectionKeepsTopLevelMarksAndSkipsRules) {
  ctx.pass.check_morphology_mode = true;
  ctx.doc.file_guid = "G-2";
  ctx.project.tag_casting_rules = rules(R"(sec: [integer-list: [[to-integer to-float] ["total" "x"]]])");
  Value copy = to_map(to_block("~total: none id: #guid items: [-x: none]"));
  ReadPass pass;
  data_walk(ctx, pass, copy, "total", Value::string("5"));
  data_walk(ctx, pass, copy, "x", Value::string(" 6 "));
  EXPECT_EQ(mold(copy), R"(#[
    ~total: "5"
    id: "G-2"
    items: [
        x: "6"
    ]
])");
}

TEST_F(Walk, ComplexExtractionAndCasting) {
  ctx.project.complex_extract_rules = rules(R"(sec: [
    period: [period: [take tag-value 4] year: [to-integer take tag-value 4] month: [take skip tag-value 4 2]]
  ])");
  ctx.project.tag_casting_rules = rules(R"(sec: [integer-list: [[to-integer to-float] ["qty" "month"]]])");
  ctx.doc.data = to_block("period: none year: none month: none qty: none");
  walk("period", "'202103'");
  EXPECT_TRUE(tree_is(R"(period: "2021" year: 2021 month: 3 qty: none)"));
  EXPECT_TRUE(ctx.pass.complex_extract_queue.map_data().empty());

  // A failed cast gives none, which leaves the slot for a later value.
  walk("qty", "many");
  EXPECT_TRUE(ctx.doc.data.items()[7].is_none());
  walk("qty", "2");
  EXPECT_TRUE(tree_is(R"(period: "2021" year: 2021 month: 3 qty: 2)"));
  EXPECT_EQ(printed(), "[ERROR] During casting: many\n");
}

TEST_F(Walk, Lamp) {
  RecordingWindow window;
  ctx.window = &window;
  ctx.doc.data = to_block("a: none n: [b: none] m: [c: none]");
  walk("c", "x");
  EXPECT_EQ(window.lamps, (std::vector<Lamp>{Lamp::Blue, Lamp::Green}));
}

// ---------------------------------------------------------------- Tilda words

class Tilda : public XmlTest {
 protected:
  void parse(std::string_view template_text, std::string_view xml) {
    use_template(template_text);
    ctx.project.grow_rules = rules(R"(sec: [line: ["Line"]])");
    ctx.project.tags_matching_rules = rules(R"(sec: #[ref: ["D Ref" "D Line Ref"] sku: ["D Line Sku"]])");
    begin_file();
    run_parser(ctx, xml);
  }
};

TEST_F(Tilda, ValuesBeforeTheirSlotWaitAndTheLaterOneIsPlaced) {
  parse("line: [sku: none ~ref: none]", "<D><Ref>r1</Ref><Ref>r2</Ref><Line><Sku>A</Sku></Line></D>");
  EXPECT_TRUE(tree_is(R"(line: [sku: "A" ~ref: none])"));
  EXPECT_EQ(mold(ctx.doc.tilda_words_with_values), "#[\n    ref: \"r2\"\n]");
  post_walk(ctx);
  EXPECT_TRUE(tree_is(R"(line: [sku: "A" ref: "r2"])"));
  EXPECT_TRUE(ctx.doc.tilda_words_with_values.map_data().empty());
  EXPECT_TRUE(ctx.doc.list_of_tilda_words.empty());
}

TEST_F(Tilda, AWordPlacedAtOnceNoLongerWaits) {
  parse("~ref: none line: [sku: none ref: none]", "<D><Ref>r1</Ref><Ref>r2</Ref><Line><Sku>A</Sku></Line></D>");
  EXPECT_TRUE(ctx.doc.tilda_words_with_values.map_data().empty());
  post_walk(ctx);
  EXPECT_TRUE(tree_is(R"(ref: "r1" line: [sku: "A" ref: none])"));
}

TEST_F(Tilda, ValueWithoutASlotEvenAfterTheReadIsDropped) {
  parse("line: [~ref: none]", "<D><Ref>r1</Ref></D>");
  post_walk(ctx);
  EXPECT_TRUE(tree_is(""));
  EXPECT_TRUE(ctx.doc.tilda_words_with_values.map_data().empty());
}

}  // namespace
}  // namespace korvane::testing
