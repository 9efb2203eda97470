/*
 * Exercises the node move rules of the current section against a tree that holds a scalar pair, a
 * block of lots with a nested docs node, and a contact node. find_offset_of_block locates a node
 * by its key name without regard to letter case and returns the block holding it together with the
 * key's position. move_tag_by_move_node_rules reads each "name: destination" entry in file order,
 * takes the first node of that name out of its holder and appends it to the destination block,
 * where data stands for the root. Each rule sees the tree as the previous rule left it. A missing
 * node or an unusable destination prints an error and only that rule is skipped.
 */
#include "engine_fixture.h"

namespace korvane {
namespace {

using testing::EngineTest;

// The tree has no line breaks the rules care about; id is a scalar pair while lots, lot, docs, doc
// and contact are nodes.
class NodeMoves : public EngineTest {
 protected:
  NodeMoves() {
    set_tree(R"(
      id: "1"
      lots: [lot: [n: "1" docs: [doc: [d: "a"]]] lot: [n: "2"]]
      contact: [name: "x"]
    )");
  }
  // Wraps the entries under the section name "sec", which the fixture makes current.
  void move_rules(std::string_view section_rules) {
    ctx.project.node_move_rules = rules(std::string("sec: [") + std::string(section_rules) + "]");
  }
};

TEST_F(NodeMoves, FindOffsetOfBlockGivesHolderAndKeyPosition) {
  // The upper-case query still finds the key lot.
  auto lot = find_offset_of_block(ctx.doc, "LOT");
  ASSERT_TRUE(lot);
  // Items are id:, "1", lots:, and the lots block, so index 3 is the block that holds the first
  // lot.
  EXPECT_TRUE(lot->holder.same_storage(ctx.doc.data.items()[3]));  // the block of lots
  // The key sits at position 0 of its holder and the node's block follows at index + 1.
  EXPECT_EQ(lot->index, 0u);
  auto doc = find_offset_of_block(ctx.doc, "doc");
  ASSERT_TRUE(doc);
  EXPECT_EQ(mold(doc->holder.items()[doc->index + 1]), "[d: \"a\"]");
  EXPECT_FALSE(find_offset_of_block(ctx.doc, "id"));  // a scalar pair is no node
  EXPECT_FALSE(find_offset_of_block(ctx.doc, "missing"));
}

TEST_F(NodeMoves, DestinationsDataAndPaths) {
  // docs leaves the first lot for the root's end first; then data/lots/lot resolves to the first
  // lot, and contact is taken from the root and appended there.
  move_rules("docs: data  contact: data/lots/lot");
  move_tag_by_move_node_rules(ctx);
  EXPECT_TRUE(tree_is(R"(
    id: "1"
    lots: [lot: [n: "1" contact: [name: "x"]] lot: [n: "2"]]
    docs: [doc: [d: "a"]]
  )"));
  EXPECT_EQ(printed(), "");
}

TEST_F(NodeMoves, TwoRulesInFileOrderWithOneNodeMissing) {
  // The second rule sees the tree as the first left it; the missing node is
  // reported with two blanks before its name and the next rule still applies.
  move_rules("contact: data/lots  ghost: data  lots: data");
  move_tag_by_move_node_rules(ctx);
  EXPECT_TRUE(tree_is(R"(
    id: "1"
    lots: [lot: [n: "1" docs: [doc: [d: "a"]]] lot: [n: "2"] contact: [name: "x"]]
  )"));
  EXPECT_EQ(printed(), "[ERROR] Can't find tag that you are trying to pop-up:  ghost\n");
}

TEST_F(NodeMoves, UnusableDestinationsAreReportedAndSkipped) {
  const std::string before = mold(ctx.doc.data);
  // The destinations are, in order: a missing block, a scalar, a path not starting at data, a
  // string, the node itself, a block inside the node, and no destination at all.
  move_rules(R"(
    contact: data/nowhere
    contact: data/id
    contact: somewhere
    contact: "data"
    lots: data/lots/lot
    lot: data/lots/lot/docs
    contact
  )");
  move_tag_by_move_node_rules(ctx);
  EXPECT_EQ(mold(ctx.doc.data), before);  // nothing moved, still a tree
  EXPECT_EQ(printed(),
            "[ERROR] Node move rule skipped, its destination is not a block of the data tree: contact: data/nowhere\n"
            "[ERROR] Node move rule skipped, its destination is not a block of the data tree: contact: data/id\n"
            "[ERROR] Node move rule skipped, its destination is not a block of the data tree: contact: somewhere\n"
            "[ERROR] Node move rule skipped, its destination is not a block of the data tree: contact: \"data\"\n"
            "[ERROR] Node move rule skipped, its destination lies inside the node to move: lots: data/lots/lot\n"
            "[ERROR] Node move rule skipped, its destination lies inside the node to move: lot: data/lots/lot/docs\n"
            "[ERROR] Node move rule skipped, its destination is not a block of the data tree: contact:\n");
}

TEST_F(NodeMoves, NodeMovedIntoItsOwnHolderGoesToTheEnd) {
  // Taking lots out first and then appending it to the same root block moves it behind contact.
  move_rules("lots: data");
  move_tag_by_move_node_rules(ctx);
  EXPECT_TRUE(tree_is(R"(
    id: "1"
    contact: [name: "x"]
    lots: [lot: [n: "1" docs: [doc: [d: "a"]]] lot: [n: "2"]]
  )"));
}

TEST_F(NodeMoves, OnlyTheFirstNodeOfTheNameMoves) {
  // The second lot stays in lots, and the first, docs included, goes to the end of the root.
  move_rules("lot: data");
  move_tag_by_move_node_rules(ctx);
  EXPECT_TRUE(tree_is(R"(
    id: "1"
    lots: [lot: [n: "2"]]
    contact: [name: "x"]
    lot: [n: "1" docs: [doc: [d: "a"]]]
  )"));
}

TEST_F(NodeMoves, NoRulesForTheSectionChangeNothing) {
  const std::string before = mold(ctx.doc.data);
  // A section present with an empty list and a section missing entirely both leave the tree alone,
  // and neither prints a warning.
  ctx.project.node_move_rules = rules("other: [contact: data/lots]  sec: []");
  move_tag_by_move_node_rules(ctx);
  ctx.project.node_move_rules = rules("other: [contact: data/lots]");
  move_tag_by_move_node_rules(ctx);
  EXPECT_EQ(mold(ctx.doc.data), before);
  EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace korvane
