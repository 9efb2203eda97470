/*
 * Walks a data tree or template whose levels are maps or blocks of key/value pairs. A pair whose
 * value is a block is a node, and any other pair is a scalar. pair_count, pair_key and pair_value
 * give one indexed view of both shapes, and the searches, nesting metrics and GUID placement are
 * built on them. Node names are matched case-insensitively and searched depth first, each parent
 * before its children. The chosen template is looked up by the section and sub-section names held
 * in the document state.
 */
#include "xml/data_tree.h"

#include <algorithm>

#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"

namespace korvane {

std::size_t pair_count(const Value& level) {
  if (level.is_map()) return level.map_data().size();
  // A block stores key and value as neighbouring items; an odd trailing item is not counted.
  if (level.is_block()) return level.items().size() / 2;
  return 0;
}

Value& pair_key(const Value& level, std::size_t i) {
  // i is not checked here; callers keep it below pair_count.
  if (level.is_map()) return level.map_data().entries()[i].first;
  return level.items()[2 * i];
}

Value& pair_value(const Value& level, std::size_t i) {
  if (level.is_map()) return level.map_data().entries()[i].second;
  return level.items()[2 * i + 1];
}

bool is_node_value(const Value& v) { return v.is_block(); }

Value* find_node_in_level(const Value& level, std::string_view name) {
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i) {
    Value& v = pair_value(level, i);
    // Only nodes match: a scalar pair of the same name is passed over, and the first matching node
    // wins.
    if (is_node_value(v) && equal_ci(key_name(pair_key(level, i)), name)) return &v;
  }
  return nullptr;
}

namespace {

bool find_path(const Value& level, std::string_view name, std::vector<std::string>& path) {
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i) {
    const Value& v = pair_value(level, i);
    if (!is_node_value(v)) continue;
    std::string key = key_name(pair_key(level, i));
    // The key is pushed before the test, so a match leaves the full path including the node
    // itself; a dead end is popped again.
    path.push_back(key);
    if (equal_ci(key, name)) return true;
    if (find_path(v, name, path)) return true;
    path.pop_back();
  }
  return false;
}

// Non-block pairs of a level, counted as all_but_block copies them into the
// data tree (a map's entries the same way as a block's pairs).
std::size_t scalar_pair_count(const Value& level) {
  std::size_t count = 0;
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i)
    if (!is_node_value(pair_value(level, i))) ++count;
  return count;
}

void collect_metrics(const Value& data_pointer, const Value& level, std::int32_t depth, MapData& metrics) {
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i) {
    const Value& v = pair_value(level, i);
    if (!is_node_value(v)) continue;
    std::string name = key_name(pair_key(level, i));
    // Node names are unique within a template; a repeated name keeps the
    // record of its first occurrence, which is the one look-ups find.
    if (!metrics.find(name)) {
      // For a top-level node the parent path is empty, and following it gives the template level
      // itself.
      std::optional<std::vector<std::string>> parents = find_path_to_node(data_pointer, name, true);
      const Value* enclosing = parents ? follow_node_names(data_pointer, *parents) : nullptr;
      // Twice the scalar pairs of the enclosing node: 3 scalar pairs give 6.
      std::int32_t tags_before = enclosing ? static_cast<std::int32_t>(2 * scalar_pair_count(*enclosing)) : 0;
      Value record = Value::map();
      record.map_data().append(Value::set_word("node-level"), Value::integer(depth));
      record.map_data().append(Value::set_word("count"), Value::integer(0));
      record.map_data().append(Value::set_word("tags-before"), Value::integer(tags_before));
      metrics.append(Value::set_word(name), record);
    }
    // Children are recorded one level deeper; top-level nodes have level 0.
    collect_metrics(data_pointer, v, depth + 1, metrics);
  }
}

void collect_tilda(const Value& level, std::vector<std::string>& out) {
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i) {
    std::string key = key_name(pair_key(level, i));
    // Only the first ~ is removed, so "~id" gives "id". Scalar keys are collected as well as node
    // keys.
    if (std::size_t at = key.find('~'); at != std::string::npos) out.push_back(key.erase(at, 1));
    const Value& v = pair_value(level, i);
    if (is_node_value(v)) collect_tilda(v, out);
  }
}

}  // namespace

std::optional<std::vector<std::string>> find_path_to_node(const Value& level, std::string_view node_name,
                                                          bool parent) {
  std::vector<std::string> path;
  if (!find_path(level, node_name, path)) return std::nullopt;
  // Dropping the last name turns the path to the node into the path to its enclosing node.
  if (parent) path.pop_back();
  return path;
}

Value new_data_from_template(const Value& data_pointer) {
  Series pairs;
  for (std::size_t i = 0, n = pair_count(data_pointer); i < n; ++i) {
    const Value& v = pair_value(data_pointer, i);
    // Nodes are left out: the new level holds only the scalar pairs, deep copied and set not to
    // start a new line.
    if (is_node_value(v)) continue;
    pairs.push_back(MapData::normalize_key(pair_key(data_pointer, i)));
    pairs.push_back(deep_copy(v).with_new_line(false));
  }
  return Value::block(std::move(pairs));
}

Value* follow_node_names(const Value& level, const std::vector<std::string>& names) {
  const Value* at = &level;
  Value* found = nullptr;
  for (const std::string& name : names) {
    found = find_node_in_level(*at, name);
    // A name not found at its level ends the walk with null.
    if (!found) return nullptr;
    at = found;
  }
  // An empty list designates the level itself.
  return found ? found : const_cast<Value*>(&level);
}

