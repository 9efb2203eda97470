/*
 * Composes SQL that selects rows of a job's table whose parsing_status is null, plus a count of
 * those rows, from the loaded job's fields. compose_job_query gathers the pieces in a fixed order:
 * select part, the where-condition entry chosen by job-number, order_by, then limit. The first
 * missing or ill-typed field ends it with a QueryNotComposed error. logged_job_query joins the
 * pieces and writes the query to select-job-query.txt, and the count query reuses the same
 * conditions in a file of its own.
 */
#include "sql/job_query.h"

#include <sstream>
#include <vector>

#include "base/text.h"
#include "notation/notation.h"
#include "notation/pairs.h"
#include "sql/sql_output.h"
#include "sql/sql_text.h"

namespace korvane {

namespace {

constexpr std::string_view kSelectJobQuery = "select-job-query.txt";
constexpr std::string_view kCountSelectJobQuery = "count-select-job-query.txt";
// Each condition term follows this head with a leading " AND ".
constexpr std::string_view kWhereHead = " WHERE parsing_status IS NULL ";

// The pieces of the job query: the select part, the conditions (every term
// with its leading " AND ") and the tail from " ORDER BY " to the ";".
struct JobQuery {
  std::string table;
  std::string select_part;
  std::string terms;
  std::string tail;
};

ErrorValue job_error(const std::string& what) { return ErrorValue{ErrorKind::QueryNotComposed, "Job-Query-Error. " + what}; }

// A text field of the job: a string, or a word written without quotes.
Result<std::string> text_field(const Value& job, std::string_view key) {
  const Value* v = job_field(job, key);
  // A missing field and one of another kind give the same error, naming the key.
  if (!v || !(v->is_string() || v->is(Kind::Word))) return job_error(std::string(key) + " should be a text");
  return v->text();
}

Result<int> integer_field(const Value& job, std::string_view key) {
  const Value* v = job_field(job, key);
  if (!v || !v->is_integer()) return job_error(std::string(key) + " should be an integer");
  return static_cast<int>(v->as_integer());
}

// The value as a text literal: a string's text, anything else its plain form.
std::string text_literal(const Value& v) { return sql_literal(Value::string(v.is_string() ? v.text() : form(v))); }

// What a text reads as in the value notation: its one value, or none when
// it reads as several values or not at all.
Kind reads_as(const std::string& text) {
  try {
    const Value v = load(text);
    // A block result and a failed load both count as None, which makes condition_term drop the
    // term.
    return v.is_block() ? Kind::None : v.kind();
  } catch (const Failure&) {
    return Kind::None;
  }
}

// Wraps the items, each passed through `literal` and separated by ", ", in parentheses; an empty
// list gives "()".
std::string joined_literals(const Series& items, std::string (*literal)(const Value&)) {
  std::string out = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += literal(items[i]);
  }
  return out + ")";
}

std::string value_literal(const Value& v) { return sql_literal(v); }

// The term of one column/value pair of a where-condition entry (empty when
// the value gives none).
std::string condition_term(Context& ctx, const Value& key, const Value& value) {
  // A block's kind is judged by its first item alone. Integers give an IN list of literals, and a
  // text that reads as a word gives an IN list of text literals. A text that reads as a date gives
  // an equality for one item or an inclusive range for two. Any other shape, count or kind gives
  // an empty term, so the condition is left out of the query.
  const std::string column = quoted_column(key);
  if (value.is_block()) {
    const Series& items = value.items();
    if (items.empty()) return "";
    const Value& first = items.front();
    if (first.is_integer()) return " AND " + column + " IN " + joined_literals(items, value_literal);
    if (!first.is_string()) return "";
    switch (reads_as(first.text())) {
      case Kind::Word: return " AND " + column + " IN " + joined_literals(items, text_literal);
      case Kind::Date:
        if (items.size() == 1) return " AND " + column + " = DATE(" + text_literal(items[0]) + ")";
        if (items.size() == 2)
          return " AND " + column + " >= DATE(" + text_literal(items[0]) + ")" + " AND " + column + " <= DATE(" +
                 text_literal(items[1]) + ")";
        return "";
      default: return "";
    }
  }
  if (value.is_string()) {
    // The texts NULL and NOT NULL, in any case, become IS tests instead of comparisons.
    if (equal_ci(value.text(), "NULL")) return " AND " + column + " IS NULL";
    if (equal_ci(value.text(), "NOT NULL")) return " AND " + column + " IS NOT NULL";
    return " AND " + column + " = " + text_literal(value);
  }
  if (value.is_logic()) return " AND " + column + " IS " + (value.as_logic() ? "true" : "false");
  // The words true and false act like logic values.
  if (value.is(Kind::Word) && (equal_ci(value.text(), "true") || equal_ci(value.text(), "false")))
    return " AND " + column + " IS " + (equal_ci(value.text(), "true") ? "true" : "false");
  // Integers go in as digits, not through sql_literal.
  if (value.is_integer()) return " AND " + column + " = " + std::to_string(value.as_integer());
  // Other kinds print an error, but the query is still composed without the term.
  ctx.out << "[ERROR] Unkown type during job SQL generation\n";
  return "";
}

// The ORDER BY clause: as written when it holds a double quote; otherwise
// the column in double quotes and the mode after it.
std::string order_clause(const std::string& order_by) {
  // A clause holding a double quote passes through unchanged. Otherwise the first blank-separated
  // word is quoted and the second appended; further words are dropped, so "created_at desc" gives
  // quoted created_at then " desc". A blank clause is quoted whole.
  if (order_by.find('"') != std::string::npos) return order_by;
  std::vector<std::string> parts;
  std::istringstream in(order_by);
  for (std::string part; in >> part;) parts.push_back(part);
  if (parts.empty()) return quoted_column(Value::string(order_by));
  std::string out = quoted_column(Value::string(parts[0]));
  if (parts.size() > 1) out += " " + parts[1];
  return out;
}

Result<JobQuery> compose_job_query(Context& ctx) {
  const Value& job = ctx.project.job_content;
  if (!job.is_block() && !job.is_map()) return job_error("no job is loaded");

  JobQuery q;
  Result<std::string> select = generate_select_part(ctx);
  if (!select) return select.error();
  q.select_part = select.value();

  Result<Value> entry = active_where_condition_entry(ctx);
  if (!entry) return entry.error();
  for_each_pair(entry.value(), [&](const Value& key, const Value& value) {
    q.terms += condition_term(ctx, key, value);
  });

  Result<std::string> order_by = text_field(job, "order_by");
  if (!order_by) return order_by.error();
  Result<int> limit = integer_field(job, "limit");
  if (!limit) return limit.error();
  q.tail = " ORDER BY " + order_clause(order_by.value()) + " LIMIT " + std::to_string(limit.value()) + ";";
  // generate_select_part already required xml-table-name to be a text, so this value is present.
  q.table = text_field(job, "xml-table-name").value();
  return q;
}

Result<std::string> logged_job_query(Context& ctx, const JobQuery& q) {
  // The query is written to the log before it is returned; a failed write returns its error
  // instead.
  const std::string query = q.select_part + std::string(kWhereHead) + q.terms + q.tail;
  if (Status logged = write_query_log(ctx, kSelectJobQuery, query); !logged) return logged.error();
  return query;
}

}  // namespace

