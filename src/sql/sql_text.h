// SQL text pieces: literals, quoted lists, placeholder groups, the upsert
// tail and the rendering of a prepared INSERT with its rows as plain text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notation/value.h"

namespace korvane {

enum class QuoteStyle {
  Double,  // column names: "name", inner double quotes doubled
  Single,  // text literals: 'text', inner single quotes doubled
  Bare,
};

// The elements' plain forms in the given style, separated by ", ", between
// round brackets unless `no_brackets`.
std::string block_to_quoted_round_brackets(const Series& items, QuoteStyle style, bool no_brackets = false);

// A column name between double quotes, inner double quotes doubled.
std::string quoted_column(const Value& column);

// A table name as every statement writes it: each part of a name qualified
// with dots ("schema.table") bare when it is a plain identifier (an ASCII
// letter or "_", then letters, digits and "_") and no reserved word of SQLite
// or PostgreSQL, otherwise between double quotes, inner double quotes doubled.
std::string sql_table_name(std::string_view name);

// "(?,?,?)" for three.
std::string generate_values_placeholder(std::size_t count);

// LF, " DO UPDATE SET" and ` "c" = EXCLUDED."c"` for every column, joined by
// ","; the empty text for no column.
std::string generate_do_update_part(const Series& columns);

// A value written into SQL text: a string between single quotes with inner
// single quotes doubled, none as NULL, a date as a quoted year-month-day
// text, numbers and logic values bare, anything else in its plain form.
std::string sql_literal(const Value& v);
// The same, appended to `out`.
void append_sql_literal(std::string& out, const Value& v);
// A text between single quotes, inner single quotes doubled, appended.
void append_sql_text_literal(std::string& out, std::string_view text);

// "(" the row's literals separated by ", " ")".
std::string block_to_sql_values_with_round_brackets(const Series& row);
// The same, appended to `out`: a long text goes straight into the statement.
void append_sql_values_with_round_brackets(std::string& out, const Series& row);

// The INSERT with the rows' literal groups, separated by ",", in place of the
// placeholder group after " VALUES "; each row is a block of values.
std::string generate_sql_insert_statement_from_prepared_statement(const std::string& insert_part, const Series& rows);

// Where the placeholder group of an INSERT begins and ends (both at the
// text's end when it has none).
std::pair<std::size_t, std::size_t> placeholder_group(const std::string& insert_part);

}  // namespace korvane
