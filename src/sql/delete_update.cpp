// DELETE before insert and UPDATE mode.
#include <string>
#include <vector>

#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"
#include "sql/flatten.h"
#include "notation/pairs.h"
#include "sql/sql_output.h"
#include "sql/sql_text.h"

namespace korvane {

namespace {

// Hint that delete_error appends to every DELETE error, after the first message and a period.
const std::string kErrorText2 = "Add constaraints to rules or set [delete-data-before-insert: false] in settings";

ErrorValue delete_error(const std::string& first) { return ErrorValue{ErrorKind::StatementNotComposed, first + ". " + kErrorText2}; }

// True only when the first pair of the data holds a block; data with no pairs gives false.
bool root_starts_with_node(const Value& data) {
  bool first = true, node = false;
  for_each_pair(data, [&](const Value&, const Value& value) {
    if (first) node = value.is_block();
    first = false;
  });
  return node;
}

// The scalar pairs of a level; keyed by column name (marks left out) unless
// the marks are what the caller reads.
MapData scalar_map(const Value& level, bool keep_marks = false) {
  MapData map;
  for_each_pair(level, [&](const Value& key, const Value& value) {
    // Block values are nested nodes, not columns, so they are skipped.
    if (!value.is_block()) map.put(keep_marks ? key : Value::word(column_name(key)), value);
  });
  return map;
}

}  // namespace

// For each flattened table, builds a DELETE whose WHERE holds the table's key columns with values
// from its first row. It records the text in list_of_delete_queries, prints it, and runs it as a
// prepared statement unless `plain_text`. The first failing check or statement ends the call, and
// tables already handled stay done. With no tables nothing is checked and success is returned.
Status generate_delete_query(Context& ctx, bool plain_text, const StatementRunner& run) {
  for (const FlatTable& table : flat_tables(ctx, ctx.doc.data)) {
    const std::string& table_name = table.name;
    // The test reads only the document root, so it gives the same answer for every table and stops
    // at the first.
    if (root_starts_with_node(ctx.doc.data))
      return delete_error(
          "[FATALITY ERROR] Can't generate DELETE query because no element in root of data. Generation DELETE for "
          "testing not supported");
    // None means the table has no rule at all, an empty list a rule with no columns; each stops
    // with its own message.
    const std::optional<Series> key_list = table_key_list(ctx, table_name);
    if (!key_list)
      return delete_error("[FATALITY ERROR] Can't generate DELETE query table: " + table_name +
                          " do not have setted db-uniq-keys-constraints-rules");
    if (key_list->empty())
      return delete_error("\n[FATALITY ERROR] Can't generate DELETE query table: " + table_name +
                          " have EMPTY db-uniq-keys-constraints-rules");

    const Series& keys = table.keys;
    Series rows;  // the first row is the one used
    // The callback returns false, so the walk stops after the first level and `rows` holds at most
    // one row.
    for_each_row_level(table, [&](const Value& level) {
      rows.push_back(Value::block(flat_row(table, level)));
      return false;
    });
    std::vector<std::string> terms, placeholders;
    Series values;
    // Key columns go in rule order, each matched case-insensitively to a table column; one the
    // table lacks, or whose first-row cell is none, adds no term. With rule keys [id code], table
    // keys [id name] and first row [5 "x"], only id gives a term: its quoted column = 5 in the
    // text, and = ? with 5 in the values.
    for (const Value& column : *key_list) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!equal_ci(keys[i].text(), key_name(column))) continue;
        if (!rows.empty() && i < rows.front().items().size() && !rows.front().items()[i].is_none_like()) {
          const Value& value = rows.front().items()[i];
          terms.push_back(quoted_column(column) + " = " + sql_literal(value));
          placeholders.push_back(quoted_column(column) + " = ?");
          values.push_back(value);
        }
        break;
      }
    }
    // The "1 = 1" text is still recorded and printed before the error below, so the refused
    // full-table DELETE shows in the list.
    const std::string where = terms.empty() ? "1 = 1" : join_with(terms, " AND ");
    const std::string text = "DELETE FROM " + sql_table_name(table_name) + " WHERE " + where + ";";
    ctx.doc.list_of_delete_queries.items().push_back(Value::string(text));
    ctx.out << text << "\n";
    if (terms.empty())
      return delete_error(
          "[FATALITY ERROR] Can't exceute DELETE query because no conditions was added and current request will "
          "DELETE full table: " +
          table_name);

    // Plain-text mode records and prints each DELETE but runs none.
    if (plain_text) continue;
    // Without a connection only this table is skipped; the loop goes on and the call can still end
    // in success.
    if (!ctx.connections.is_target_db_connected) {
      ctx.out << "[ERROR] Connection to DB not opened\n";
      continue;
    }
    // Placeholders and `values` were pushed together, so the i-th ? takes the i-th value; all
    // values go as one block.
    const PreparedStatement statement{"DELETE FROM " + sql_table_name(table_name) + " WHERE " + join_with(placeholders, " AND "),
                                      {Value::block(values)}};
    if (Status ran = run_statement(run, statement); !ran) {
      const std::string message = "Can't execute DELETE query:" + ran.error().message;
      ctx.out << message << "\n";
      // The runner's error kind is kept; only the message gets the prefix.
      return ErrorValue{ran.error().kind, message};
    }
  }
  return done();
}

