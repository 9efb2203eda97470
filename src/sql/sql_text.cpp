#include "sql/sql_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "notation/notation.h"
#include "notation/pairs.h"

namespace korvane {

namespace {

std::string quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

}  // namespace

std::string block_to_quoted_round_brackets(const Series& items, QuoteStyle style, bool no_brackets) {
  std::string out = no_brackets ? "" : "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    const std::string text = key_name(items[i]);
    switch (style) {
      case QuoteStyle::Double: out += quoted(text, '"'); break;
      case QuoteStyle::Single: out += quoted(text, '\''); break;
      case QuoteStyle::Bare: out += text; break;
    }
  }
  if (!no_brackets) out += ")";
  return out;
}

std::string quoted_column(const Value& column) { return quoted(key_name(column), '"'); }

namespace {

// The keywords of SQLite and the reserved keywords of PostgreSQL (those
// that may also name a function or a type included), in capitals, sorted.
constexpr std::string_view kReservedWords[] = {
    "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY", "AS",
    "ASC", "ASYMMETRIC", "ATTACH", "AUTHORIZATION", "AUTOINCREMENT", "BEFORE", "BEGIN", "BETWEEN", "BINARY", "BOTH",
    "BY", "CASCADE", "CASE", "CAST", "CHECK", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONCURRENTLY", "CONFLICT",
    "CONSTRAINT", "CREATE", "CROSS", "CURRENT", "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_SCHEMA",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DATABASE", "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE",
    "DESC", "DETACH", "DISTINCT", "DO", "DROP", "EACH", "ELSE", "END", "ESCAPE", "EXCEPT", "EXCLUDE", "EXCLUSIVE",
    "EXISTS", "EXPLAIN", "FAIL", "FALSE", "FETCH", "FILTER", "FIRST", "FOLLOWING", "FOR", "FOREIGN", "FREEZE", "FROM",
    "FULL", "GENERATED", "GLOB", "GRANT", "GROUP", "GROUPS", "HAVING", "IF", "IGNORE", "ILIKE", "IMMEDIATE", "IN",
    "INDEX", "INDEXED", "INITIALLY", "INNER", "INSERT", "INSTEAD", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "KEY",
    "LAST", "LATERAL", "LEADING", "LEFT", "LIKE", "LIMIT", "LOCALTIME", "LOCALTIMESTAMP", "MATCH", "MATERIALIZED",
    "NATURAL", "NO", "NOT", "NOTHING", "NOTNULL", "NULL", "NULLS", "OF", "OFFSET", "ON", "ONLY", "OR", "ORDER",
    "OTHERS", "OUTER", "OVER", "OVERLAPS", "PARTITION", "PLACING", "PLAN", "PRAGMA", "PRECEDING", "PRIMARY", "QUERY",
    "RAISE", "RANGE", "RECURSIVE", "REFERENCES", "REGEXP", "REINDEX", "RELEASE", "RENAME", "REPLACE", "RESTRICT",
    "RETURNING", "RIGHT", "ROLLBACK", "ROW", "ROWS", "SAVEPOINT", "SELECT", "SESSION_USER", "SET", "SIMILAR", "SOME",
    "SYMMETRIC", "SYSTEM_USER", "TABLE", "TABLESAMPLE", "TEMP", "TEMPORARY", "THEN", "TIES", "TO", "TRAILING",
    "TRANSACTION", "TRIGGER", "TRUE", "UNBOUNDED", "UNION", "UNIQUE", "UPDATE", "USER", "USING", "VACUUM", "VALUES",
    "VARIADIC", "VERBOSE", "VIEW", "VIRTUAL", "WHEN", "WHERE", "WINDOW", "WITH", "WITHOUT",
};

bool is_plain_identifier(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (name.empty() || !letter(name.front())) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return !std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), std::string_view(upper));
}

}  // namespace

std::string sql_table_name(std::string_view name) {
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t dot = name.find('.', from);
    const std::string_view part = name.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    out += is_plain_identifier(part) ? std::string(part) : quoted(std::string(part), '"');
    if (dot == std::string_view::npos) return out;
    out += '.';
    from = dot + 1;
  }
}

std::string generate_values_placeholder(std::size_t count) {
  std::string out = "(";
  for (std::size_t i = 0; i < count; ++i) out += i ? ",?" : "?";
  return out + ")";
}

