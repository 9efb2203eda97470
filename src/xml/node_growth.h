// Node growth: grow tags append a fresh copy of their template node to the
// data tree, at the place the latest instances of its enclosing nodes hold,
// and move the block from which values are searched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"

namespace korvane {

// The node whose grow-rule tag list, in the current section, holds the tag
// name (whole texts, without regard to letter case), or nothing.
std::optional<std::string> find_tag_for_growing(Context& ctx, std::string_view tag_name);

// Grows the node of the tag name when it is a grow tag; nothing otherwise.
void section_appender(Context& ctx, std::string_view tag_name);

// Appends one copy of the node (its enclosing nodes first when none has grown
// yet) and makes its block the Search start block. The result is the index
// path of the new block (1-based positions from `data`), or nothing when the
// chosen template has no such node.
std::optional<std::vector<int>> grow_data_by_node_name(Context& ctx, std::string_view node_name);

// As `grow_data_by_node_name` during a read pass, for the tag reader: the
// node's growth plan is kept in `plan_cache` (nullptr at first) between calls.
void grow_node_of_plan(Context& ctx, const void*& plan_cache, std::string_view node_name);

// The sum of the counts of all nodes of that level.
std::int32_t get_count_for_level(Context& ctx, std::int32_t node_level);

}  // namespace korvane
