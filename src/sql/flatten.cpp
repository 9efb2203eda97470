#include "sql/flatten.h"

#include <utility>

#include "base/text.h"
#include "notation/pairs.h"

namespace korvane {

namespace {

// The names of the nodes enclosing the first node called `name`, outermost
// first (empty for a node of `level` itself); nothing when no node matches.
bool find_enclosing_nodes(const Value& level, std::string_view name, std::vector<std::string>& path) {
  bool found = false;
  for_each_pair(level, [&](const Value& key, const Value& value) {
    if (found || !value.is_block()) return;
    const std::string node = key_name(key);
    if (equal_ci(node, name)) {
      found = true;
      return;
    }
    path.push_back(node);
    if (find_enclosing_nodes(value, name, path)) {
      found = true;
      return;
    }
    path.pop_back();
  });
  return found;
}

using RowPairs = std::vector<std::pair<std::string, Value>>;

// The scalar pairs of one level, a later key replacing the value of an
// earlier one of the same name in its place.
RowPairs scalar_pairs(const Value& level) {
  RowPairs row;
  for_each_pair(level, [&](const Value& key, const Value& value) {
    if (value.is_block()) return;
    std::string name = key_name(key);
    for (auto& [have, old] : row) {
      if (equal_ci(have, name)) {
        old = value;
        return;
      }
    }
    row.emplace_back(std::move(name), value);
  });
  return row;
}

Value new_table(const RowPairs& row) {
  Series keys;
  keys.reserve(row.size());
  for (const auto& [name, value] : row) keys.push_back(Value::word(name));
  Value table = Value::map();
  table.map_data().put("keys", Value::block(std::move(keys)));
  table.map_data().put("values", Value::block());
  return table;
}

bool same_columns(const Series& keys, const RowPairs& row) {
  if (keys.size() != row.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!equal_ci(keys[i].text(), row[i].first)) return false;
  return true;
}

void add_row(Value& flat, const std::string& table_name, const RowPairs& row) {
  Value* table = flat.map_data().find(table_name);
  if (!table) {
    flat.map_data().put(Value::word(table_name), new_table(row));
    table = flat.map_data().find(table_name);
  }
  Series& keys = table->map_data().find("keys")->items();
  Series& rows = table->map_data().find("values")->items();

  Series values;
  values.reserve(row.size());
  if (same_columns(keys, row)) {
    for (const auto& [name, value] : row) values.push_back(resolve_row_value(value));
  } else {
    // A column this row brings is new to the table: earlier rows lack it.
    for (const auto& [name, value] : row) {
      bool known = false;
      for (const Value& k : keys) known = known || equal_ci(k.text(), name);
      if (known) continue;
      keys.push_back(Value::word(name));
      for (Value& earlier : rows) earlier.items().push_back(Value::none());
    }
    for (const Value& k : keys) {
      Value cell;
      for (const auto& [name, value] : row) {
        if (equal_ci(k.text(), name)) {
          cell = resolve_row_value(value);
          break;
        }
      }
      values.push_back(cell);
    }
  }
  rows.push_back(Value::block(std::move(values)));
}

void flatten_level(const Context& ctx, Value& flat, const Value& level) {
  for_each_pair(level, [&](const Value& key, const Value& value) {
    if (!value.is_block()) return;
    RowPairs row = scalar_pairs(value);
    if (!row.empty()) add_row(flat, get_parent_table_name(ctx, key_name(key)), row);
    flatten_level(ctx, flat, value);
  });
}

}  // namespace

Value resolve_row_value(const Value& v) {
  if (v.is(Kind::Word)) {
    if (equal_ci(v.text(), "none")) return Value::none();
    if (equal_ci(v.text(), "true")) return Value::logic(true);
    if (equal_ci(v.text(), "false")) return Value::logic(false);
  }
  return v.with_new_line(false);
}

std::string get_parent_table_name(const Context& ctx, const std::optional<std::string>& node_name) {
  const std::string sub_section = ctx.parser.sub_section_name.value_or("none");
  if (!node_name) return sub_section;
  std::vector<std::string> path;
  if (!find_enclosing_nodes(ctx.data_pointer, *node_name, path) || path.empty()) return sub_section;
  return path.back();
}

void make_data_flat(Context& ctx, const Value& tree) {
  ctx.flat_data = Value::map();
  RowPairs root = scalar_pairs(tree);
  if (!root.empty()) add_row(ctx.flat_data, get_parent_table_name(ctx, std::nullopt), root);
  flatten_level(ctx, ctx.flat_data, tree);
}

const Series& flat_table_keys(const Value& table) { return table.map_data().find("keys")->items(); }
const Series& flat_table_rows(const Value& table) { return table.map_data().find("values")->items(); }

}  // namespace korvane
