// Counting filled slots of the detection copy of the templates, ranking the
// counts and choosing the best sub-section.
#pragma once

#include "context/context.h"

namespace korvane {

// The three rank colours, best first.
extern const char* const kRankColours[3];

// A new statistics map: section -> sub-section -> #[filled-count: n], for
// every sub-section of the detection copy, in map order.
Value calculate_filling_data_templates(const ProjectState& project);

// Colours up to three ranks, marks and chooses the best; returns the map.
Value colorize_stat_and_find_best_sections(Context& ctx, Value stat_map);

// The highest filled count of the statistics: 0 when the file fills no slot
// of any template.
int best_filled_count(Value stat_map);

// Prints the current choice.
void change_subsection_action(Context& ctx);

}  // namespace korvane