Value get_nesting_levels_as_map_list(const DocumentState& doc) {
  Value metrics = Value::map();
  // The template is both the root searched for parent paths and the level walked.
  collect_metrics(doc.data_pointer, doc.data_pointer, 0, metrics.map_data());
  return metrics;
}

std::int32_t metric_field(const Value& record, std::string_view field) {
  if (!record.is_map()) return 0;
  const Value* v = record.map_data().find(field);
  // A missing field, a non-integer field and a non-map record all read as 0.
  return v && v->is_integer() ? v->as_integer() : 0;
}

void set_metric_field(Value& record, std::string_view field, std::int32_t n) {
  if (record.is_map()) record.map_data().put(field, Value::integer(n));
}

Value sub_section_template(const Value& templates, const Context& ctx) {
  // If either name is unset, the result is none.
  if (!ctx.doc.section_name || !ctx.doc.sub_section_name || !templates.is_map()) return Value::none();
  const Value* section = templates.map_data().find(*ctx.doc.section_name);
  if (!section || !section->is_map()) return Value::none();
  const Value* sub_section = section->map_data().find(*ctx.doc.sub_section_name);
  return sub_section ? *sub_section : Value::none();
}

Value chosen_data_template(Context& ctx) { return sub_section_template(ctx.project.data_templates, ctx); }

std::vector<std::string> collect_all_tilda_marked_keys_from_data(Context& ctx) {
  std::vector<std::string> words;
  collect_tilda(chosen_data_template(ctx), words);
  return words;
}

std::optional<std::string> misshapen_template_place(const Value& templates) {
  if (!templates.is_map()) return std::nullopt;
  for (const auto& [section, subs] : templates.map_data().entries()) {
    // The first misshapen place in map order is reported; a templates value that is not a map
    // reports nothing.
    if (!subs.is_map()) return "section " + key_name(section);
    // A template may be a map or a block of pairs; anything else is reported.
    for (const auto& [sub_section, data_template] : subs.map_data().entries())
      if (!data_template.is_map() && !data_template.is_block())
        return "section " + key_name(section) + " sub-section " + key_name(sub_section);
  }
  return std::nullopt;
}

namespace {

// The issue text is compared case-insensitively, so #GUID counts too.
bool is_guid_marker(const Value& v) { return v.is_issue() && equal_ci(v.text(), "guid"); }

// Whether a template level holds a GUID marker, at any depth; the names of
// its nodes that hold none go into `clean`, those that do into `marked`.
bool template_holds_marker(const Value& level, std::vector<std::string>& clean, std::vector<std::string>& marked) {
  bool holds = false;
  for (std::size_t i = 0, n = pair_count(level); i < n; ++i) {
    const Value& v = pair_value(level, i);
    if (!is_node_value(v)) {
      holds = holds || is_guid_marker(v);
      continue;
    }
    // The children are checked first: the node goes into marked when anything below it holds a
    // marker, and into clean otherwise.
    const bool inside = template_holds_marker(v, clean, marked);
    (inside ? marked : clean).push_back(key_name(pair_key(level, i)));
    holds = holds || inside;
  }
  return holds;
}

}  // namespace

void place_guid_in_standing_markers(Value& tree, const std::optional<std::string>& guid, const Value* data_template) {
  // The markers of a tree are those of the template its nodes were copied
  // from (read values are never markers): while every node stands where its
  // template node does, a node whose name no template node holding a marker
  // bears is passed over whole. A node the template does not know is looked
  // into.
  std::vector<std::string> clean, marked;
  if (data_template) template_holds_marker(*data_template, clean, marked);
  // A name found in both lists, from two nodes of that name, is dropped from clean, so such nodes
  // are looked into.
  std::erase_if(clean, [&](const std::string& name) {
    return std::any_of(marked.begin(), marked.end(), [&](const std::string& m) { return equal_ci(m, name); });
  });
  const auto passed_over = [&](const Value& key) {
    // Without a template clean is empty and no node is passed over; a key without text is never
    // passed over.
    if (clean.empty() || !key.has_text()) return false;
    const std::string name = key_name(key);
    return std::any_of(clean.begin(), clean.end(), [&](const std::string& c) { return equal_ci(c, name); });
  };
  const auto place = [&](Value& value) {
    if (!is_guid_marker(value)) return;
    const bool new_line = value.new_line();
    // The new-line mark is carried over; with no guid the marker becomes none.
    value = guid ? Value::string(*guid) : Value::none();
    value.set_new_line(new_line);
  };
  // Top-level scalars are replaced directly; each node not passed over has all its leaf values
  // checked.
  for (std::size_t i = 0, n = pair_count(tree); i < n; ++i) {
    Value& v = pair_value(tree, i);
    if (!is_node_value(v)) {
      place(v);
    } else if (!passed_over(pair_key(tree, i))) {
      for_each_leaf_value(v, place);
    }
  }
}

Value path_to_latest_block_in_data(Context& ctx, const PassState& pass) {
  // Followed by reference: only the block found is copied.
  const Value* block = &ctx.doc.data;
  // With no recorded path, the whole data is the latest block.
  if (!pass.latest_block_in_data) return *block;
  for (int position : *pass.latest_block_in_data) {
    // Positions count from 1. The first invalid position or non-block item stops the walk and
    // returns the deepest block reached, so [3, 2] takes item 3 of the data and then item 2 of
    // that.
    if (!block->is_block() || position < 1 || static_cast<std::size_t>(position) > block->items().size()) break;
    const Value& next = block->items()[static_cast<std::size_t>(position) - 1];
    if (!next.is_block()) break;
    block = &next;
  }
  return *block;
}

}  // namespace korvane
