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
// empty. Without key marks (the second parameter false) nothing but slots
// changes, so most walks into the row appended last take the index's short
// way, and walks confined to a block inside their start block (the value of
// an open instance) are checked against the plain walk from that block.
class SlotIndexAgainstPlainWalk : public XmlTest,
                                  public ::testing::WithParamInterface<std::tuple<unsigned, bool>> {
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
    for (int i = 0; i < n; ++i) text += std::string(pairs[rng() % (marks ? std::size(pairs) : std::size(pairs) - 1)]) + " ";
    if (nested) text += "sub: [" + row_text(false) + "] ";
    return text;
  }

  std::mt19937 rng{std::get<0>(GetParam())};
  const bool marks = std::get<1>(GetParam());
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
  Path appended;  // the row appended last
  for (int step = 0; step < 3000; ++step) {
    std::vector<Path> all;
    Path path;
    blocks(plain, path, all);
    Path target = all[rng() % all.size()];
    // Most walks go where growth appended last, as a document's values do.
    if (!appended.empty() && rng() % 2 == 0) target = appended;
    const unsigned what = rng() % 10;
    std::string did;
    if (what < 6) {
      const char* key = keys[rng() % std::size(keys)];
      const Value value = rng() % 8 == 0 ? Value::none() : Value::string("v" + std::to_string(++values));
      did = std::string("walk ") + key + " " + mold(value);
      if (!marks && rng() % 2 == 0) {
        // Confined to `target`, from one of the blocks that hold it.
        const Path start(target.begin(), target.begin() + std::ptrdiff_t(rng() % (target.size() + 1)));
        did += " from " + std::to_string(start.size()) + " levels up";
        SlotIndex& index = *with_index.slots;
        const ReadPass::KeyRules& rules = key_rules(with_index, ctx, key);
        index.walk(index.block_of(at(indexed, start)), rules.number, rules.folded, key, value, std::nullopt,
                   index.block_of(at(indexed, target)));
      } else {
        data_walk(ctx, with_index, at(indexed, target), key, value);
      }
      data_walk(ctx, without, at(plain, target), key, value);
    } else if (what < 9) {
      // Growth: a row appended at the end of the target block, often at
      // the end of the tree, as a document's rows come.
      if (rng() % 2 == 0) target.clear();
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
      appended = target;
      appended.push_back(at(plain, target).items().size() / 2 - 1);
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

INSTANTIATE_TEST_SUITE_P(Seeds, SlotIndexAgainstPlainWalk,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u), ::testing::Bool()));

}  // namespace
}  // namespace korvane::testing
