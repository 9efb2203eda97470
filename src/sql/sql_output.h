// SQL output of the document parsed last: flattening, DELETE before insert,
// INSERT or upsert per table, or the UPDATE of one table.
//
// One composition serves both modes. The tables are those of the flattened
// document (sql/flatten.h), their rows made from the tree as they are used
// rather than held whole. Every INSERT is composed as a
// PreparedStatement (its text with a "?" for every value, and parameter rows,
// at most 1000 at a time) or as plain text with SQL literals. Plain-text mode
// only collects the plain texts into `full_plain_text_sql`; database mode
// hands the prepared statements to a StatementRunner, which the database
// layer supplies, and renders a table's plain text only when it failed.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "base/errors.h"

namespace korvane {

// A statement ready to run: a "?" for every value, and its parameter rows,
// each a block of values (sharing its storage with the row it came from).
struct PreparedStatement {
  std::string text;
  Series rows;
  // An INSERT's table and the key columns of its upsert (none: a plain
  // INSERT), for the report of its failure; empty for other statements.
  std::string table = {};
  std::optional<Series> key_list = {};
};

// Runs a statement on the target connection. A failure comes back as an
// error value whose message is the failure's detail.
using StatementRunner = std::function<Status(const PreparedStatement&)>;

// Runs a statement through `run`; no runner fails with "No-DB-Connection".
Status run_statement(const StatementRunner& run, const PreparedStatement& statement);

// The one entry of SQL output. Plain-text mode never runs a statement;
// database mode runs them through `run` (no runner counts as no target
// statement: every run fails with "No-DB-Connection"). A table whose
// statement the runner fails is reported and the other tables still go: the
// runner's caller knows of the failure from what its runner returned.
Status data_to_sql(Context& ctx, bool plain_text = true, const StatementRunner& run = {});

// How plain-text INSERTs share their work among threads: a table of at
// least `from_rows` rows has runs of `rows_per_piece` rows composed side by
// side (the text is the same); a smaller one is composed on the calling
// thread.
struct PlainTextThreads {
  std::size_t from_rows = 16384;
  std::size_t rows_per_piece = 2048;
};

// `data_to_sql` in plain-text mode, the INSERTs written to `out` (and to the
// query log) as they are composed rather than held in `full_plain_text_sql`,
// which then holds no more than an UPDATE: a large document's SQL is never
// whole in memory.
Status data_to_sql_streamed(Context& ctx, std::ostream& out, const PlainTextThreads& threads = {});

// DELETE before insert: one DELETE per table of the document, keyed by the
// table's key columns with the values of its first row.
Status generate_delete_query(Context& ctx, bool plain_text = true, const StatementRunner& run = {});

// UPDATE mode: the root's scalar pairs update the table that the chosen
// template's `tag` names after "update_", keyed by its key columns.
Status generate_update_query(Context& ctx, bool plain_text = true, const StatementRunner& run = {});

// Reports an INSERT that failed on the database as the SQL output reports a
// failed table (its rows written as literals, logged to the error log). The
// caller decides what the failure ends.
void report_failed_insert(Context& ctx, const PreparedStatement& statement, const std::string& detail);

// For every key of `b` that begins with "-": prints the key without it and
// removes that name from `a`.
void remove_from_map_keys_with_minuses_by_another_map(std::ostream& out, MapData& a, const MapData& b);

// The key columns listed for a table under the chosen section; nothing when
// the table is not listed there.
std::optional<Series> table_key_list(const Context& ctx, std::string_view table);

// `list_of_delete_queries` as text: every DELETE followed by LF.
std::string delete_queries_text(const DocumentState& doc);

// The folder of the query logs and the path of one of them.
std::string query_log_path(const Context& ctx, std::string_view file_name);

// Writes (or, with `append`, adds to) a query log, making the log folder and
// its `queries` folder first when they are missing.
Status write_query_log(const Context& ctx, std::string_view file_name, const std::string& text, bool append = false);

}  // namespace korvane
