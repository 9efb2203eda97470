#include "sql/flatten.h"

#include <deque>
#include <utility>

#include "base/text.h"
#include "notation/notation.h"
#include "notation/pairs.h"
#include "sql/sql_text.h"
#include "xml/data_tree.h"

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

// The scalar pairs of one level by column name: the index of the pair
// whose value the column takes (a later key replacing the value of an
// earlier one of the same name in its place). `owned` keeps the names of
// keys that hold no text.
struct ColumnPair {
  std::string_view name;
  std::size_t pair;
};
using RowPairs = std::vector<ColumnPair>;

void scalar_pairs(const Value& level, RowPairs& row, std::deque<std::string>& owned) {
  row.clear();
  std::size_t index = 0;
  for_each_pair(level, [&](const Value& key, const Value& value) {
    const std::size_t at = index++;
    if (value.is_block()) return;
    std::string_view name;
    if (key.has_text()) {
      name = without_key_marks(key.text());
    } else {
      owned.push_back(column_name(key));
      name = owned.back();
    }
    for (ColumnPair& have : row) {
      if (equal_ci(have.name, name)) {
        have.pair = at;
        return;
      }
    }
    row.push_back({name, at});
  });
}

bool has_scalar(const Value& level) {
  if (level.is_map()) {
    for (const auto& entry : level.map_data().entries())
      if (!entry.second.is_block()) return true;
  } else if (level.is_block()) {
    const Series& items = level.items();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      if (!items[i + 1].is_block()) return true;
  }
  return false;
}

// Calls `use` with the table name and the level of every row of `tree`, in
// order, until it returns false. Table names are looked up once per node name.
template <class Use>
class RowWalk {
 public:
  RowWalk(const Context& ctx, Use& use) : ctx_(ctx), use_(use) {}
  void run(const Value& tree) {
    root_table_ = get_parent_table_name(ctx_.doc, std::nullopt);
    if (has_scalar(tree) && !use_(root_table_, tree)) return;
    level(tree);
  }

 private:
  bool level(const Value& at) {
    bool go_on = true;
    for_each_pair(at, [&](const Value& key, const Value& value) {
      if (!go_on || !value.is_block()) return;
      if (has_scalar(value)) go_on = use_(table_of(key), value);
      if (go_on) go_on = level(value);
    });
    return go_on;
  }
  const std::string& table_of(const Value& key) {
    // The rows of one node share the text of its name.
    if (key.has_text() && &key.text() == last_name_) return *last_table_;
    const std::string& table = find_table(key);
    last_name_ = key.has_text() ? &key.text() : nullptr;
    last_table_ = &table;
    return table;
  }
  const std::string& find_table(const Value& key) {
    const std::string node = key.has_text() ? std::string() : key_name(key);
    const std::string_view name = key.has_text() ? std::string_view(key.text()) : std::string_view(node);
    for (const auto& [have, table] : tables_)
      if (have == name) return table;
    return tables_.emplace_back(std::string(name), get_parent_table_name(ctx_.doc, std::string(name))).second;
  }

  const Context& ctx_;
  Use& use_;
  const std::string* last_name_ = nullptr;
  const std::string* last_table_ = nullptr;
  // Node name -> table; an entry stays where it is, so that the walk's
  // callers may tell its tables apart by their address.
  std::deque<std::pair<std::string, std::string>> tables_;
  std::string root_table_;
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

void append_row_value_literal(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Word:
      if (equal_ci(v.text(), "none")) {
        out += "NULL";
      } else if (equal_ci(v.text(), "true")) {
        out += "true";
      } else if (equal_ci(v.text(), "false")) {
        out += "false";
      } else {
        append_sql_text_literal(out, v.text());
      }
      return;
    case Kind::None:
    case Kind::Logic:
    case Kind::Integer:
    case Kind::Float:
    case Kind::Date:
    case Kind::String: append_sql_literal(out, v); return;
    default: append_sql_text_literal(out, mold(v));
  }
}

std::string get_parent_table_name(const DocumentState& doc, const std::optional<std::string>& node_name) {
  const std::string sub_section = doc.sub_section_name.value_or("none");
  if (!node_name) return sub_section;
  std::vector<std::string> path;
  if (!find_enclosing_nodes(doc.data_pointer, *node_name, path) || path.empty()) return sub_section;
  return path.back();
}

RowMaker::Cells RowMaker::cells_of(const Value& level) const {
  RowPairs pairs;
  std::deque<std::string> owned;
  scalar_pairs(level, pairs, owned);
  Cells cells(table_.keys.size(), -1);
  for (std::size_t k = 0; k < table_.keys.size(); ++k) {
    for (const ColumnPair& pair : pairs) {
      if (equal_ci(table_.keys[k].text(), pair.name)) {
        cells[k] = static_cast<int>(pair.pair);
        break;
      }
    }
  }
  return cells;
}

const RowMaker::Cells& RowMaker::layout_cells(const Value& level) {
  if (const Cells* cells = layouts_.find(level)) return *cells;
  return layouts_.remember(level, cells_of(level));
}

void RowMaker::make(const Value& level, Series& row) {
  const Cells& cells = layout_cells(level);
  row.clear();
  row.reserve(cells.size());
  for (const int cell : cells)
    row.push_back(cell < 0 ? Value() : resolve_row_value(pair_value(level, static_cast<std::size_t>(cell))));
}

std::vector<FlatTable> flat_tables(const Context& ctx, const Value& tree) {
  std::vector<FlatTable> tables;
  // By the walk's table name (its address): the table's index and the
  // layouts of its rows met last.
  struct Known {
    const std::string* walk_name;
    std::size_t table;
    RecentLayouts<bool> layouts;
  };
  std::deque<Known> known;
  Known* last = nullptr;
  RowPairs pairs;
  std::deque<std::string> owned;
  auto add_row = [&](const std::string& table_name, const Value& level) {
    Known* entry = last && last->walk_name == &table_name ? last : nullptr;
    for (std::size_t i = 0; !entry && i < known.size(); ++i)
      if (known[i].walk_name == &table_name) entry = &known[i];
    if (!entry) {
      std::size_t index = 0;
      while (index < tables.size() && !equal_ci(tables[index].name, table_name)) ++index;
      if (index == tables.size()) tables.push_back(FlatTable{table_name, {}});
      entry = &known.emplace_back(Known{&table_name, index, {}});
    }
    last = entry;
    FlatTable& table = tables[entry->table];
    table.levels.push_back(&level);
    // A row with the keys of a row met just before brings no new column.
    if (entry->layouts.find(level)) return true;
    entry->layouts.remember(level, true);
    // The columns a row brings that are new to the table go last.
    owned.clear();
    scalar_pairs(level, pairs, owned);
    for (const ColumnPair& pair : pairs) {
      bool known_column = false;
      for (const Value& k : table.keys) known_column = known_column || equal_ci(k.text(), pair.name);
      if (!known_column) table.keys.push_back(Value::word(std::string(pair.name)));
    }
    return true;
  };
  RowWalk(ctx, add_row).run(tree);
  return tables;
}

void for_each_row_level(const FlatTable& table, const std::function<bool(const Value&)>& use) {
  for (const Value* level : table.levels)
    if (!use(*level)) return;
}

Series flat_row(const FlatTable& table, const Value& level) {
  Series values;
  RowMaker(table).make(level, values);
  return values;
}

}  // namespace korvane