Result<Value> active_where_condition_entry(const Context& ctx) {
  const Value& job = ctx.project.job_content;
  Result<int> number = integer_field(job, "job-number");
  if (!number) return number.error();
  const Series* list = job_entries(job);
  if (!list) return job_error("where-condition should be a list of entries");
  const Series& entries = *list;
  const int n = number.value();
  // job-number counts from 1; 0, negatives and numbers past the list are errors.
  if (n < 1 || static_cast<std::size_t>(n) > entries.size())
    return job_error("where-condition has no entry " + std::to_string(n));
  const Value& entry = entries[static_cast<std::size_t>(n - 1)];
  if (!entry.is_block() && !entry.is_map())
    return job_error("where-condition entry " + std::to_string(n) + " should be a list");
  return entry;
}

Result<std::string> generate_select_part(const Context& ctx) {
  const Value& job = ctx.project.job_content;
  const Value* fields = job_field(job, "select-fields");
  if (!fields || !fields->is_block()) return job_error("select-fields should be a list of column names");
  Result<std::string> table = text_field(job, "xml-table-name");
  if (!table) return table.error();
  return "SELECT " + block_to_quoted_round_brackets(fields->items(), QuoteStyle::Double, true) + " FROM " +
         sql_table_name(table.value());
}

Result<std::string> generate_full_select_query(Context& ctx) {
  Result<JobQuery> q = compose_job_query(ctx);
  if (!q) return q.error();
  return logged_job_query(ctx, q.value());
}

Result<std::string> count_of_unprocessed_files_sql_query(Context& ctx) {
  ctx.out << "count-of-unprocessed-files-sql-query\n";
  Result<JobQuery> q = compose_job_query(ctx);
  if (!q) return q.error();
  // The full job query is logged too, so both files are written on success.
  if (Result<std::string> job_query = logged_job_query(ctx, q.value()); !job_query) return job_query.error();
  // The count keeps the conditions but has no ORDER BY, no LIMIT and no ";".
  const std::string query = "SELECT COUNT(*) FROM " + sql_table_name(q.value().table) + std::string(kWhereHead) + q.value().terms + " ";
  if (Status logged = write_query_log(ctx, kCountSelectJobQuery, query); !logged) return logged.error();
  return query;
}

}  // namespace korvane
