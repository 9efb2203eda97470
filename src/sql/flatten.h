// Flattening the data tree into tables and rows.
//
// The root's scalar pairs give one row of the sub-section table, then every
// nested block with at least one scalar pair gives one row, depth-first, for
// the table named after the node that encloses it in the chosen template.
// Rows of one table are lined up by column name: a column that a later row
// brings is added to the table's keys, and a row that lacks a column holds
// none there.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "notation/pairs.h"

namespace korvane {

// One table of the flattened document: its name (as first spelled), its
// keys, the column names (words), and the levels (the
// root, or Row nodes of the tree) that give its rows, in order. Its rows are
// not kept: the SQL output makes each one from its level when it uses it, so
// that a large document is not held twice.
struct FlatTable {
  std::string name;
  Series keys;
  std::deque<const Value*> levels = {};  // no doubling when it grows
};
// The tables of `tree`, in the order their first rows come, from one walk of
// the tree. Their levels point into `tree`, which must outlive
// them unchanged.
std::vector<FlatTable> flat_tables(const Context& ctx, const Value& tree);
// Calls `use` with the level of every row of `table`, in order, until it
// returns false.
void for_each_row_level(const FlatTable& table, const std::function<bool(const Value&)>& use);
// The row of one level: its scalar values, resolved, lined up with the
// table's keys (none where the level has no such key).
Series flat_row(const FlatTable& table, const Value& level);

// Makes the rows of one table, as `flat_row` does, finding the columns of
// each layout of its levels once. It makes no copy of any value of the tree
// (it holds pointers into it, which must outlive it unchanged), so that
// makers of their own may read one tree on several threads.
class RowMaker {
 public:
  explicit RowMaker(const FlatTable& table) : table_(table) {}
  // The row of `level` into `row` (what it held is replaced).
  void make(const Value& level, Series& row);
  // Calls `use` with the value of the tree that gives each cell of the row
  // of `level`, unresolved, in the order of the table's keys (nullptr where
  // the level has no such key): the row without making it.
  template <class Use>
  void for_each_cell(const Value& level, Use&& use) {
    for (const int cell : layout_cells(level))
      use(cell < 0 ? nullptr : &cell_value(level, static_cast<std::size_t>(cell)));
  }

 private:
  // By table key: the index of the level's pair that gives its cell, or -1.
  using Cells = std::vector<int>;
  static const Value& cell_value(const Value& level, std::size_t pair) {
    return level.is_map() ? level.map_data().entries()[pair].second : level.items()[2 * pair + 1];
  }
  Cells cells_of(const Value& level) const;
  const Cells& layout_cells(const Value& level);
  const FlatTable& table_;
  RecentLayouts<Cells> layouts_;
};

// The table for rows of the node of that name: the node that directly
// encloses its first occurrence in `doc.data_pointer`, as spelled there; the
// sub-section name for a top-level node, an unknown name or no name.
std::string get_parent_table_name(const DocumentState& doc, const std::optional<std::string>& node_name);

// A value of the data tree as it goes into a row: the words none, true and
// false become none and the logic values; other words become their text,
// and issues, parens, paths and maps the text of their written form;
// numbers, dates, logic values and texts stay as they are.
Value resolve_row_value(const Value& v);
// The SQL literal of `resolve_row_value(v)` appended to `out`, without
// making that value.
void append_row_value_literal(std::string& out, const Value& v);

}  // namespace korvane
