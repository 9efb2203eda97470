#include "xml/node_growth.h"

#include "xml/token_stream.h"
#include "xml_fixture.h"

namespace korvane::testing {
namespace {

using Path = std::vector<int>;

// One growth, by a pass of its own.
std::optional<std::vector<int>> grow_alone(Context& ctx, std::string_view node) {
  ReadPass pass;
  return grow_data_by_node_name(ctx, pass, node);
}

class Invoice : public XmlTest {
 protected:
  Invoice() {
    use_template("number: none date: none line: [sku: none qty: none tax: [rate: none]] note: [text: none]");
    ctx.project.grow_rules = rules(R"(sec: [line: ["Line"] tax: ["Tax"] note: ["Note"]])");
    ctx.project.tags_matching_rules = rules(R"(sec: #[
      number: ["Invoice Number"] sku: ["Invoice Line Sku"] qty: ["Invoice Line Qty"]
      rate: ["Invoice Line Tax Rate"] text: ["Invoice Note"]
    ])");
    begin_file();
  }

  // Feeds tokens ("<...>") and values the way the tokeniser hands them on,
  // the feeds of a test sharing one pass record.
  void feed(std::initializer_list<const char*> items) {
    ReadPass pass(pass_record);
    for (const char* item : items) {
      if (item[0] == '<') save_parent(ctx, pass, item);
      else do_operation_on_tags_tree_with_value(ctx, pass, item);
    }
  }
  // The node a tag name grows, asked in a pass of its own.
  std::optional<std::string> grows(std::string_view tag_name) {
    ReadPass pass;
    return find_tag_for_growing(ctx, pass, tag_name);
  }

  std::vector<int> counts() {
    std::vector<int> out;
    for (const char* node : {"line", "tax", "note"})
      out.push_back(metric_field(*ctx.doc.data_pointer_map_metrics.map_data().find(node), "count"));
    return out;
  }

  Path search_start() { return pass_record.latest_block_in_data.value_or(Path{-1}); }
};

constexpr const char* kInvoiceDocument =
    "<Invoice><Number>17</Number>"
    "<Line><Sku>A</Sku><Qty>2</Qty><Tax><Rate>20</Rate></Tax></Line>"
    "<Line><Sku>B</Sku><Qty>1</Qty></Line>"
    "<Note>paid</Note>"
    "<Line><Sku>C</Sku><Tax><Rate>5</Rate></Tax></Line></Invoice>";

constexpr const char* kInvoiceResult =
    R"(number: "17" date: none line: [sku: "A" qty: "2" tax: [rate: "20"]] line: [sku: "B" qty: "1"]
       note: [text: "paid"] line: [sku: "C" qty: none tax: [rate: "5"]])";

