#include "sql/flatten.h"

#include <utility>

#include "base/text.h"
#include "notation/notation.h"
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
    std::string name = column_name(key);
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

bool has_scalar(const Value& level) {
  bool found = false;
  for_each_pair(level, [&](const Value&, const Value& value) { found = found || !value.is_block(); });
  return found;
}

// Calls `use` with the table name and the level of every row of `tree`, in
// order, until it returns false. Table names are looked up once per node name.
class RowWalk {
 public:
  RowWalk(const Context& ctx, const std::function<bool(const std::string&, const Value&)>& use)
      : ctx_(ctx), use_(use) {}
  void run(const Value& tree) {
    if (has_scalar(tree) && !use_(get_parent_table_name(ctx_, std::nullopt), tree)) return;
    level(tree);
  }

 private:
  bool level(const Value& at) {
    bool go_on = true;
    for_each_pair(at, [&](const Value& key, const Value& value) {
      if (!go_on || !value.is_block()) return;
      if (has_scalar(value)) go_on = use_(table_of(key_name(key)), value);
      if (go_on) go_on = level(value);
    });
    return go_on;
  }
  const std::string& table_of(const std::string& node) {
    for (const auto& [name, table] : tables_)
      if (name == node) return table;
    return tables_.emplace_back(node, get_parent_table_name(ctx_, node)).second;
  }

  const Context& ctx_;
  const std::function<bool(const std::string&, const Value&)>& use_;
  std::vector<std::pair<std::string, std::string>> tables_;  // node name -> table
};

}  // namespace

Value resolve_row_value(const Value& v) {
  switch (v.kind()) {
    case Kind::Word:
      if (equal_ci(v.text(), "none")) return Value::none();
      if (equal_ci(v.text(), "true")) return Value::logic(true);
      if (equal_ci(v.text(), "false")) return Value::logic(false);
      return Value::string(v.text());
    case Kind::None:
    case Kind::Logic:
    case Kind::Integer:
    case Kind::Float:
    case Kind::Date:
    case Kind::String: return v.with_new_line(false);
    // Other words, issues, parens, paths and maps: a text of their written
    // form, as JSON gives them too.
    default: return Value::string(mold(v));
  }
}

std::string get_parent_table_name(const Context& ctx, const std::optional<std::string>& node_name) {
  const std::string sub_section = ctx.parser.sub_section_name.value_or("none");
  if (!node_name) return sub_section;
  std::vector<std::string> path;
  if (!find_enclosing_nodes(ctx.data_pointer, *node_name, path) || path.empty()) return sub_section;
  return path.back();
}

std::vector<FlatTable> flat_tables(const Context& ctx, const Value& tree) {
  std::vector<FlatTable> tables;
  RowWalk(ctx, [&](const std::string& table_name, const Value& level) {
    FlatTable* table = nullptr;
    for (FlatTable& t : tables)
      if (equal_ci(t.name, table_name)) table = &t;
    if (!table) table = &tables.emplace_back(FlatTable{table_name, {}});
    table->levels.push_back(&level);
    // The columns a row brings that are new to the table go last.
    for (const auto& [name, value] : scalar_pairs(level)) {
      bool known = false;
      for (const Value& k : table->keys) known = known || equal_ci(k.text(), name);
      if (!known) table->keys.push_back(Value::word(name));
    }
    return true;
  }).run(tree);
  return tables;
}

void for_each_row_level(const FlatTable& table, const std::function<bool(const Value&)>& use) {
  for (const Value* level : table.levels)
    if (!use(*level)) return;
}

Series flat_row(const FlatTable& table, const Value& level) {
  const RowPairs row = scalar_pairs(level);
  Series values;
  values.reserve(table.keys.size());
  for (const Value& k : table.keys) {
    Value cell;
    for (const auto& [name, value] : row) {
      if (equal_ci(k.text(), name)) {
        cell = resolve_row_value(value);
        break;
      }
    }
    values.push_back(std::move(cell));
  }
  return values;
}

void make_data_flat(Context& ctx, const Value& tree) {
  ctx.flat_data = Value::map();
  for (const FlatTable& table : flat_tables(ctx, tree)) {
    Series rows;
    for_each_row_level(table, [&](const Value& level) {
      rows.push_back(Value::block(flat_row(table, level)));
      return true;
    });
    Value record = Value::map();
    record.map_data().put("keys", Value::block(table.keys));
    record.map_data().put("values", Value::block(std::move(rows)));
    ctx.flat_data.map_data().put(Value::word(table.name), std::move(record));
  }
}

const Series& flat_table_keys(const Value& table) { return table.map_data().find("keys")->items(); }
const Series& flat_table_rows(const Value& table) { return table.map_data().find("values")->items(); }

}  // namespace korvane
