// The chain tree of a pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/read_pass.h"

namespace korvane::testing {
namespace {

// A chain node finds its children along a short list, and by number once it
// has many; either way each name number leads to its own node.
TEST(ChainNodeChildren, FoundByNumberAcrossTheListLimit) {
  ChainStore store;
  ChainNode root;
  std::vector<ChainNode*> made;
  for (std::uint32_t id = 1; id <= 20; ++id) {
    made.push_back(root.add_child(make_chain_node(store, &root, "n" + std::to_string(id), id * 7)));
    EXPECT_EQ(made.back()->name(), "n" + std::to_string(id));
    for (std::uint32_t seen = 1; seen <= id; ++seen) ASSERT_EQ(root.child(seen * 7), made[seen - 1]) << id;
    EXPECT_EQ(root.child(id * 7 + 1), nullptr);
  }
}

// A leaf chain just left, matching nothing, is let go when its parent has
// many children: its memory (and its name's) serves the next node, and the
// parent finds its other children as before. A node that matched a rule, one
// with children, one on a stack, or one below a parent of few children stays.
TEST(ChainNodeForgetting, OnlyPassingLeavesOfCrowdedParentsGo) {
  ReadPass pass;
  ChainNode& root = pass.root;
  auto add = [&](ChainNode* parent, std::uint32_t id) {
    return parent->add_child(make_chain_node(*pass.chain_store, parent, "name" + std::to_string(id), id));
  };
  ChainNode* few = add(&root, 1);
  forget_passing_chain(pass, few);
  EXPECT_EQ(root.child(1), few);  // a parent of one child keeps it

  for (std::uint32_t id = 2; id <= 20; ++id) add(&root, id);
  ChainNode* matched = add(&root, 21);
  matched->first_match = 0;
  forget_passing_chain(pass, matched);
  EXPECT_EQ(root.child(21), matched);
  ChainNode* later_match = add(&root, 22);
  later_match->match(2) = 3;
  forget_passing_chain(pass, later_match);
  EXPECT_EQ(root.child(22), later_match);
  ChainNode* on_stack = add(&root, 23);
  pass.elements.push_back(on_stack);
  forget_passing_chain(pass, on_stack);
  EXPECT_EQ(root.child(23), on_stack);
  pass.elements.pop_back();
  ChainNode* parent = add(&root, 24);
  add(parent, 1);
  forget_passing_chain(pass, parent);
  EXPECT_EQ(root.child(24), parent);

  for (std::uint32_t round = 0; round < 1000; ++round) {
    ChainNode* passing = add(&root, 100 + round);
    passing->first_match = -1;
    forget_passing_chain(pass, passing);
    ASSERT_EQ(root.child(100 + round), nullptr);
    ChainNode* next = pass.chain_store->node();
    ASSERT_EQ(next, passing);  // the same memory, fresh
    ASSERT_EQ(next->first_match, -2);
    ASSERT_EQ(next->parent, nullptr);
    pass.chain_store->give_back(next);
  }
  for (std::uint32_t id = 1; id <= 24; ++id) ASSERT_NE(root.child(id), nullptr) << id;
  EXPECT_EQ(root.child(24)->name(), "name24");
  // The names of the nodes let go took no room: the next name follows the last kept one.
  ChainNode* after = add(&root, 30);
  EXPECT_EQ(after->name_data, root.child(24)->first_child->name_data + root.child(24)->first_child->name_size);
}

// A short text read again gives a copy of the value it gave before; changing
// either leaves the other as read. Long texts are values of their own, and
// many different texts, each read twice, each come back as read.
TEST(ReadPassTexts, ShortTextsHeldOnceAndChangedApart) {
  ReadPass pass;
  Value first = pass.text_value(std::string("12"));
  Value again = pass.text_value(std::string("12"));
  EXPECT_EQ(again.text(), "12");
  again.text_to_change() += "x";
  EXPECT_EQ(first.text(), "12");
  EXPECT_EQ(again.text(), "12x");
  EXPECT_EQ(pass.text_value(std::string("12")).text(), "12");

  const std::string long_text(ReadPass::kShortText + 1, 'a');
  EXPECT_EQ(pass.text_value(std::string(long_text)).text(), long_text);

  std::vector<Value> read;
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < 3 * ReadPass::kShortTextPlaces; ++i) read.push_back(pass.text_value("t" + std::to_string(i)));
  for (std::size_t i = 0; i < read.size(); ++i)
    ASSERT_EQ(read[i].text(), "t" + std::to_string(i % (3 * ReadPass::kShortTextPlaces)));
  EXPECT_EQ(pass.short_texts.size(), ReadPass::kShortTextPlaces);
}

// A cleared store hands its memory out again as fresh nodes.
TEST(ChainStoreClear, NodesComeBackFresh) {
  ChainStore store;
  ChainNode root;
  for (std::uint32_t id = 1; id <= 600; ++id) {
    ChainNode* node = root.add_child(make_chain_node(store, &root, "n", id));
    node->match(2) = 1;
    node->add_child(make_chain_node(store, node, "m", 1));
  }
  store.clear();
  for (std::uint32_t id = 1; id <= 1300; ++id) {
    ChainNode* node = store.node();
    ASSERT_EQ(node->first_child, nullptr);
    ASSERT_EQ(node->child_count, 0u);
    ASSERT_EQ(node->match(0), -2);
    ASSERT_EQ(node->match(2), -2);
  }
}

}  // namespace
}  // namespace korvane::testing