TEST_F(Invoice, InvoiceGrowsLineByLineWithTheSearchStartFollowing) {
  // start
  EXPECT_TRUE(tree_is("number: none date: none"));
  EXPECT_FALSE(pass_record.latest_block_in_data);

  feed({"<Invoice>", "<Number>", "17", "</Number>"});
  EXPECT_TRUE(tree_is(R"(number: "17" date: none)"));
  EXPECT_FALSE(pass_record.latest_block_in_data);

  // first Line: appended to data at 6, the path cut at once
  feed({"<Line>"});
  EXPECT_EQ(counts(), (std::vector<int>{1, 0, 0}));
  EXPECT_TRUE(tree_is(R"(number: "17" date: none line: [sku: none qty: none])"));
  EXPECT_EQ(search_start(), Path{});

  feed({"<Sku>", "A", "</Sku>", "<Qty>", "2", "</Qty>"});
  EXPECT_TRUE(tree_is(R"(number: "17" date: none line: [sku: "A" qty: "2"])"));

  // first Tax: offset 2 x (1 + 0) + 4 = 6; the search starts in the block at
  // 6 until the next opening tag
  feed({"<Tax>"});
  EXPECT_EQ(counts(), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(search_start(), Path{6});
  EXPECT_EQ(mold(path_to_latest_block_in_data(ctx, pass_record)), R"([sku: "A" qty: "2" tax: [rate: none]])");
  EXPECT_EQ(mold(ctx.doc.data.items()[5].items()[5]), "[rate: none]");

  feed({"<Rate>"});
  EXPECT_EQ(search_start(), Path{});
  feed({"20", "</Rate>", "</Tax>", "</Line>"});
  EXPECT_TRUE(tree_is(R"(number: "17" date: none line: [sku: "A" qty: "2" tax: [rate: "20"]])"));

  // second Line at 8; tax count reset
  feed({"<Line>"});
  EXPECT_EQ(counts(), (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(search_start(), Path{});
  feed({"<Sku>", "B", "</Sku>", "<Qty>", "1", "</Qty>", "</Line>"});
  EXPECT_EQ(mold(ctx.doc.data.items()[7]), R"([sku: "B" qty: "1"])");

  // Note at 10
  feed({"<Note>"});
  EXPECT_EQ(counts(), (std::vector<int>{2, 0, 1}));
  feed({"paid", "</Note>"});
  EXPECT_EQ(mold(ctx.doc.data.items()[9]), R"([text: "paid"])");

  // third Line at 12
  feed({"<Line>", "<Sku>", "C", "</Sku>"});
  EXPECT_EQ(counts(), (std::vector<int>{3, 0, 1}));
  EXPECT_EQ(mold(ctx.doc.data.items()[11]), R"([sku: "C" qty: none])");

  // second Tax: offset 2 x (3 + 1) + 4 = 12; the block at 12, then data
  feed({"<Tax>"});
  EXPECT_EQ(counts(), (std::vector<int>{3, 1, 1}));
  EXPECT_EQ(search_start(), Path{12});
  feed({"<Rate>"});
  EXPECT_EQ(search_start(), Path{});
  feed({"5", "</Rate>", "</Tax>", "</Line>", "</Invoice>"});

  EXPECT_TRUE(tree_is(kInvoiceResult));
  EXPECT_TRUE(pass_record.tags_stack.empty());
}

TEST_F(Invoice, WholeDocumentThroughTheTokeniser) {
  run_parser(ctx, kInvoiceDocument);
  EXPECT_TRUE(tree_is(kInvoiceResult));
  EXPECT_EQ(printed(), "");
}

TEST_F(Invoice, TaxBeforeAnyLineAddsAnEmptyLineFirst) {
  ctx.project.tags_matching_rules.map_data().find("sec")->map_data().put("rate", to_block(R"("Invoice Tax Rate")"));
  run_parser(ctx, "<Invoice><Tax><Rate>9</Rate></Tax></Invoice>");
  EXPECT_TRUE(tree_is(R"(number: none date: none line: [sku: none qty: none tax: [rate: "9"]])"));
}

TEST_F(Invoice, ValuesStayInTheInstanceOfTheirOpenElement) {
  const std::pair<const char*, const char*> cases[] = {
      // A line without its Qty: the next line's quantity stays in that line.
      {"<Line><Sku>A</Sku></Line><Line><Sku>B</Sku><Qty>2</Qty></Line>",
       R"(line: [sku: "A" qty: none] line: [sku: "B" qty: "2"])"},
      // A tax without its Rate: the next tax's rate stays in that tax.
      {"<Line><Tax></Tax></Line><Line><Tax><Rate>7</Rate></Tax></Line>",
       R"(line: [sku: none qty: none tax: [rate: none]] line: [sku: none qty: none tax: [rate: "7"]])"},
      // A line without a tax holds no empty rate: nothing is moved back.
      {"<Line><Tax></Tax></Line><Line><Rate>7</Rate></Line>",
       R"(line: [sku: none qty: none tax: [rate: none]] line: [sku: none qty: none])"},
      // Once the instance's slot is taken, a second value is dropped.
      {"<Line><Qty>1</Qty></Line><Line><Sku>A</Sku><Sku>B</Sku></Line>",
       R"(line: [sku: none qty: "1"] line: [sku: "A" qty: none])"},
      // Outside every open instance, values are placed from the search start.
      {"<Line><Sku>A</Sku></Line><Number>17</Number><Note>paid</Note>",
       R"(number: "17" date: none line: [sku: "A" qty: none] note: [text: "paid"])"},
  };
  auto& matching = ctx.project.tags_matching_rules.map_data().find("sec")->map_data();
  matching.put("rate", to_block(R"("Invoice Line Tax Rate" "Invoice Line Rate")"));
  for (const auto& [body, want] : cases) {
    begin_file();
    run_parser(ctx, std::string("<Invoice>") + body + "</Invoice>");
    const std::string top = std::string(want).find("number:") == 0 ? "" : "number: none date: none ";
    EXPECT_TRUE(tree_is(top + want)) << body;
  }
}

TEST_F(Invoice, ExtractedValuesGoToTheInstanceOfTheirSource) {
  ctx.project.complex_extract_rules = rules("sec: [sku: [qty: [skip tag-value 1]]]");
  run_parser(ctx, "<Invoice><Line></Line><Line><Sku>B7</Sku></Line></Invoice>");
  EXPECT_TRUE(tree_is(R"(number: none date: none line: [sku: none qty: none] line: [sku: "B7" qty: "7"])"));
}

TEST_F(Invoice, SelfClosingGrowTagStaysOpenUntilItsNodeGrowsAgain) {
  settings(true, false, true);  // attributes kept: Line is pushed and never popped
  ctx.project.tags_matching_rules = rules(R"(sec: #[
    sku: ["Invoice Line Line_sku" "Invoice Line Line Line_sku"]
    qty: ["Invoice Line Line Qty"]
  ])");
  begin_file();
  run_parser(ctx, R"(<Invoice><Line sku="A"/><Line sku="B"/><Qty>2</Qty></Invoice>)");
  EXPECT_TRUE(tree_is(R"(number: none date: none line: [sku: "A" qty: none] line: [sku: "B" qty: "2"])"));
}

TEST_F(Invoice, DetectionGrowsNothing) {
  PassState second_pass = PassState::detection(false);
  ctx.project.data_templates_morphology = deep_copy(ctx.project.data_templates);
  run_parser(ctx, kInvoiceDocument, second_pass);
  EXPECT_TRUE(tree_is("number: none date: none"));
  EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0}));
  EXPECT_FALSE(second_pass.latest_block_in_data);
}