// Each key of `b` whose name starts with "-" is printed without that sign. Its name, stripped of
// key marks, is then removed from `a`. Keys without the sign are ignored.
void remove_from_map_keys_with_minuses_by_another_map(std::ostream& out, MapData& a, const MapData& b) {
  for (const auto& [key, value] : b.entries()) {
    const std::string name = key_name(key);
    if (name.empty() || name.front() != '-') continue;
    out << name.substr(1) << "\n";
    a.remove(without_key_marks(name));
  }
}

namespace {

// Terms of an UPDATE's SET or WHERE: as written in the logged text, with
// placeholders, and the placeholders' values.
struct UpdateTerms {
  std::vector<std::string> texts, placeholders;
  Series values;
};

// The WHERE terms of the key columns that hold a value; every key column
// leaves the row.
void take_key_columns(MapData& row, const Series& key_list, UpdateTerms& where) {
  // Every rule column is removed from the row even when it holds none, so no key column ever
  // reaches the SET list.
  for (const Value& column : key_list) {
    const std::string name = key_name(column);
    if (const Value* found = row.find(name); found && !found->is_none_like()) {
      const Value value = resolve_row_value(*found);
      where.texts.push_back(quoted_column(column) + " =" + sql_literal(value));
      where.placeholders.push_back(quoted_column(column) + " =?");
      where.values.push_back(value);
    }
    row.remove(name);
  }
}

// The SET terms of the row's columns that hold a value.
void add_set_terms(const MapData& row, UpdateTerms& set) {
  for (const auto& [key, found] : row.entries()) {
    if (found.is_none_like()) continue;
    const Value value = resolve_row_value(found);
    std::string text;
    // The logged text quotes every value as a text, numbers included, and doubles each single
    // quote inside, so it's becomes 'it''s'. The prepared statement binds the resolved value
    // instead.
    for (char c : form(value)) {
      text += c;
      if (c == '\'') text += '\'';
    }
    set.texts.push_back(quoted_column(key) + " = '" + text + "'");
    set.placeholders.push_back(quoted_column(key) + " = ?");
    set.values.push_back(value);
  }
}

std::string update_text(const std::string& table, const std::vector<std::string>& set,
                        const std::vector<std::string>& where) {
  std::string sets;
  for (std::size_t i = 0; i < set.size(); ++i) sets += (i ? ", " : "") + set[i];
  // No ";" here: the caller adds it to the logged text, and the prepared text goes without it.
  return "UPDATE " + sql_table_name(table) + "\n  SET " + sets + "\n  WHERE " + join_with(where, " AND ");
}

}  // namespace

