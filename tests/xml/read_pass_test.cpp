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
    EXPECT_EQ(made.back()->name, "n" + std::to_string(id));
    for (std::uint32_t seen = 1; seen <= id; ++seen) ASSERT_EQ(root.child(seen * 7), made[seen - 1]) << id;
    EXPECT_EQ(root.child(id * 7 + 1), nullptr);
  }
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