TEST_F(Invoice, GrowthOutsideTheTemplateDoesNothing) {
  EXPECT_EQ(grow_alone(ctx, "absent"), std::nullopt);
  ctx.doc.section_name = "other";  // grow tags of another section
  run_parser(ctx, "<Invoice><Line>x</Line></Invoice>");
  EXPECT_TRUE(tree_is("number: none date: none"));
  EXPECT_EQ(grows("Line"), std::nullopt);
  ctx.doc.section_name = "sec";
  EXPECT_EQ(grows("LINE"), "line");
}

TEST_F(XmlTest, ContainerNodeGrowsEmptyAndHoldsItsRows) {
  use_template("items: [item: [name: none]]");
  ctx.project.grow_rules = rules(R"(sec: [items: ["Items"] item: ["Item"]])");
  ctx.project.tags_matching_rules = rules(R"(sec: #[name: ["R Items Item Name"]])");
  begin_file();
  run_parser(ctx, "<R><Items><Item><Name>a</Name></Item><Item><Name>b</Name></Item></Items></R>");
  EXPECT_TRUE(tree_is(R"(items: [item: [name: "a"] item: [name: "b"]])"));
}

TEST_F(XmlTest, GrowTagWithAttributesDispatchesItsNameToItsOpenInstance) {
  settings(true, false, true);  // attributes kept
  ctx.project.grow_rules = rules(R"(sec: [line: ["Line"] tax: ["Tax"]])");
  ctx.project.tags_matching_rules =
      rules(R"(sec: #[kind: ["Invoice Line Tax"] code: ["Invoice Line Tax Tax_code"]])");
  // The element name goes to the tax just grown when the tax has a kind,
  // else to the open line; the attribute value to the tax. The element's own
  // text, with the same chain, takes the place of the name.
  const struct {
    const char* template_text;
    const char* tax;
    const char* want;
  } cases[] = {
      {"line: [kind: none tax: [kind: none code: none]]", "<Tax code=\"x\"></Tax>",
       R"(line: [kind: none tax: [kind: "Tax" code: "x"]])"},
      {"line: [kind: none tax: [code: none]]", "<Tax code=\"x\"></Tax>", R"(line: [kind: "Tax" tax: [code: "x"]])"},
      {"line: [kind: none tax: [kind: none code: none]]", "<Tax code=\"x\"><!-- c --> VAT </Tax>",
       R"(line: [kind: none tax: [kind: "VAT" code: "x"]])"},
      {"line: [kind: none tax: [code: none]]", "<Tax code=\"x\">VAT</Tax>", R"(line: [kind: "VAT" tax: [code: "x"]])"},
      // Self-closing: the text that follows is no text of the element.
      {"line: [kind: none tax: [kind: none code: none]]", "<Tax code=\"x\"/>VAT",
       R"(line: [kind: none tax: [kind: "Tax" code: "x"]])"},
  };
  for (const auto& c : cases) {
    use_template(c.template_text);
    begin_file();
    run_parser(ctx, std::string("<Invoice><Line>") + c.tax + "</Line></Invoice>");
    EXPECT_TRUE(tree_is(c.want)) << c.template_text << " " << c.tax;
  }
}