Status generate_update_query(Context& ctx, bool plain_text, const StatementRunner& run) {
  ctx.out << "Generation UPDATE query\n";
  // Only the root's scalar pairs form the row; keys marked with "-" in data_pointer are dropped
  // from it.
  MapData row = scalar_map(ctx.doc.data);
  remove_from_map_keys_with_minuses_by_another_map(ctx.out, row, scalar_map(ctx.doc.data_pointer, true));
  if (row.empty()) {
    ctx.out << "ERROR Generation UPDATE stetement. no data in root\n";
    return ErrorValue{ErrorKind::StatementNotComposed, "Error-Generation-Update-Statement. No-Data-In-Root"};
  }

  std::string tag;
  // The first pair keyed "tag" in any letter case supplies the tag; later ones are ignored.
  for_each_pair(ctx.doc.data_pointer, [&](const Value& key, const Value& value) {
    if (tag.empty() && equal_ci(key_name(key), "tag")) tag = key_name(value);
  });
  static constexpr std::string_view kMarker = "update_";
  // The table is the text after the first "update_", found case-insensitively, up to the next
  // "update_" or the end: "Update_Customers" gives "Customers", and "x_update_orders_update_v2"
  // gives "orders_".
  const std::size_t at = find_ci(tag, kMarker);
  if (at == std::string::npos) {
    ctx.out << "[ERROR] Tag should have format: update_tableName Example: update_customers\n";
    return ErrorValue{ErrorKind::StatementNotComposed, "Wrong-Tag-Format"};
  }
  const std::size_t start = at + kMarker.size();
  const std::size_t end = find_ci(tag, kMarker, start);
  const std::string table = tag.substr(start, end == std::string::npos ? std::string::npos : end - start);

  const std::optional<Series> key_list = table_key_list(ctx, table);
  if (!key_list || key_list->empty()) {
    // A missing rule prints both messages, an empty rule only the second.
    if (!key_list)
      ctx.out << "[ERROR] Can't generate UPDATE query no constraints db-uniq-keys-constraints-rules for table: "
              << table << "\n";
    ctx.out << "[ERROR] Can't generate UPDATE query EMPTY db-uniq-keys-constraints-rules for table: " << table
            << "\n";
    return ErrorValue{ErrorKind::StatementNotComposed, "No-DB-Uniq-Key-Constraints"};
  }

  UpdateTerms where;
  take_key_columns(row, *key_list, where);
  const std::vector<std::string>& where_terms = where.texts;
  if (where_terms.empty()) {
    ctx.out << "[ERROR] Can't generate UPDATE query: no key column has a value for table: " << table << "\n";
    return ErrorValue{ErrorKind::StatementNotComposed, "No-Valued-Key-Columns"};
  }

  UpdateTerms set;
  add_set_terms(row, set);
  const std::vector<std::string>& set_pairs = set.texts;
  // "SET" with nothing after it is no statement: nothing is written or run.
  if (set_pairs.empty()) {
    ctx.out << "[ERROR] Can't generate UPDATE query: no value to set for table: " << table << "\n";
    // This case reports success to the caller.
    return done();
  }
  // The full text is kept in the document and written to last-insert-query.txt; a failed write
  // ends the call before anything runs.
  ctx.doc.full_plain_text_sql = update_text(table, set_pairs, where_terms) + ";";
  if (Status logged = write_query_log(ctx, "last-insert-query.txt", ctx.doc.full_plain_text_sql); !logged)
    return logged;
  ctx.out << "[INFO] UPDATED query for table: " << table << " generated. See logs\n";

  if (plain_text) return done();
  if (!ctx.connections.is_target_db_connected) return ErrorValue{ErrorKind::NoConnection, "No-DB-Connection"};
  Series parameters = std::move(set.values);
  // SET values come first, then WHERE values, matching the order of the ? marks in update_text's
  // output.
  parameters.insert(parameters.end(), where.values.begin(), where.values.end());
  return run_statement(run, PreparedStatement{update_text(table, set.placeholders, where.placeholders),
                                              {Value::block(parameters)}});
}

}  // namespace korvane
