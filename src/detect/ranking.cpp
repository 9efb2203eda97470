/*
 * Turns the detection copy of the templates into a statistics map of filled slots per sub-section,
 * ranks the counts and chooses the document's section and sub-section.
 * calculate_filling_data_templates builds the map. colorize_stat_and_find_best_sections colours up
 * to three ranks, marks the best entry and sets the choice. best_filled_count reads the top count
 * back. The sub-section walk skips the colour entries written into the map, so a coloured map can
 * be walked again.
 */
#include "detect/ranking.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "base/text.h"
#include "xml/data_tree.h"

namespace korvane {

// Indexed by rank position, with entry 0 for the highest count.
const char* const kRankColours[3] = {"188.247.148", "211.245.188", "230.245.220"};

namespace {

// A pair's value counts as a filled slot unless it is none (or the word) or
// an issue; blocks and maps are descended into.
int count_filled(const Value& level) {
  int filled = 0;
  for_each_leaf_value(level, [&](const Value& v) {
    // Unlike the slot count behind the fill percentage, an issue value does not count as filled
    // here.
    if (!v.is_none_like() && !v.is_issue()) ++filled;
  });
  return filled;
}

bool is_colour_key(const Value& key) { return key.is_any_word() && equal_ci(key.text(), "color"); }

// Visits every sub-section entry of the statistics, skipping section colours.
void for_each_sub_section(Value& stat_map,
                          const std::function<void(const Value& section, Value& section_map, const Value& sub,
                                                   Value& sub_map)>& visit) {
  for (auto& [section, section_map] : stat_map.map_data().entries()) {
    if (!section_map.is_map()) continue;
    for (auto& [sub, sub_map] : section_map.map_data().entries()) {
      // This skips the "color" entry that colouring adds to a section map, so that entry is never
      // taken for a sub-section.
      if (is_colour_key(sub) || !sub_map.is_map()) continue;
      visit(section, section_map, sub, sub_map);
    }
  }
}

int filled_count(const Value& sub_map) {
  const Value* count = sub_map.map_data().find("filled-count");
  // A missing or non-integer count reads as 0.
  return count && count->is_integer() ? count->as_integer() : 0;
}

}  // namespace

// The map is taken by value because the walk needs a mutable map; the result is also 0 when there
// are no sub-sections.
int best_filled_count(Value stat_map) {
  int best = 0;
  for_each_sub_section(stat_map, [&](const Value&, Value&, const Value&, Value& sub_map) {
    best = std::max(best, filled_count(sub_map));
  });
  return best;
}

Value calculate_filling_data_templates(const ProjectState& project) {
  Value stat = Value::map();
  const Value& templates = project.data_templates_morphology;
  if (!templates.is_map()) return stat;
  for (const auto& [section, subs] : templates.map_data().entries()) {
    Value section_stat = Value::map();
    if (subs.is_map()) {
      for (const auto& [sub, tmpl] : subs.map_data().entries()) {
        Value entry = Value::map();
        entry.map_data().put("filled-count", Value::integer(count_filled(tmpl)));
        section_stat.map_data().append(sub, entry);
      }
    }
    // A section whose value is not a map still gets an empty entry, so the statistics keep the
    // templates' order.
    stat.map_data().append(section, section_stat);
  }
  return stat;
}

Value colorize_stat_and_find_best_sections(Context& ctx, Value stat_map) {
  // The ranking list: a count enters only when it exceeds a listed count.
  std::vector<int> ranks;
  for_each_sub_section(stat_map, [&](const Value&, Value&, const Value&, Value& sub_map) {
    const int c = filled_count(sub_map);
    if (ranks.empty()) {
      ranks.push_back(c);
      return;
    }
    // Example: counts 4, 7, 2, 9 in map order give [4], then [7, 4]; 2 exceeds no listed count and
    // is left out; 9 makes [9, 7, 4]. Once three counts are held, the smallest is dropped before a
    // new one goes in.
    if (std::any_of(ranks.begin(), ranks.end(), [c](int r) { return c > r; })) {
      if (ranks.size() == 3) {
        std::sort(ranks.begin(), ranks.end(), std::greater<>());
        ranks.pop_back();
      }
      ranks.insert(ranks.begin(), c);
    }
  });
  std::sort(ranks.begin(), ranks.end(), std::greater<>());

  // Colour noted per section: the colour of the last rank that marked one of
  // its sub-sections.
  std::vector<std::pair<Value, std::string>> section_colours;
  auto note = [&](const Value& section, const char* colour) {
    for (auto& [s, c] : section_colours)
      if (strict_equal(s, section)) {
        c = colour;
        return;
      }
    section_colours.emplace_back(section, colour);
  };

  for (std::size_t i = 0; i < ranks.size(); ++i) {
    const char* colour = kRankColours[i];
    for_each_sub_section(stat_map, [&](const Value& section, Value&, const Value& sub, Value& sub_map) {
      if (filled_count(sub_map) != ranks[i]) return;
      sub_map.map_data().put("color", Value::string(colour));
      note(section, colour);
      // Every sub-section with the top count is marked best. With ties, each one sets the choice
      // in turn, so the last in map order stays chosen, and each is printed. With no sub-sections
      // there is no rank, and the choice is left untouched.
      if (i == 0) {
        ctx.doc.section_name = section.text();
        ctx.doc.sub_section_name = sub.text();
        if (ctx.is_ui_loaded()) ctx.window->show_best_sub_section(ctx);
        change_subsection_action(ctx);
        sub_map.map_data().put("is-best", Value::logic(true));
      }
    });
  }

  // Section colours go in only after every rank has been walked; since ranks run best first, a
  // section ends with the colour of its lowest-ranked marked sub-section.
  for (auto& [section, section_map] : stat_map.map_data().entries())
    for (const auto& [s, colour] : section_colours)
      if (strict_equal(s, section)) section_map.map_data().put("color", Value::string(colour));
  return stat_map;
}

void change_subsection_action(Context& ctx) {
  ctx.out << "Selected section: " << (ctx.doc.section_name ? *ctx.doc.section_name : "none") << "\n"
          << "Selected sub-section: " << (ctx.doc.sub_section_name ? *ctx.doc.sub_section_name : "none")
          << "\n";
}

}  // namespace korvane
