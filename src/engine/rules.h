// Per-value rules (casting, complex extraction) and the post-pass rules
// (node moves, injection) applied to the data tree.
#pragma once

#include <string_view>

#include "app/context.h"

namespace korvane {

// ---- casting
// True when the casting rules have an entry for the current section (even an
// empty one).
bool section_have_some_casting_rules(Context& ctx);
// The value cast by the first casting entry that lists the key; unchanged
// when none does; none after a failed cast (with an "[ERROR]" line).
Value find_tag_modificator_and_return_modified(Context& ctx, std::string_view tag_name, const Value& tag_value);

// ---- complex extraction
bool is_complex_extract_rule_exists_for_tag(Context& ctx, std::string_view tag);
// A new map: acceptor name -> extracted value, in acceptor order.
Value complete_complex_extract_for_tag(Context& ctx, std::string_view tag_name, const Value& tag_value);

// ---- after the read pass
void move_tag_by_move_node_rules(Context& ctx);
void create_injected_data_copy(Context& ctx);

}  // namespace korvane
