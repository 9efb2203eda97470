#include "notation/value.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

TEST(Value, WordsAndStringsCompareWithoutCase) {
  EXPECT_TRUE(equal(Value::word("Name"), Value::set_word("name")));
  EXPECT_FALSE(strict_equal(Value::word("Name"), Value::set_word("name")));
  EXPECT_TRUE(equal(Value::string("Привет"), Value::string("пРИВЕТ")));
  EXPECT_FALSE(equal(Value::string("a"), Value::word("a")));
  EXPECT_TRUE(equal(Value::integer(7), Value::floating(7.0)));
  EXPECT_TRUE(Value::word("NONE").is_none_like());
  EXPECT_TRUE(Value().is_none_like());
  EXPECT_FALSE(Value::string("none").is_none_like());
}

TEST(Value, BlocksAreSharedAndDeepCopiesAreNot) {
  Value a = Value::block({Value::integer(1)});
  Value b = a;
  b.items().push_back(Value::integer(2));
  EXPECT_EQ(a.items().size(), 2u);
  Value c = deep_copy(a);
  c.items().push_back(Value::integer(3));
  EXPECT_EQ(a.items().size(), 2u);
  EXPECT_TRUE(a.same_storage(b));
  EXPECT_FALSE(a.same_storage(c));
}

TEST(Value, PayloadsSurviveThePackedLayout) {
  // Values sit at 4-byte steps in a block: every other one's payload is
  // not 8-byte aligned.
  Series items;
  for (int i = 0; i < 9; ++i) {
    items.push_back(Value::floating(i + 0.25));
    items.push_back(Value::date(Date{1999 + i, 12, 31}));
    items.push_back(Value::string("text " + std::to_string(i)));
  }
  const Value block = Value::block(std::move(items));
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(block.items()[3 * i].as_float(), i + 0.25);
    EXPECT_EQ(block.items()[3 * i + 1].as_date(), (Date{1999 + i, 12, 31}));
    EXPECT_EQ(block.items()[3 * i + 2].text(), "text " + std::to_string(i));
  }
}

TEST(Value, WalkTagIsTheBlocksForEveryValueHoldingIt) {
  Value a = Value::block({Value::integer(1)});
  Value b = a;
  a.set_walk_tag(7);
  EXPECT_EQ(b.walk_tag(), 7u);
  EXPECT_EQ(deep_copy(a).walk_tag(), 0u);
  Value text = Value::string("x");
  text.set_walk_tag(3);
  EXPECT_EQ(text.walk_tag(), 0u);
  EXPECT_TRUE(equal(a, Value::block({Value::integer(1)})));
}

// Arrays of a few values come from pools of pieces taken in runs; arrays
// made, grown and dropped in turn, many runs' worth, keep their own values.
TEST(Value, SmallArraysKeepTheirValuesThroughPoolsAndRuns) {
  std::vector<Value> blocks;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 60000; ++i) {
      Series items;
      for (int j = 0; j <= i % 9; ++j) items.push_back(Value::integer(i * 16 + j));
      blocks.push_back(Value::block(std::move(items)));
    }
    // Drop every other one, then grow the rest past their pool's size.
    std::vector<Value> kept;
    for (std::size_t i = 0; i < blocks.size(); i += 2) kept.push_back(blocks[i]);
    blocks.clear();
    for (Value& block : kept) block.items().push_back(Value::integer(-1));
    for (const Value& block : kept) {
      const Series& items = block.items();
      ASSERT_GE(items.size(), 2u);
      const int first = items[0].as_integer();
      std::size_t j = 0;
      while (j < items.size() && items[j].as_integer() != -1) {
        ASSERT_EQ(items[j].as_integer(), first + int(j));
        ++j;
      }
      ASSERT_LT(j, items.size());  // one -1 for every round it was kept
      for (; j < items.size(); ++j) ASSERT_EQ(items[j].as_integer(), -1);
    }
    blocks = std::move(kept);
  }
}

// The values serve one thread at a time. In a build with assertions, a
// store made or dropped on a thread that has not taken the values over ends
// the process; taken over, the values serve that thread, and the first
// thread again once it takes them back.
TEST(ValueThreadDeathTest, OnlyTheThreadThatTookTheValuesOverMakesOrDropsStores) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked only in builds with assertions";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto text_on_another_thread = [](bool taking_over) {
    std::thread([taking_over] {
      if (taking_over) take_over_values();
      EXPECT_EQ(Value::string("a text of its own store").text(), "a text of its own store");
    }).join();
  };
  const auto block_dropped_on_another_thread = [] {
    Value held = Value::block({Value::integer(1), Value::integer(2)});
    std::thread([&held] { held = Value(); }).join();
  };
  take_over_values();
  EXPECT_DEATH(text_on_another_thread(false), "has not taken the values over");
  EXPECT_DEATH(block_dropped_on_another_thread(), "has not taken the values over");
  text_on_another_thread(true);
  EXPECT_DEATH(Value::block({Value::integer(1)}), "has not taken the values over");
  take_over_values();
  EXPECT_EQ(Value::block({Value::integer(1)}).items().size(), 1u);
#endif
}

TEST(MapData, LooksUpWithoutCaseAndReplacesInPlace) {
  Value m = Value::map();
  MapData& map = m.map_data();
  map.put(Value::word("Name"), Value::integer(1));
  map.put("other", Value::integer(2));
  map.put(Value::set_word("name"), Value::integer(3));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.entries()[0].first.text(), "Name");
  EXPECT_TRUE(map.entries()[0].first.is(Kind::SetWord));
  EXPECT_EQ(map.find("NAME")->as_integer(), 3);
  EXPECT_TRUE(map.remove("name"));
  EXPECT_EQ(map.entries()[0].first.text(), "other");
  EXPECT_EQ(map.find("name"), nullptr);
}

}  // namespace
}  // namespace korvane
