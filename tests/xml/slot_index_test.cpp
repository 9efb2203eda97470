#include "xml/slot_index.h"

#include <random>

#include "xml/slot_filling.h"
#include "xml_fixture.h"

namespace korvane::testing {
namespace {

// The same walks, growth and emptied slots applied to two equal trees, one
// followed by the slot index and one walked the plain way: the trees must
// stay equal. The shapes are chosen so that rows are appended to blocks
// other than the last one (positions before the end of the index's sets),
// slots are filled far from the end and many more are filled than stay
// empty.
class SlotIndexAgainstPlainWalk : public XmlTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  using Path = std::vector<std::size_t>;

  static Value& at(Value& root, const Path& path) {
    Value* v = &root;
    for (std::size_t pair : path) v = &v->items()[2 * pair + 1];
    return *v;
  }

  static void blocks(const Value& v, Path& path, std::vector<Path>& out) {
    out.push_back(path);
    const Series& items = v.items();
    for (std::size_t i = 0; i < items.size() / 2; ++i) {
      if (!items[2 * i + 1].is_block()) continue;
      path.push_back(i);
      blocks(items[2 * i + 1], path, out);
      path.pop_back();
    }
  }

  std::string row_text(bool nested) {
    static const char* const pairs[] = {"a: none", "b: none", "c: none", "A: none", "a: \"x\"", "!b: none"};
    std::string text;
    const int n = 1 + int(rng() % 4);
    for (int i = 0; i < n; ++i) text += std::string(pairs[rng() % std::size(pairs)]) + " ";
    if (nested) text += "sub: [" + row_text(false) + "] ";
    return text;
  }

  std::mt19937 rng{GetParam()};
};

TEST_P(SlotIndexAgainstPlainWalk, EveryStepLeavesTheSameTree) {
  std::string start;
  for (int i = 0; i < 6; ++i) start += "group: [" + row_text(true) + "] ";
  Value indexed = to_block(start);
  Value plain = to_block(start);
  ReadPass with_index(pass_record);
  ReadPass without(pass_record);
  with_index.slots = std::make_unique<SlotIndex>(indexed);
  ASSERT_TRUE(with_index.slots->usable());

  static const char* const keys[] = {"a", "b", "c", "A", "sub"};
  int values = 0;
  for (int step = 0; step < 3000; ++step) {
    std::vector<Path> all;
    Path path;
    blocks(plain, path, all);
    const Path& target = all[rng() % all.size()];
    const unsigned what = rng() % 10;
    std::string did;
    if (what < 6) {
      const char* key = keys[rng() % std::size(keys)];
      const Value value = rng() % 8 == 0 ? Value::none() : Value::string("v" + std::to_string(++values));
      did = std::string("walk ") + key + " " + mold(value);
      data_walk(ctx, with_index, at(indexed, target), key, value);
      data_walk(ctx, without, at(plain, target), key, value);
    } else if (what < 9) {
      // Growth: a row appended at the end of the target block.
      const bool nested = rng() % 3 == 0;
      const std::string text = "row: [" + row_text(nested) + "]";
      did = "append " + text;
      Value made = to_block(text);
      Value& receiving = at(indexed, target);
      receiving.items().push_back(made.items()[0]);
      receiving.items().push_back(made.items()[1]);
      std::vector<SlotClass> classes = SlotIndex::classify_pairs(made.items()[1].items());
      ASSERT_TRUE(with_index.slots->node_appended(receiving, nested ? nullptr : &classes));
      Value again = to_block(text);
      at(plain, target).items().push_back(again.items()[0]);
      at(plain, target).items().push_back(again.items()[1]);
    } else {
      // A filled slot of the target block emptied again.
      Series& items = at(plain, target).items();
      std::vector<std::size_t> filled;
      for (std::size_t i = 0; i < items.size() / 2; ++i)
        if (items[2 * i + 1].is_string()) filled.push_back(i);
      if (filled.empty()) continue;
      const std::size_t pair = filled[rng() % filled.size()];
      did = "empty pair " + std::to_string(pair);
      items[2 * pair + 1] = Value::none();
      Value& block = at(indexed, target);
      block.items()[2 * pair + 1] = Value::none();
      with_index.slots->slot_emptied(with_index.slots->block_of(block), static_cast<std::uint32_t>(pair));
    }
    ASSERT_TRUE(with_index.slots) << "the index gave up at step " << step;
    ASSERT_TRUE(strict_equal(indexed, plain)) << "step " << step << ": " << did << "\nindexed: " << mold(indexed)
                                              << "\nplain:   " << mold(plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SlotIndexAgainstPlainWalk, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace korvane::testing
