/*
 * Checks the helpers of context/helpers.h by their exact output: joining path parts and tag names,
 * picking out and removing key/value pairs in a flat Series, and making GUIDs from a SHA-1 digest
 * of a time text. The last test runs form_date, a strftime-like formatter, over a table of
 * patterns, zones and the UTC switch. Every expected string is written out in full, so that a
 * change to padding, separators or the text used for absent values shows at once.
 */
#include "context/helpers.h"

#include <gtest/gtest.h>

#include <regex>

namespace korvane {
namespace {

TEST(BlockToVelFile, JoinsWithOneSlashAndChangesNothingElse) {
  // Parts are joined with one "/" each and are never trimmed: a part ending in a slash gives "//",
  // an absent optional gives "none", backslashes stay, and an empty part gives two adjacent
  // slashes.
  EXPECT_EQ(block_to_vel_file({"/home/u/work/", "projects", "demo", "config.txt"}),
            "/home/u/work//projects/demo/config.txt");
  EXPECT_EQ(block_to_vel_file({"/home/u/work/", "projects", std::optional<std::string>{}, "config.txt"}),
            "/home/u/work//projects/none/config.txt");
  EXPECT_EQ(block_to_vel_file({"/srv/x/", "logs"}), "/srv/x//logs");
  EXPECT_EQ(block_to_vel_file({"C:\\in\\", "a.json"}), "C:\\in\\/a.json");
  EXPECT_EQ(block_to_vel_file({"a", "", "b"}), "a//b");
}

TEST(JoinWith, TagNamesAndEmptyBlock) {
  EXPECT_EQ(join_with({"html", "body", "p"}, " "), "html body p");
  EXPECT_EQ(join_with({"only"}, ", "), "only");
  // An empty list gives the word "none", not an empty string.
  EXPECT_EQ(join_with({}, " "), "none");
}

// Lays out key/value pairs as a flat Series, set-word key then value, so key k sits at index 2k
// and its value at 2k+1.
Series pairs(std::initializer_list<std::pair<const char*, Value>> list) {
  Series s;
  for (const auto& [k, v] : list) {
    s.push_back(Value::set_word(k));
    s.push_back(v);
  }
  return s;
}

TEST(KeyValueBlocks, RowTestAndScalarPairs) {
  // True when any value is not a block; an empty Series has no values, so it is false.
  EXPECT_FALSE(is_any_except_block_inside({}));
  EXPECT_TRUE(is_any_except_block_inside(pairs({{"a", Value::none()}})));
  EXPECT_FALSE(is_any_except_block_inside(pairs({{"a", Value::block()}, {"b", Value::block()}})));

  Series only_blocks = pairs({{"a", Value::block()}, {"b", Value::block()}});
  EXPECT_TRUE(all_but_block(only_blocks).empty());

  Series mixed = pairs({{"id", Value::integer(1)}, {"lines", Value::block()}, {"name", Value::string("x")}});
  // Pairs whose value is a block are dropped with their key: three pairs with one block leave two
  // pairs, four items, keys at 0 and 2.
  Series scalars = all_but_block(mixed);
  ASSERT_EQ(scalars.size(), 4u);
  EXPECT_EQ(scalars[0].text(), "id");
  EXPECT_EQ(scalars[2].text(), "name");
  EXPECT_EQ(mixed.size(), 6u);  // the given block is not changed
}

TEST(KeyValueBlocks, RemovalByName) {
  Series kv = pairs({{"id", Value::integer(1)}, {"TAG", Value::string("update_x")}, {"n", Value::none()}});
  // The name is matched without regard to case: "tag" removes the "TAG" pair, leaving four items
  // with "n" at index 2.
  remove_key_value_from_block_by_name(kv, "tag");
  ASSERT_EQ(kv.size(), 4u);
  EXPECT_EQ(kv[2].text(), "n");
}

TEST(Guid, ShapeAndDigest) {
  const std::regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  // 36 characters: 32 uppercase hex digits in groups of 8-4-4-4-12 joined by hyphens.
  const std::string a = simple_guid_generator();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  // SHA-1 of "abc" is A9993E36 4706816A BA3E2571 7850C26C 9CD0D89D.
  EXPECT_EQ(guid_of_text("abc"), "A9993E36-4706-816A-BA3E-25717850C26C");
  // Different times give different GUIDs.
  DateTime t{2026, 3, 5, true, 9, 7, 3, 120000000, 0};
  DateTime u = t;
  u.nanosecond = 130000000;
  // The times differ by 10 ms (0.12 s against 0.13 s), which the six-digit fraction of the time
  // text still shows.
  EXPECT_NE(guid_of_text(guid_time_text(t)), guid_of_text(guid_time_text(u)));
}

TEST(Guid, TimeText) {
  DateTime t{2026, 3, 5, true, 9, 7, 3, 120000000, 0};
  // The hour is not padded, 120000000 ns shows as the six digits 120000, and a zone of 0 adds no
  // offset; -330 minutes becomes -05:30.
  EXPECT_EQ(guid_time_text(t), "5-Mar-2026/9:07:03.120000");
  t.zone_minutes = -330;
  EXPECT_EQ(guid_time_text(t), "5-Mar-2026/9:07:03.120000-05:30");
  t.zone_minutes = 60;
  EXPECT_EQ(guid_time_text(t), "5-Mar-2026/9:07:03.120000+01:00");
}

TEST(FormDate, Patterns) {
  const DateTime jan9{2026, 1, 9};
  // mark is Thursday 5 March 2026 at 09:07:42.5, zone +60 minutes; pm is 31 December 2026 at
  // 23:05:09, zone -90 minutes.
  const DateTime mark{2026, 3, 5, true, 9, 7, 42, 500000000, 60};
  const DateTime pm{2026, 12, 31, true, 23, 5, 9, 0, -90};
  struct Case {
    DateTime t;
    const char* pattern;
    bool utc;
    const char* expected;
  };
  // Worked values: %j for 5 March is 31+28+5 = 064; pm in UTC is 23:05 plus 1:30, so 00:35 on
  // 2027-01-01; %i is the day's ordinal suffix (5th, 1st, 22nd, 23rd); 1 January 2027 is a Friday,
  // so %V still gives week 53 of 2026; year 12345 gives its last two digits; an unknown %q gives q
  // and a trailing lone % gives nothing.
  const Case cases[] = {
      {jan9, "%Y-%m-%d", false, "2026-01-09"},
      {jan9, "%y/%e %%", false, "26/9 %"},
      {mark, "%Y-%m-%d %H:%M", false, "2026-03-05 09:07"},
      {mark, "%a %A %b %B %C", false, "Thu Thursday Mar March 20"},
      {mark, "%D|%F|%g|%G", false, "03/05/2026|2026-03-05|26|2026"},
      {mark, "%h %I %p %P %r", false, "9 09 AM am 09:07:42 AM"},
      {pm, "%h %I %p %P %R %T", false, "11 11 PM pm 23:05 23:05:09"},
      {mark, "%j %J", false, "064 64"},
      {mark, "%u %w %U %W %V", false, "4 4 09 09 10"},
      {mark, "%x", false, "42.500000"},
      {mark, "%z %Z", false, "+0100 +01:00"},
      {pm, "%z %Z", false, "-0130 -01:30"},
      {mark, "%c", false, "2026-03-05T09:07:42+01:00"},
      {mark, "%c", true, "2026-03-05T08:07:42Z"},
      {pm, "%Y-%m-%d %H:%M", true, "2027-01-01 00:35"},
      {mark, "%s", false, "1772698062"},
      {mark, "%t%q", false, "\tq"},
      {mark, "%i", false, "th"},
      {DateTime{2026, 1, 1}, "%i %V", false, "st 01"},
      {DateTime{2027, 1, 1}, "%V", false, "53"},
      {DateTime{2026, 1, 22}, "%i", false, "nd"},
      {DateTime{2026, 1, 23}, "%i", false, "rd"},
      {mark, "trailing %", false, "trailing "},
      {DateTime{12345, 6, 7}, "%y %g", false, "45 45"},
  };
  for (const Case& c : cases) EXPECT_EQ(form_date(c.t, c.pattern, c.utc), c.expected) << c.pattern;
}

}  // namespace
}  // namespace korvane
