#include "notation/value.h"

#include <gtest/gtest.h>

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