TEST_F(XmlTest, AttributePseudoTagCanBeAGrowTag) {
  settings(true, false, true);
  use_template("note: [text: none]");
  ctx.project.grow_rules = rules(R"(sec: [note: ["Doc_note"]])");
  ctx.project.tags_matching_rules = rules(R"(sec: #[text: ["Doc_note"]])");
  begin_file();
  run_parser(ctx, R"(<Doc note="first"/><Doc note="second"/>)");
  EXPECT_TRUE(tree_is(R"(note: [text: "first"] note: [text: "second"])"));
}

// One element name at two levels: a grow rule written as an element path
// grows its node only where the chain of open elements ends with it.
TEST_F(XmlTest, GrowRuleAsAnElementPathTellsOneNameAtTwoLevelsApart) {
  use_template("layout: [name: none layout_language: [lang: none] "
               "variant: [vname: none variant_language: [vlang: none]]]");
  ctx.project.grow_rules = rules(R"(sec: [layout: ["layout"] layout_language: ["layout languageList lang"]
    variant: ["variant"] variant_language: ["Variant  LANGUAGElist lang"]])");
  ctx.project.tags_matching_rules = rules(R"(sec: #[name: ["R layout name"] lang: ["R layout languageList lang"]
    vname: ["R layout variant name"] vlang: ["R layout variant languageList lang"]])");
  const char* doc =
      "<R><layout><name>us</name><languageList><lang>eng</lang></languageList>"
      "<variant><name>intl</name><languageList><lang>fra</lang><lang>deu</lang></languageList></variant>"
      "<variant><name>alt</name></variant></layout>"
      "<layout><name>de</name><languageList><lang>ger</lang><lang>ltz</lang></languageList></layout></R>";
  const char* want =
      R"(layout: [name: "us" layout_language: [lang: "eng"]
           variant: [vname: "intl" variant_language: [vlang: "fra"] variant_language: [vlang: "deu"]]
           variant: [vname: "alt"]]
         layout: [name: "de" layout_language: [lang: "ger"] layout_language: [lang: "ltz"]])";
  // Read by the tokeniser and replayed from the token stream alike.
  for (const bool replayed : {false, true}) {
    begin_file();
    std::optional<TokenStreamScope> tokens;
    if (replayed) {
      tokens.emplace(read_path_state(ctx), doc);
      PassState first = PassState::detection(true);
      run_parser(ctx, doc, first);
    }
    run_parser(ctx, doc);
    EXPECT_TRUE(tree_is(want)) << (replayed ? "replayed" : "read");
    EXPECT_EQ(ctx.doc.dropped_value_chains, (std::vector<std::pair<std::string, std::size_t>>{}));
  }
  // A path is no tag name, and a name alone keeps growing wherever it
  // stands, first rule first.
  ReadPass pass;
  EXPECT_EQ(find_tag_for_growing(ctx, pass, "layout languageList lang"), std::nullopt);
  ctx.project.grow_rules = rules(R"(sec: [layout_language: ["x lang" "lang"] variant_language: ["lang"]])");
  ReadPass fresh;
  EXPECT_EQ(find_tag_for_growing(ctx, fresh, "LANG"), "layout_language");
}

// A value that matched a rule but found no Slot is said once per chain at
// the end of the read pass, with the count of such values.
TEST_F(XmlTest, ValuesWithNoSlotToGoToAreSaid) {
  use_template("number: none line: [sku: none]");
  ctx.project.grow_rules = rules(R"(sec: [line: ["Line"]])");
  ctx.project.tags_matching_rules =
      rules(R"(sec: #[number: ["I Number"] sku: ["I Line Sku"] missing: ["I Gone"]])");
  begin_file();
  run_parser(ctx,
             "<I><Number>1</Number><Number>2</Number><Line><Sku>a</Sku><Sku>b</Sku></Line>"
             "<Gone>x</Gone><Number>3</Number><Line><Sku>c</Sku></Line></I>");
  EXPECT_TRUE(tree_is(R"(number: "1" line: [sku: "a"] line: [sku: "c"])"));
  EXPECT_EQ(printed(),
            "[WARNING] Values with no slot to go to were dropped: I Number (2)\n"
            "[WARNING] Values with no slot to go to were dropped: I Line Sku (1)\n"
            "[WARNING] Values with no slot to go to were dropped: I Gone (1)\n");
  EXPECT_EQ(ctx.doc.dropped_value_chains,
            (std::vector<std::pair<std::string, std::size_t>>{{"I Number", 2}, {"I Line Sku", 1}, {"I Gone", 1}}));
  // Detection's passes say nothing; the next read pass counts afresh.
  out.str("");
  ctx.project.data_templates_morphology = rules("sec: #[main: #[]]");
  PassState second = PassState::detection(false);
  run_parser(ctx, "<I><Number>1</Number><Number>2</Number></I>", second);
  EXPECT_EQ(printed(), "");
  begin_file();
  run_parser(ctx, "<I><Number>1</Number></I>");
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(ctx.doc.dropped_value_chains.empty());
}

