/*
 * Tests ranking by filled counts. stats builds a map of section to sub-sections a, b, c… each with
 * a filled-count. colorize_stat_and_find_best_sections adds rank colours to sub-sections and
 * sections and marks is-best. It stores the chosen section and sub-section in ctx.doc and prints
 * the choice. calculate_filling_data_templates produces those counts from the project's templates.
 */
#include "detect/ranking.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane {
namespace {

// Statistics of one section "s" whose sub-sections a, b, c... have these counts.
Value stats(std::initializer_list<std::pair<const char*, std::initializer_list<int>>> sections) {
  Value stat = Value::map();
  for (const auto& [section, counts] : sections) {
    Value section_map = Value::map();
    // Sub-section names follow the order of the counts, so the first count goes to a.
    char name = 'a';
    for (int c : counts) {
      Value entry = Value::map();
      entry.map_data().put("filled-count", Value::integer(c));
      section_map.map_data().put(std::string(1, name++), entry);
    }
    stat.map_data().put(section, section_map);
  }
  return stat;
}

std::string colour_of(const Value& stat, const char* section, const char* sub) {
  const Value* s = stat.map_data().find(section);
  // A null sub reads the colour placed on the section itself.
  const Value* entry = sub ? s->map_data().find(sub) : s;
  const Value* colour = entry->map_data().find("color");
  return colour ? colour->text() : "-";
}

bool is_best(const Value& stat, const char* section, const char* sub) {
  return stat.map_data().find(section)->map_data().find(sub)->map_data().find("is-best") != nullptr;
}

// The first three rank colours, best first.
const std::string first = kRankColours[0], second = kRankColours[1], third = kRankColours[2];

TEST(Ranking, TableOfCounts) {
  const struct {
    std::initializer_list<int> counts;
    std::vector<std::string> colours;
    std::vector<bool> best;
    const char* chosen;
  } cases[] = {
      {{1, 3, 5}, {third, second, first}, {false, false, true}, "c"},
      {{5, 3, 1}, {first, "-", "-"}, {true, false, false}, "a"},
      {{3, 5, 5}, {third, second, second}, {false, true, true}, "c"},
      {{0, 0, 0}, {first, first, first}, {true, true, true}, "c"},
  };
  // In {5,3,1}, only the top count gets a colour. A tie for best marks every tied entry, and the
  // last of them becomes the chosen sub-section, so {0,0,0} chooses c.
  for (const auto& c : cases) {
    std::ostringstream out;
    Context ctx(out);
    Value stat = colorize_stat_and_find_best_sections(ctx, stats({{"s", c.counts}}));
    const char* subs[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(colour_of(stat, "s", subs[i]), c.colours[static_cast<std::size_t>(i)]) << subs[i];
      EXPECT_EQ(is_best(stat, "s", subs[i]), c.best[static_cast<std::size_t>(i)]) << subs[i];
    }
    EXPECT_EQ(ctx.doc.sub_section_name, c.chosen);
  }
}

TEST(Ranking, TiesPrintEveryChoiceAndSectionsTakeTheLastRankColour) {
  std::ostringstream out;
  Context ctx(out);
  // Sub-section counts are x: 1, 9; y: 3; z: 0. Sections take the colour of their last rank, and
  // z, which exceeds nothing, gets none.
  Value stat = colorize_stat_and_find_best_sections(ctx, stats({{"x", {1, 9}}, {"y", {3}}, {"z", {0}}}));
  // L: [1] -> 9 > 1 -> [9 1] -> 3 > 1 -> [3 9 1] -> 0 exceeds nothing.
  EXPECT_EQ(colour_of(stat, "x", "a"), third);
  EXPECT_EQ(colour_of(stat, "x", "b"), first);
  EXPECT_EQ(colour_of(stat, "x", nullptr), third);
  EXPECT_EQ(colour_of(stat, "y", nullptr), second);
  EXPECT_EQ(colour_of(stat, "z", nullptr), "-");
  EXPECT_EQ(out.str(), "Selected section: x\nSelected sub-section: b\n");
  EXPECT_EQ(ctx.doc.section_name, "x");
}

TEST(Ranking, NoTemplatesNoChoice) {
  std::ostringstream out;
  Context ctx(out);
  // With no templates, the result is empty, no section is chosen and nothing is printed.
  Value stat = colorize_stat_and_find_best_sections(ctx, calculate_filling_data_templates(ctx.project));
  EXPECT_TRUE(stat.map_data().empty());
  EXPECT_FALSE(ctx.doc.section_name.has_value());
  EXPECT_EQ(out.str(), "");
}

TEST(Counting, FilledSlotsSkipNoneAndIssues) {
  std::ostringstream out;
  Context ctx(out);
  Value tmpl = Value::map();
  tmpl.map_data().put("id", Value::string("GUID-TEXT"));  // a #guid replaced by the file GUID
  tmpl.map_data().put("uid", Value::issue("guid"));        // a #guid no placement passed
  tmpl.map_data().put("n", Value::word("none"));
  tmpl.map_data().put("lines", Value::block({Value::set_word("sku"), Value::string("A"), Value::set_word("q"),
                                             Value::none()}));
  Value subs = Value::map();
  subs.map_data().put("main", tmpl);
  ctx.project.data_templates_morphology.map_data().put("notice", subs);
  // Filled slots are id and sku's "A". The issue, the none word, q's none and the lines block
  // itself are not counted, which gives 2.
  Value stat = calculate_filling_data_templates(ctx.project);
  EXPECT_EQ(stat.map_data().find("notice")->map_data().find("main")->map_data().find("filled-count")->as_integer(), 2);
}

}  // namespace
}  // namespace korvane
