#include "xml/node_growth.h"

#include <map>

#include "app/helpers.h"
#include "app/text.h"
#include "app/window.h"
#include "xml/data_tree.h"

namespace korvane {

std::optional<std::string> find_tag_for_growing(Context& ctx, std::string_view tag_name) {
  if (!ctx.parser.section_name || !ctx.project.grow_rules.is_map()) return std::nullopt;
  const Value* rules = ctx.project.grow_rules.map_data().find(*ctx.parser.section_name);
  if (!rules) return std::nullopt;
  for (std::size_t i = 0, n = pair_count(*rules); i < n; ++i) {
    const Value& tags = pair_value(*rules, i);
    if (!tags.is_block()) continue;
    for (const Value& tag : tags.items())
      if (tag.has_text() && equal_ci(tag.text(), tag_name)) return key_name(pair_key(*rules, i));
  }
  return std::nullopt;
}

void section_appender(Context& ctx, std::string_view tag_name) {
  if (std::optional<std::string> node = find_tag_for_growing(ctx, tag_name)) grow_data_by_node_name(ctx, *node);
}

std::int32_t get_count_for_level(Context& ctx, std::int32_t node_level) {
  std::int32_t sum = 0;
  if (!ctx.data_pointer_map_metrics.is_map()) return 0;
  for (const auto& [name, record] : ctx.data_pointer_map_metrics.map_data().entries())
    if (metric_field(record, "node-level") == node_level) sum += metric_field(record, "count");
  return sum;
}

std::optional<std::vector<int>> grow_data_by_node_name(Context& ctx, std::string_view node_name) {
  pump_pending_events(ctx);
  if (!ctx.data_pointer_map_metrics.is_map()) return std::nullopt;
  MapData& metrics = ctx.data_pointer_map_metrics.map_data();
  if (!metrics.find(node_name)) return std::nullopt;

  if (!ctx.data.is_block()) return std::nullopt;
  std::optional<std::vector<std::string>> parents = find_path_to_node(ctx.data_pointer, node_name, true);
  const Value* enclosing = parents ? follow_node_names(ctx.data_pointer, *parents) : nullptr;
  if (!enclosing) return std::nullopt;
  Value template_node;
  std::string node_key;  // the template's own key, letters as written there
  for (std::size_t i = 0, n = pair_count(*enclosing); i < n; ++i) {
    if (is_node_value(pair_value(*enclosing, i)) && equal_ci(key_name(pair_key(*enclosing, i)), node_name)) {
      template_node = pair_value(*enclosing, i);
      node_key = key_name(pair_key(*enclosing, i));
      break;
    }
  }
  if (!template_node.is_block()) return std::nullopt;

  // Enclosing nodes first: one that has not grown since its own level was
  // reset gets a copy before this node does.
  for (const std::string& ancestor : *parents) {
    const Value* record = metrics.find(ancestor);
    if (record && metric_field(*record, "count") == 0) grow_data_by_node_name(ctx, ancestor);
  }

  const std::int32_t level = metric_field(*metrics.find(node_name), "node-level");

  // One offset per enclosing level: the latest instance at that level stands
  // after the block's own non-block pairs and two values per instance.
  std::map<std::int32_t, int> offsets;
  for (auto& [name, record] : metrics.entries()) {
    const std::int32_t entry_level = metric_field(record, "node-level");
    if (entry_level < level && metric_field(record, "count") > 0 && !offsets.count(entry_level)) {
      offsets[entry_level] = 2 * get_count_for_level(ctx, entry_level) + metric_field(record, "tags-before");
    } else if (entry_level > level) {
      set_metric_field(record, "count", 0);
    }
  }

  // Follow the offsets from `data`. A document that nests its grow tags
  // otherwise than the template nests their nodes can make an offset point
  // at something that is no block; the path then ends at the last block
  // reached, and the node is appended there.
  Value receiving = ctx.data;
  std::vector<int> path;
  for (const auto& [entry_level, offset] : offsets) {
    const Series& items = receiving.items();
    if (offset < 1 || static_cast<std::size_t>(offset) > items.size()) break;
    const Value& next = items[static_cast<std::size_t>(offset) - 1];
    if (!next.is_block()) break;
    receiving = next;
    path.push_back(offset);
  }

  Series copy = all_but_block(template_node.items());
  for (Value& v : copy) v = deep_copy(v);
  Series& target = receiving.items();
  target.push_back(Value::set_word(node_key));
  target.push_back(Value::block(std::move(copy)));

  Value& record = *metrics.find(node_name);
  set_metric_field(record, "count", metric_field(record, "count") + 1);

  path.push_back(static_cast<int>(target.size()));
  ctx.parser.latest_block_in_data = path;
  return path;
}

}  // namespace korvane
