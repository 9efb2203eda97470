/*
 * Tests detection memory. Keys are taken from a file path, as the parent folder name or a
 * file-name pattern. The remember functions store the chosen section and sub-section under those
 * keys in ctx.run. if_known_morphology looks up the pattern first, then the folder, and restores
 * the stored choice into ctx.doc. The file also checks the fill statistics over template trees,
 * including percentages with counts past 32 bits.
 */
#include "detect/memory.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane {
namespace {

TEST(DetectionMemory, ParentFolderName) {
  const struct {
    const char* path;
    std::optional<std::string> expected;
  } cases[] = {
      {"/data/in/a.xml", "in"},  {"C:\\data\\in\\a.xml", "in"}, {"/a.xml", std::nullopt},
      {"in/a.xml", std::nullopt}, {"a.xml", std::nullopt},      {"/in/a.xml", "in"},
  };
  for (const auto& c : cases) EXPECT_EQ(get_file_parent_folder_name(c.path), c.expected) << c.path;
}

TEST(DetectionMemory, FileNamePattern) {
  const struct {
    const char* path;
    std::optional<std::string> expected;
  } cases[] = {
      {"/x/abc_defgh_12345_ijklmn.xml", "ijklmn"},
      {"/x/report 2023-final.XML", "report"},
      {"/x/ab_12_cd.xml", std::nullopt},
      {"/x/aaaa_bbbbb_cccc_dddd_eeeeeeee.xml", "bbbbb"},
      {"C:\\x\\Счёт-фактура_2024.xml", "фактура"},  // ё is not a letter here: Счёт has 3
      {"/x/order17abcd.xml.bak", "order17abcd.bak"},
      {"/x/a.xml", std::nullopt},
  };
  // Only the listed cases fix which part of the name becomes the pattern. Too few letters, as in
  // ab_12_cd or a.xml, gives no pattern.
  for (const auto& c : cases) EXPECT_EQ(extract_file_name_pattern(c.path), c.expected) << c.path;
  // Result is (digits, letters): 1 and 2 are digits; a, b and Ж are letters, while Ё, ё and '-'
  // count as neither.
  EXPECT_EQ(count_digits_and_letters("ab12-ЖЁё"), (std::pair<int, int>{2, 3}));
}

struct MemoryFixture : ::testing::Test {
  std::ostringstream out;
  Context ctx{out};
  void choose(const char* section, const char* sub) {
    ctx.doc.section_name = section;
    ctx.doc.sub_section_name = sub;
  }
};

TEST_F(MemoryFixture, PatternHitsIgnoreCase) {
  ctx.run.file_full_path = "/in/Invoice_0001.xml";
  choose("invoices", "main");
  remember_file_pattern_morphology_type(ctx);
  EXPECT_EQ(out.str(), "Detected file pattern: Invoice\n");
  choose("x", "y");
  // The choice is overwritten and the section cleared, so the lookup must bring back both names.
  // It succeeds on another folder with different case and extension, so the pattern key ignores
  // case.
  ctx.doc.section_name.reset();
  ctx.run.file_full_path = "/other/INVOICE-0002.XML";
  out.str("");
  EXPECT_TRUE(if_known_morphology(ctx));
  EXPECT_EQ(out.str(), "File pattern name. Known morphology: invoices main\n");
  EXPECT_EQ(ctx.doc.sub_section_name, "main");
}

TEST_F(MemoryFixture, FolderFallbackAndUnknown) {
  ctx.run.file_full_path = "/data/Orders/zz_1.xml";
  choose("orders", "v2");
  // "Orders" is stored and later found as "orders", so folder keys ignore case as well.
  remember_morpology_section_for_folder(ctx);
  EXPECT_EQ(out.str(), "remember-morpology-section-for-folder\n");

  ctx.run.file_full_path = "/data/orders/qq_2.xml";
  choose("a", "b");
  out.str("");
  EXPECT_TRUE(if_known_morphology(ctx));
  EXPECT_EQ(out.str(), "Unknown file pattern name\nFolder name. Known morphology: orders v2\n");

  ctx.run.file_full_path = "/data/else/qq_2.xml";
  out.str("");
  // When neither key matches, the result is false and both misses are printed.
  EXPECT_FALSE(if_known_morphology(ctx));
  EXPECT_EQ(out.str(), "Unknown file pattern name\nUnknown morphology for folder\n");
}

TEST_F(MemoryFixture, NothingStoredWithoutChoiceOrKey) {
  // A bare file name gives neither a folder key nor a pattern key, so neither map gains an entry.
  ctx.run.file_full_path = "a.xml";
  choose("s", "t");
  remember_morpology_section_for_folder(ctx);
  remember_file_pattern_morphology_type(ctx);
  EXPECT_TRUE(ctx.run.folders_morphology.map_data().empty());
  EXPECT_TRUE(ctx.run.files_pattern_names_map.map_data().empty());
  ctx.run.file_full_path = "/q/longname.xml";
  ctx.doc.section_name.reset();
  // With no section chosen, the remember call leaves the pattern map empty.
  remember_file_pattern_morphology_type(ctx);
  EXPECT_TRUE(ctx.run.files_pattern_names_map.map_data().empty());
}

// Builds a block of set-words k0, k1… each followed by its value, the shape of a template row.
Value tree(std::initializer_list<Value> slot_values) {
  Series items;
  int i = 0;
  for (const Value& v : slot_values) {
    items.push_back(Value::set_word("k" + std::to_string(i++)));
    items.push_back(v);
  }
  return Value::block(std::move(items));
}

TEST(FillPercentage, IntegerDivisionOverNestedSlots) {
  const Value s = Value::string("x");
  const Value none = Value::word("none");
  // A default Value counts as a slot but not as filled, so 2 of 4 gives 50. Division truncates:
  // 1/3 gives 33 and 2/3 gives 66. An issue counts as filled.
  EXPECT_EQ(calc_stat_for_data_percent(tree({s, s, none, Value()})).value(), 50);
  EXPECT_EQ(calc_stat_for_data_percent(tree({s, none, none})).value(), 33);
  EXPECT_EQ(calc_stat_for_data_percent(tree({s, s, none})).value(), 66);
  EXPECT_EQ(calc_stat_for_data_percent(tree({s, Value::issue("guid")})).value(), 100);
  EXPECT_EQ(calc_stat_for_data_percent(tree({none})).value(), 0);
  // Nested rows count their slots; the nodes themselves are not slots.
  Value nested = tree({s, tree({none, Value::integer(3)}), tree({tree({s})})});
  // Slots are s, none, 3 and the innermost s, so 4 in total, 3 of them filled.
  const FillStat stat = calc_stat_for_data(nested);
  EXPECT_EQ(stat.total_tags, 4);
  EXPECT_EQ(stat.filled_tags, 3);
  // A row with no slots has a total of zero, so the percentage is an error rather than a division
  // by zero.
  EXPECT_FALSE(calc_stat_for_data_percent(tree({Value::block()})).ok());
}

TEST(FillPercentage, CountsBeyondThirtyTwoBitsAfterScaling) {
  // 25 million slots: 100 times the filled count passes 2^31.
  EXPECT_EQ(fill_percent({25'000'000, 25'000'000}), 100);
  EXPECT_EQ(fill_percent({25'000'000, 12'500'000}), 50);
  // 2,999,999,999 × 100 / 3,000,000,000 is 99.99…, truncated to 99.
  EXPECT_EQ(fill_percent({3'000'000'000LL, 2'999'999'999LL}), 99);
}

}  // namespace
}  // namespace korvane
