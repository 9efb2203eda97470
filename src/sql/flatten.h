// Flattening the data tree into tables and rows.
//
// `flat_data` is a map from table name to a record of two fields: `keys`, a
// block of column names (words), and `values`, a block of rows, each a block
// of values lined up with `keys`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"

namespace korvane {

// Builds `ctx.flat_data` from `tree`: the root's scalar pairs give one row of
// the sub-section table, then every nested block with at least one scalar
// pair gives one row, depth-first, for the table named after the node that
// encloses it in the chosen template.
//
// Rows of one table are lined up by column name: a column that a later row
// brings is added to the table's `keys`, and a row that lacks a column holds
// none there.
void make_data_flat(Context& ctx, const Value& tree);

// The table for rows of the node of that name: the node that directly
// encloses its first occurrence in `ctx.data_pointer`, as spelled there; the
// sub-section name for a top-level node, an unknown name or no name.
std::string get_parent_table_name(const Context& ctx, const std::optional<std::string>& node_name);

// A value of the data tree as it goes into a row: the words none, true and
// false become none and the logic values; anything else stays as it is.
Value resolve_row_value(const Value& v);

// Field access on a `flat_data` table record.
const Series& flat_table_keys(const Value& table);
const Series& flat_table_rows(const Value& table);

}  // namespace korvane