TEST_F(XmlTest, GrowingResetsTheCountsOfDeeperLevelsOfEveryBranch) {
  use_template("a: [b: [c: [x: none]]] d: [e: [y: none]]");
  begin_file();
  for (const char* node : {"a", "b", "c", "d", "e"}) grow_alone(ctx, node);
  auto count = [&](const char* node) {
    return metric_field(*ctx.doc.data_pointer_map_metrics.map_data().find(node), "count");
  };
  EXPECT_EQ(count("b"), 0);  // growing d reset the other branch too
  EXPECT_EQ(count("c"), 0);
  EXPECT_EQ(count("e"), 1);
  grow_alone(ctx, "c");  // b has no count: it grows first
  EXPECT_EQ(count("b"), 1);
  EXPECT_EQ(count("c"), 1);
  grow_alone(ctx, "b");  // level 1: resets level 2 only
  EXPECT_EQ(count("c"), 0);
  EXPECT_EQ(count("e"), 1);
  grow_alone(ctx, "a");  // level 0: resets every deeper level
  EXPECT_EQ(count("b"), 0);
  EXPECT_EQ(count("e"), 0);
  EXPECT_EQ(get_count_for_level(ctx.doc, 0), 3);
  EXPECT_EQ(get_count_for_level(ctx.doc, 1), 0);
}

TEST_F(XmlTest, EachInstanceGoesIntoTheLatestInstanceOfItsOwnEnclosingNode) {
  // x belongs in a, whatever node of its level grew last; q in the latest y
  // of the latest b.
  use_template("a: [s: none x: [p: none]] b: [y: [q: [r: none]]]");
  begin_file();
  for (const char* node : {"a", "b", "x"}) grow_alone(ctx, node);
  EXPECT_EQ(grow_alone(ctx, "q"), (Path{4, 2, 2}));
  EXPECT_TRUE(tree_is("a: [s: none x: [p: none]] b: [y: [q: [r: none]]]"));

  // Two sibling containers written interleaved: each row into its own.
  use_template("n: none lines: [line: [sku: none]] payments: [payment: [sum: none]]");
  begin_file();
  for (const char* node : {"line", "payment", "line", "payment", "line"}) grow_alone(ctx, node);
  EXPECT_TRUE(tree_is("n: none lines: [line: [sku: none] line: [sku: none] line: [sku: none]] "
                      "payments: [payment: [sum: none] payment: [sum: none]]"));
}

TEST_F(XmlTest, EveryInstanceIsACopyOfItsOwn) {
  // A walk removes the key mark of the instance it fills, and a series
  // value changed in one instance stays as it was in the template and in
  // the other instances.
  use_template("line: [!sku: none calc: (qty * 2) size: a/b]");
  ctx.project.grow_rules = rules(R"(sec: [line: ["Line"]])");
  ctx.project.tags_matching_rules = rules(R"(sec: #[sku: ["R Line Sku"]])");
  begin_file();
  run_parser(ctx, "<R><Line><Sku>a</Sku></Line><Line></Line></R>");
  EXPECT_TRUE(tree_is(R"(line: [sku: "a" calc: (qty * 2) size: a/b] line: [!sku: none calc: (qty * 2) size: a/b])"));
  Series& lines = ctx.doc.data.items();
  ASSERT_EQ(lines.size(), 4u);
  lines[1].items()[3].items().push_back(Value::integer(1));
  lines[1].items()[5].items().push_back(Value::word("c"));
  EXPECT_TRUE(tree_is(R"(line: [sku: "a" calc: (qty * 2 1) size: a/b/c] line: [!sku: none calc: (qty * 2) size: a/b])"));
  const Value* line = find_node_in_level(ctx.doc.data_pointer, "line");
  ASSERT_TRUE(line);
  EXPECT_TRUE(strict_equal(*line, to_block("!sku: none calc: (qty * 2) size: a/b"))) << mold(*line);
}

}  // namespace
}  // namespace korvane::testing
