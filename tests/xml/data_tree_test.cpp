/*
 * Checks how a data template becomes the tree a parse fills. begin_file reads the template and
 * rules that the tests set before it: it points the document at the chosen template itself,
 * records metrics for each nested node, and lists the keys marked with a tilde. A parse then
 * builds the tree from the text. Helper functions find a node's path by name, follow an index path
 * to the latest block, and put a GUID in place of standing markers. XmlTest supplies ctx,
 * use_template, rules and the tree checks.
 */
#include "xml/data_tree.h"

#include "xml_fixture.h"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

class DataTreeExample : public XmlTest {
 protected:
  DataTreeExample() {
    // In this template, number carries the tilde mark, uid holds a GUID marker, and line is a node
    // with tax nested inside it.
    use_template(R"(~number: none uid: #guid tag: "update_orders" line: [sku: none qty: none tax: [rate: none]])");
    ctx.project.tags_matching_rules = rules(R"(sec: #[
      number: ["Order Number"] sku: ["Order Line Sku"] qty: ["Order Line Qty"] rate: ["Order Line Tax Rate"]
    ])");
    // Grow rules name the elements that open a new line or tax node. Without them only the top
    // level is filled, as the test at 51 shows.
    ctx.project.grow_rules = rules(R"(sec: [line: ["Line"] tax: ["Tax"]])");
    begin_file();
  }
};

TEST_F(DataTreeExample, StartOfAFile) {
  EXPECT_TRUE(tree_is(R"(~number: none uid: #guid tag: "update_orders")"));
  // Before any text is read, each node's count is 0. tax sits one level deeper than line because
  // it is nested in it.
  EXPECT_TRUE(strict_equal(ctx.doc.data_pointer_map_metrics,
                           rules("line: #[node-level: 0 count: 0 tags-before: 6] "
                                 "tax: #[node-level: 1 count: 0 tags-before: 4]")))
      << mold(ctx.doc.data_pointer_map_metrics);
  // The tilde is stripped from the word that is listed.
  EXPECT_EQ(ctx.doc.list_of_tilda_words, Names{"number"});
  // The template is the chosen one itself, not a copy.
  EXPECT_TRUE(ctx.doc.data_pointer.same_storage(chosen_data_template(ctx)));
}

TEST_F(DataTreeExample, AfterADocumentWithTwoLines) {
  run_parser(ctx,
             "<Order><Number>17</Number>"
             "<Line><Sku>A</Sku><Qty>2</Qty><Tax><Rate>20</Rate></Tax></Line>"
             "<Line><Sku>B</Sku><Qty>1</Qty></Line></Order>");
  // The second Line has no Tax element, so its node gets no tax block. uid is filled with a
  // generated GUID.
  EXPECT_TRUE(tree_is(R"(number: "17" uid: "GUID-1" tag: "update_orders"
                         line: [sku: "A" qty: "2" tax: [rate: "20"]] line: [sku: "B" qty: "1"])"));
  // The template keeps its mark and its GUID marker.
  EXPECT_EQ(mold(ctx.doc.data_pointer), R"(#[
    ~number: none
    uid: #guid
    tag: "update_orders"
    line: [sku: none qty: none tax: [rate: none]]
])");
  // After the parse the list of tilde words is empty.
  EXPECT_TRUE(ctx.doc.list_of_tilda_words.empty());
}

TEST_F(XmlTest, TemplateWithoutGrowRulesGivesItsTopLevelOnly) {
  use_template("number: none line: [sku: none]");
  ctx.project.tags_matching_rules = rules(R"(sec: #[number: ["O N"] sku: ["O L S"]])");
  begin_file();
  run_parser(ctx, "<O><N>1</N><L><S>x</S></L></O>");
  // No grow rule covers L, so the sku value has no node to go to and only number is filled.
  EXPECT_TRUE(tree_is(R"(number: "1")"));
}

TEST(FindPathToNode, NamesNotPositions) {
  Value tmpl = to_map(to_block("a: none line: [sku: none tax: [rate: none]] note: [text: none]"));
  // The path names the enclosing nodes. With true, the node itself is left out. Names match
  // regardless of letter case.
  EXPECT_EQ(find_path_to_node(tmpl, "tax"), (Names{"line", "tax"}));
  EXPECT_EQ(find_path_to_node(tmpl, "tax", true), Names{"line"});
  EXPECT_EQ(find_path_to_node(tmpl, "line", true), Names{});
  EXPECT_EQ(find_path_to_node(tmpl, "Line"), Names{"line"});
  EXPECT_EQ(find_path_to_node(tmpl, "NOTE", true), Names{});
  EXPECT_EQ(find_path_to_node(tmpl, "absent"), std::nullopt);
  EXPECT_EQ(find_path_to_node(tmpl, "sku"), std::nullopt);  // a Slot is no node
  // This also works on a plain block, not only a map.
  EXPECT_EQ(find_path_to_node(to_block("x: [y: [z: []]]"), "z", true), (Names{"x", "y"}));
}