std::string generate_do_update_part(const Series& columns) {
  if (columns.empty()) return "";
  std::string out = "\n DO UPDATE SET";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ",";
    const std::string column = quoted_column(columns[i]);
    out += " " + column + " = EXCLUDED." + column;
  }
  return out;
}

namespace {

// A float's written form, appended: most floats of documents have a few
// decimals, and are written here as their shortest form (the written form
// of any float) is, from the number of hundredths, say, that gives the very
// float back; the others as the written form makes them.
void append_float(std::string& out, double d) {
  // Below 1e9 a float's neighbours lie closer than a millionth: of the
  // numbers with up to six decimals, at most one gives it back, and none with
  // fewer digits when one with more does.
  constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  const double magnitude = std::fabs(d);
  if (magnitude >= 1e-6 && magnitude < 1e9) {
    for (int decimals = 0; decimals <= 6; ++decimals) {
      const double scaled = std::nearbyint(d * kPowers[decimals]);
      if (scaled / kPowers[decimals] != d) continue;
      const std::int64_t units = static_cast<std::int64_t>(std::fabs(scaled));
      const std::int64_t power = static_cast<std::int64_t>(kPowers[decimals]);
      char digits[40];
      char* end = digits;
      if (d < 0) *end++ = '-';
      end = std::to_chars(end, digits + sizeof digits, units / power).ptr;
      *end++ = '.';
      if (decimals == 0) {
        *end++ = '0';
      } else {
        std::int64_t fraction = units % power;
        for (int i = decimals - 1; i >= 0; --i) {
          end[i] = static_cast<char>('0' + fraction % 10);
          fraction /= 10;
        }
        end += decimals;
      }
      out.append(digits, end);
      return;
    }
  }
  append_mold(out, Value::floating(d));
}

}  // namespace

std::string sql_literal(const Value& v) {
  std::string out;
  append_sql_literal(out, v);
  return out;
}

void append_sql_text_literal(std::string& out, std::string_view text) {
  // A long text is given room at once, with some to spare for what follows
  // it in the statement, so that the statement is not moved (and held
  // twice) as it grows.
  constexpr std::size_t kLong = std::size_t(64) << 10;
  if (text.size() >= kLong)
    out.reserve(out.size() + text.size() + kLong + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\'')));
  // Copied run by run, each apostrophe doubled.
  out += '\'';
  for (std::size_t from = 0;;) {
    const std::size_t quote = text.find('\'', from);
    if (quote == std::string_view::npos) {
      out.append(text, from);
      break;
    }
    out.append(text, from, quote + 1 - from);
    out += '\'';
    from = quote + 1;
  }
  out += '\'';
}

void append_sql_literal(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::None: out += "NULL"; return;
    case Kind::String: append_sql_text_literal(out, v.text()); return;
    case Kind::Logic: out += v.as_logic() ? "true" : "false"; return;
    case Kind::Integer: {
      // As std::to_string writes it, without a text of its own.
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, v.as_integer());
      out.append(digits, written.ptr);
      return;
    }
    // Their plain form is their written form.
    case Kind::Float: append_float(out, v.as_float()); return;
    case Kind::Date:
      out += '\'';
      append_mold(out, v);
      out += '\'';
      return;
    default: out += form(v);
  }
}

std::string block_to_sql_values_with_round_brackets(const Series& row) {
  std::string out;
  append_sql_values_with_round_brackets(out, row);
  return out;
}

void append_sql_values_with_round_brackets(std::string& out, const Series& row) {
  out += '(';
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out += ", ";
    append_sql_literal(out, row[i]);
  }
  out += ')';
}

std::pair<std::size_t, std::size_t> placeholder_group(const std::string& insert_part) {
  static const std::string kValues = "\n VALUES ";
  const std::size_t at = insert_part.find(kValues);
  if (at == std::string::npos) return {insert_part.size(), insert_part.size()};
  const std::size_t group = at + kValues.size();
  std::size_t end = insert_part.find("\n ON CONFLICT", group);
  if (end == std::string::npos) end = insert_part.size();
  return {group, end};
}

std::string generate_sql_insert_statement_from_prepared_statement(const std::string& insert_part, const Series& rows) {
  const auto [group, end] = placeholder_group(insert_part);
  if (group == insert_part.size()) return insert_part;

  // Written in place: the text of a large table is made once.
  std::string text = insert_part.substr(0, group);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) text += ",";
    text += block_to_sql_values_with_round_brackets(rows[i].items());
  }
  text.append(insert_part, end);
  return text;
}

}  // namespace korvane
