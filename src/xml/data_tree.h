// The data tree model: walking templates and the data tree as key/value
// pairs, node look-up by name, node metrics, Tilda words and the block from
// which values are searched.
//
// A template's top level is a map; every nested level (and every level of the
// data tree) is a block of alternating keys and values. The walkers here read
// both alike, as pairs in their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "notation/pairs.h"  // key_name

namespace korvane {

// ---- pairs of a level (a map, or a block of key/value pairs)

// Number of pairs; a block's odd trailing value is no pair. Other values have
// no pairs.
std::size_t pair_count(const Value& level);
// Key and value of pair i (from 0); they are references into the level.
Value& pair_key(const Value& level, std::size_t i);
Value& pair_value(const Value& level, std::size_t i);
// True for the value of a node: a block. (A map is only ever a template's
// top level, which the walkers start from.)
bool is_node_value(const Value& v);
// The value of the first node pair of that name (compared without regard to
// letter case) directly in the level, or nullptr.
Value* find_node_in_level(const Value& level, std::string_view name);

// ---- the tree walkers

// Calls visit(value) for every pair value of the level, and of the blocks and
// maps inside it, that is neither a block nor a map, depth first. What the
// walk keeps grows with the depth of the tree, not with its size.
template <class Visit>
void for_each_leaf_value(const Value& level, Visit&& visit) {
  struct Place {
    const Value* node;
    std::size_t next;  // the entry of a map, the value's position in a block
  };
  std::vector<Place> pending{{&level, level.is_block() ? 1u : 0u}};
  while (!pending.empty()) {
    Place& place = pending.back();
    Value* value = nullptr;
    if (place.node->is_map()) {
      auto& entries = place.node->map_data().entries();
      if (place.next < entries.size()) value = &entries[place.next++].second;
    } else if (place.node->is_block()) {
      Series& items = place.node->items();
      if (place.next < items.size()) {
        value = &items[place.next];
        place.next += 2;
      }
    }
    if (!value) {
      pending.pop_back();
    } else if (value->is_block()) {
      pending.push_back({value, 1});
    } else if (value->is_map()) {
      pending.push_back({value, 0});
    } else {
      visit(*value);
    }
  }
}

// A new data tree for a file: a block of the template's top-level pairs whose
// value is not a block, in template order, values as in the template.
Value new_data_from_template(const Value& data_pointer);

// The names of the nodes leading to the first node of that name, found
// depth-first; with `parent` only those enclosing it (empty for a node of the
// given level). Nothing when no node has that name.
std::optional<std::vector<std::string>> find_path_to_node(const Value& level, std::string_view node_name,
                                                          bool parent = false);

// The node block designated by following the names from the level, taking
// the first node of each name; nullptr when a name is missing.
Value* follow_node_names(const Value& level, const std::vector<std::string>& names);

// A new node metrics map built from `data_pointer`: node name ->
// #[node-level: n count: 0 tags-before: n], in the template's depth-first
// order of nodes.
Value get_nesting_levels_as_map_list(const DocumentState& doc);

// Field access of a node metrics record (`node-level`, `count`,
// `tags-before`); a missing field reads as 0.
std::int32_t metric_field(const Value& record, std::string_view field);
void set_metric_field(Value& record, std::string_view field, std::int32_t n);

// The Tilda words of the chosen template (read from `data_templates` by
// section and sub-section): every key holding "~", with its first "~"
// removed, in walk order.
std::vector<std::string> collect_all_tilda_marked_keys_from_data(Context& ctx);

// The template that a map of section -> sub-section -> template holds under
// the chosen section and sub-section (`section_name`, `sub_section_name`), or
// none.
Value sub_section_template(const Value& templates, const Context& ctx);
// The chosen template in `data_templates`.
Value chosen_data_template(Context& ctx);

// The first place of a map of section -> sub-section -> template where a
// map is due and something else stands: "section S" for a section that is
// not a map, "section S sub-section U" for a template that is neither a map
// nor a block of pairs; nothing when every place holds one.
std::optional<std::string> misshapen_template_place(const Value& templates);

// Gives every GUID marker that still stands in the tree (no walk passed it)
// the file's GUID text; without a GUID the marker becomes none. With
// `data_template`, the template the tree was made from, whose nodes stand
// where the template has them, the nodes that hold no marker there are
// passed over; without, every value is looked at.
void place_guid_in_standing_markers(Value& tree, const std::optional<std::string>& guid,
                                    const Value* data_template = nullptr);

// The Search start block: `data` itself when the pass's
// `latest_block_in_data` is none, else the block its positions lead to. A
// position that leads nowhere ends the path at the last block reached.
Value path_to_latest_block_in_data(Context& ctx, const PassState& pass);

}  // namespace korvane