TEST_F(XmlTest, NodeMetricsAndTildaWords) {
  use_template("s: none ~t: none a~b: 1 ~node: [x: none y: none inner: [~deep: none]] empty: []");
  begin_file();
  // Words come in template order from every level. a~b loses its tilde and becomes ab.
  EXPECT_EQ(ctx.doc.list_of_tilda_words, (Names{"t", "ab", "node", "deep"}));
  EXPECT_TRUE(strict_equal(ctx.doc.data_pointer_map_metrics,
                           rules("~node: #[node-level: 0 count: 0 tags-before: 6] "
                                 "inner: #[node-level: 1 count: 0 tags-before: 4] "
                                 "empty: #[node-level: 0 count: 0 tags-before: 6]")))
      << mold(ctx.doc.data_pointer_map_metrics);

  // A template with no nested nodes leaves the metrics empty. Calling begin_file again replaces
  // what the previous call recorded.
  use_template("a: none b: 2");
  begin_file();
  EXPECT_TRUE(ctx.doc.data_pointer_map_metrics.map_data().empty());
}

TEST_F(XmlTest, SearchStartBlockFollowsTheIndexPath) {
  ctx.doc.data = to_block("n: none line: [s: none tax: [r: none]] line: [s: 1]");
  pass_record.latest_block_in_data.reset();
  EXPECT_TRUE(path_to_latest_block_in_data(ctx, pass_record).same_storage(ctx.doc.data));
  pass_record.latest_block_in_data = std::vector<int>{};
  EXPECT_TRUE(path_to_latest_block_in_data(ctx, pass_record).same_storage(ctx.doc.data));
  // Positions count from 1 over keys and values alike. Here 4 is the first line's block, and 4
  // inside it is the tax block.
  pass_record.latest_block_in_data = std::vector<int>{4, 4};
  EXPECT_EQ(mold(path_to_latest_block_in_data(ctx, pass_record)), "[r: none]");
  pass_record.latest_block_in_data = std::vector<int>{6};
  EXPECT_EQ(mold(path_to_latest_block_in_data(ctx, pass_record)), "[s: 1]");
  // A position that leads to no block ends the path where it stands.
  pass_record.latest_block_in_data = std::vector<int>{4, 1};
  EXPECT_EQ(mold(path_to_latest_block_in_data(ctx, pass_record)), "[s: none tax: [r: none]]");
  // An out-of-range position falls back to the root.
  pass_record.latest_block_in_data = std::vector<int>{40};
  EXPECT_TRUE(path_to_latest_block_in_data(ctx, pass_record).same_storage(ctx.doc.data));
}

// Standing markers get the GUID below the template nodes that hold them, at
// the top level and in nodes the template does not know; the nodes that hold
// none in the template are passed over, unless nodes may have moved.
TEST(StandingMarkers, EveryMarkerOfTheTreeIsPlaced) {
  const Value data_template = to_map(to_block("uid: #guid rows: [row: [code: none]] head: [id: #guid]"));
  const struct {
    const char* tree;
    const char* placed;
    bool moved;
  } cases[] = {
      {"uid: #guid HEAD: [id: #GUID] rows: [row: [code: 1]]", R"(uid: "G" HEAD: [id: "G"] rows: [row: [code: 1]])", false},
      {"rows: [row: [code: #guid]] other: [y: #guid]", R"(rows: [row: [code: #guid]] other: [y: "G"])", false},
      {"rows: [row: [code: 1 head: [id: #guid]]]", R"(rows: [row: [code: 1 head: [id: "G"]]])", true},
  };
  for (const auto& c : cases) {
    Value tree = to_block(c.tree);
    // A null template stands for moved nodes, so every marker is searched for.
    place_guid_in_standing_markers(tree, "G", c.moved ? nullptr : &data_template);
    EXPECT_TRUE(strict_equal(tree, to_block(c.placed))) << c.tree << " -> " << mold(tree);
  }
  Value tree = to_block("uid: #guid head: [id: #guid]");
  // With no GUID given, each marker becomes none.
  place_guid_in_standing_markers(tree, std::nullopt, &data_template);
  EXPECT_EQ(mold(tree), "[uid: none head: [id: none]]");
}

}  // namespace
}  // namespace korvane::testing
