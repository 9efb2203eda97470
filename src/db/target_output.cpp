#include "db/target_output.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "db/dbconnect.h"
#include "sql/sql_text.h"

namespace korvane {

namespace {

constexpr const char* kSavepoint = "SAVEPOINT korvane_document";
constexpr const char* kRollBackToSavepoint = "ROLLBACK TO SAVEPOINT korvane_document";
constexpr const char* kReleaseSavepoint = "RELEASE SAVEPOINT korvane_document";

// Texts are prepared once each; a run that composes ever new texts (tables
// of many shapes) starts over rather than grow without bound.
constexpr std::size_t kMostStatements = 64;

// Rows per statement: the rows of a table go to the database as multi-row
// statements whose values are all bound parameters, a part at a time, so
// that the bound buffers stay small and the parameters of one statement stay
// under the databases' limits (PostgreSQL 65,535, SQLite 32,766). A few
// hundred parameters a statement is what PostgreSQL takes fastest: the time
// it takes to parse and plan a statement grows faster than its parameters (a
// transaction's 300 order lines, 1,500 parameters, took it about eight times
// as long in one statement as in six of 250). SQLite's driver compiles every
// statement it runs, at about the same cost a row however they are cut.
constexpr std::size_t kRowsPerExecution = 1000;
constexpr std::size_t kParametersPerExecution = 256;
constexpr std::size_t kValueBytesPerExecution = std::size_t(4) << 20;

// Bytes that a value, or a row's values, take when bound, roughly.
std::size_t bound_size(const Value& v) { return v.has_text() ? 2 * v.text().size() + 2 : 8; }
std::size_t bound_size(const Series& row) {
  std::size_t bytes = 0;
  for (const Value& v : row) bytes += bound_size(v);
  return bytes;
}

const Series& row_values(const Series& rows, std::size_t r) {
  if (!rows[r].is_block())  // refused as the driver layer refuses it
    throw ParameterError(ParameterError::Reason::NotABlock,
                         "Parameter row " + std::to_string(r + 1) + " must be a block, found: " +
                             kind_name(rows[r].kind()));
  return rows[r].items();
}

// Runs an INSERT's parameter rows as multi-row statements: its placeholder
// group repeated once per row, every value bound.
void execute_multi_row(Statement& statement, const PreparedStatement& prepared) {
  const auto [group, end] = placeholder_group(prepared.text);
  const std::string head = prepared.text.substr(0, group);
  const std::string placeholders = prepared.text.substr(group, end - group);
  const std::string tail = prepared.text.substr(end);
  const Series& rows = prepared.rows;
  const std::size_t width = std::max<std::size_t>(row_values(rows, 0).size(), 1);
  const std::size_t most_rows = std::clamp<std::size_t>(kParametersPerExecution / width, 1, kRowsPerExecution);
  std::size_t begin = 0;
  Series values;
  std::string text;
  while (begin < rows.size()) {
    values.clear();
    text = head;
    std::size_t bytes = 0;
    std::size_t end_row = begin;
    while (end_row < rows.size() && end_row - begin < most_rows && (end_row == begin || bytes < kValueBytesPerExecution)) {
      const Series& row = row_values(rows, end_row);
      if (row.size() != width && !(width == 1 && row.empty()))
        throw ParameterError(ParameterError::Reason::InvalidArgument,
                             "Invalid argument: parameter row " + std::to_string(end_row + 1) + " has " +
                                 std::to_string(row.size()) + " values, row 1 has " + std::to_string(width));
      bytes += bound_size(row);
      if (end_row > begin) text += ",";
      text += placeholders;
      values.insert(values.end(), row.begin(), row.end());
      ++end_row;
    }
    text += tail;
    statement.execute_direct(text, values);
    begin = end_row;
  }
}

// The columns' types of a table on PostgreSQL: its name, its category
// (pg_type.typcategory) and its type without modifiers, for every column.
constexpr const char* kColumnTypes =
    "SELECT a.attname, t.typcategory, format_type(a.atttypid, NULL) FROM pg_attribute a JOIN pg_type t ON t.oid = "
    "a.atttypid WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped";

// The column names of an INSERT's list `("a", "b")` written from `at` up to
// `end`; nothing when the text is not such a list.
std::optional<std::vector<std::string>> quoted_columns(const std::string& text, std::size_t at, std::size_t end) {
  std::vector<std::string> names;
  if (at >= end || text[at] != '(') return std::nullopt;
  ++at;
  for (;;) {
    if (at >= end || text[at] != '"') return std::nullopt;
    std::string name;
    for (++at;; ++at) {
      if (at >= end) return std::nullopt;
      if (text[at] != '"') {
        name += text[at];
      } else if (at + 1 < end && text[at + 1] == '"') {
        name += '"';
        ++at;
      } else {
        break;
      }
    }
    names.push_back(std::move(name));
    ++at;
    if (at < end && text[at] == ')') return at + 1 == end ? std::optional(std::move(names)) : std::nullopt;
    if (text.compare(at, 2, ", ") != 0) return std::nullopt;
    at += 2;
  }
}

// A value as an element of a PostgreSQL array literal: a text in double
// quotes with backslashes and double quotes escaped, an integer in digits,
// NULL for none and for what no parameter carries; a value that a parameter
// binds with a type of its own (`typed_value`) is not written.
void append_array_element(std::string& out, const Value& v) {
  if (v.is_none_like()) {
    out += "NULL";
    return;
  }
  switch (v.kind()) {
    case Kind::Integer: out += std::to_string(v.as_integer()); return;
    case Kind::String:
      out += '"';
      for (char c : v.text()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return;
    case Kind::Float:
    case Kind::Logic:
    case Kind::Date: return;
    default: out += "NULL"; return;
  }
}

bool typed_value(const Value& v) {
  return !v.is_none_like() && (v.kind() == Kind::Float || v.kind() == Kind::Logic || v.kind() == Kind::Date);
}

}  // namespace

std::optional<std::string> array_literal(const Series& values) {
  std::string text = "{";
  for (const Value& v : values) {
    if (typed_value(v)) return std::nullopt;
    if (text.size() > 1) text += ',';
    append_array_element(text, v);
  }
  return text + "}";
}

namespace {

// Whether every row is a block of `width` values that an array carries
// (none bound with a type of its own, none long);
// a row of another width is refused as the driver layer refuses it.
bool array_rows(const Series& rows, std::size_t width) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Series& row = row_values(rows, r);
    if (row.size() != width)
      throw ParameterError(ParameterError::Reason::InvalidArgument,
                           "Invalid argument: parameter row " + std::to_string(r + 1) + " has " +
                               std::to_string(row.size()) + " values, row 1 has " + std::to_string(width));
    if (std::any_of(row.begin(), row.end(), typed_value)) return false;
    // A long value is bound as it is, not copied into a literal.
    if (std::any_of(row.begin(), row.end(), [](const Value& v) { return bound_size(v) > kValueBytesPerExecution; }))
      return false;
  }
  return true;
}

// Rows from `begin` on, up to the bound bytes of one execution (one row at
// least), as one array literal per column appended to `values`; the end row.
std::size_t append_array_columns(Series& values, const Series& rows, std::size_t begin, std::size_t width,
                                 std::size_t most_bytes) {
  std::vector<std::string> columns(width, "{");
  std::size_t bytes = 0;
  std::size_t end_row = begin;
  for (; end_row < rows.size() && (end_row == begin || bytes < most_bytes); ++end_row) {
    const Series& row = rows[end_row].items();
    bytes += bound_size(row);
    for (std::size_t c = 0; c < width; ++c) {
      if (end_row > begin) columns[c] += ',';
      append_array_element(columns[c], row[c]);
    }
  }
  for (std::string& column : columns) {
    column += '}';
    values.push_back(Value::string(std::move(column)));
  }
  return end_row;
}

// Runs an INSERT's parameter rows through `array_text`, one array parameter
// per column, in as few executions as the bound bytes allow. False, with
// nothing executed, when a value asks for a parameter of its own type.
bool execute_arrays(StatementsByText& statements, const std::string& array_text, const Series& rows) {
  const std::size_t width = row_values(rows, 0).size();
  if (!array_rows(rows, width)) return false;
  Statement& statement = statements[array_text];
  Series values;
  for (std::size_t begin = 0; begin < rows.size();) {
    values.clear();
    begin = append_array_columns(values, rows, begin, width, kValueBytesPerExecution);
    statement.execute_values(array_text, values);
  }
  return true;
}

}  // namespace

bool append_array_parameters(Series& values, const Series& rows) {
  if (rows.empty()) return false;
  const std::size_t width = row_values(rows, 0).size();
  if (!array_rows(rows, width)) return false;
  append_array_columns(values, rows, 0, width, std::numeric_limits<std::size_t>::max());
  return true;
}

namespace {

// The target connection while it holds an open transaction.
Connection* open_transaction(Context& ctx) {
  Statement* statement = data_insert_statement(ctx);
  if (!statement || !statement->connection()->in_transaction()) return nullptr;
  return statement->connection().get();
}

// Rolls back, printing a failure instead of passing it on.
void roll_back(Context& ctx, Connection& connection) {
  try {
    connection.rollback();
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
  }
}

}  // namespace

bool roll_back_unless_lost(std::ostream& out, const std::shared_ptr<Connection>& connection,
                           const std::function<void()>& roll_back) {
  try {
    roll_back();
  } catch (const Failure& e) {
    if (connection_lost(e, connection)) return true;
    out << "[ERROR] The rollback failed: " << e.what() << "\n";
  }
  return false;
}

void say_document_undone(std::ostream& out, bool connection_lost) {
  if (connection_lost)
    out << "[WARNING] The connection to the target database was lost: the server discards every statement not "
           "committed, this document's with them: nothing of it was written to the target database\n";
  else
    out << "[WARNING] Statements of this document were rolled back: nothing of it was written to the target "
           "database\n";
}

Statement& StatementsByText::operator[](const std::string& text) {
  auto found = statements_.find(text);
  if (found != statements_.end()) return *found->second;
  if (statements_.size() >= kMostStatements) statements_.clear();
  return *statements_.emplace(text, std::make_unique<Statement>(connection_, Statement::Use::DataChanges)).first->second;
}

const std::optional<std::string>& StatementsByText::array_insert_text(const std::string& insert_text,
                                                                     const std::string& table) {
  auto found = array_texts_.find(insert_text);
  if (found != array_texts_.end()) return found->second;
  if (array_texts_.size() >= kMostStatements) array_texts_.clear();
  std::optional<std::string>& text = array_texts_[insert_text];
  const auto [group, end] = placeholder_group(insert_text);
  static const std::string kValues = "\n VALUES ";
  const std::string head = "INSERT INTO " + sql_table_name(table) + " ";
  if (table.empty() || connection_->dbms_name() != "PostgreSQL" || group == insert_text.size() ||
      insert_text.compare(0, head.size(), head) != 0)
    return text;
  const std::optional<std::vector<std::string>> columns =
      quoted_columns(insert_text, head.size(), group - kValues.size());
  if (!columns || columns->empty()) return text;
  if (!catalog_) catalog_ = std::make_unique<Statement>(connection_);
  catalog_->execute_values(kColumnTypes, {Value::string(sql_table_name(table))});
  std::unordered_map<std::string, std::string> casts;  // by column name
  for (const Series& row : catalog_->fetch_all()) {
    if (row.size() < 3 || !row[0].is_string() || !row[1].is_string() || !row[2].is_string()) continue;
    // A text goes to a column of text as the database assigns it, with the
    // column's length checked; to any other column through the type's input.
    casts[row[0].text()] = row[1].text() == "S" ? std::string() : "::" + row[2].text();
  }
  std::string select = "\n SELECT ";
  std::string arrays;
  std::string names;
  for (std::size_t c = 0; c < columns->size(); ++c) {
    const auto cast = casts.find((*columns)[c]);
    if (cast == casts.end()) return text;
    const std::string name = "v" + std::to_string(c + 1);
    select += (c ? ", korvane_rows." : "korvane_rows.") + name + cast->second;
    arrays += c ? ", ?::text[]" : "?::text[]";
    names += (c ? ", " : "") + name;
  }
  text = insert_text.substr(0, group - kValues.size()) + select + " FROM unnest(" + arrays + ") AS korvane_rows(" +
         names + ")" + insert_text.substr(end);
  return text;
}

void run_prepared(StatementsByText& statements, const PreparedStatement& prepared) {
  if (prepared.rows.empty()) {
    statements[prepared.text].execute(prepared.text);
  } else if (placeholder_group(prepared.text).first < prepared.text.size()) {
    // On PostgreSQL a table's rows go in one statement, prepared once, whose
    // every value is bound.
    const std::optional<std::string>& array_text = statements.array_insert_text(prepared.text, prepared.table);
    if (!array_text || !execute_arrays(statements, *array_text, prepared.rows))
      execute_multi_row(statements[prepared.text], prepared);
  } else {
    Statement& statement = statements[prepared.text];
    // A DELETE or an UPDATE: one parameter row, its text prepared once.
    for (std::size_t r = 0; r < prepared.rows.size(); ++r)
      statement.execute_values(prepared.text, row_values(prepared.rows, r));
  }
}

void set_document_savepoint(StatementsByText& statements) { statements[kSavepoint].execute(kSavepoint); }

void release_document_savepoint(StatementsByText& statements) {
  statements[kReleaseSavepoint].execute(kReleaseSavepoint);
}

void roll_back_document(StatementsByText& statements) {
  statements[kRollBackToSavepoint].execute(kRollBackToSavepoint);
  release_document_savepoint(statements);
}

Status document_to_target(Context& ctx, StatementsByText& statements) {
  std::optional<ErrorValue> first_failure;
  const StatementRunner run = [&](const PreparedStatement& prepared) -> Status {
    std::optional<ErrorValue> failure;
    if (!ctx.connections.is_target_db_connected) {
      failure = ErrorValue{ErrorKind::NoConnection, "No-DB-Connection"};
    } else {
      try {
        run_prepared(statements, prepared);
        return done();
      } catch (const Failure& e) {
        failure = ErrorValue{ErrorKind::StatementRefused, e.what()};
        // The statements after it run on what the document wrote before it
        // failed, on a database that may refuse any statement until then.
        // A lost connection is said once, by the caller's rollback.
        static_cast<void>(roll_back_unless_lost(ctx.out, statements.shared_connection(), [&] {
          statements[kRollBackToSavepoint].execute(kRollBackToSavepoint);
        }));
      }
    }
    if (!first_failure) first_failure = *failure;
    return *failure;
  };
  Status result = data_to_sql(ctx, false, run);
  if (first_failure) return *first_failure;
  return result;
}

namespace {

// After the document's own statement `e` failed (its transaction's begin,
// savepoint or commit): says so and rolls the transaction back, or, on a
// lost connection, where there is nothing to roll back, says that the server
// discards what was not committed.
void undo_after(Context& ctx, const Failure& e, StatementsByText& statements, bool own_transaction) {
  ctx.out << "[ERROR] " << e.what() << "\n";
  if (connection_lost(e, statements.shared_connection()))
    say_document_undone(ctx.out, true);
  else if (own_transaction)
    roll_back(ctx, statements.connection());
}

}  // namespace

Status data_to_sql_on_target(Context& ctx) {
  Statement* target = ctx.connections.is_target_db_connected ? data_insert_statement(ctx) : nullptr;
  if (!target) {
    // Every statement fails and is reported as such.
    bool failed = false;
    Status result = data_to_sql(ctx, false, [&](const PreparedStatement&) -> Status {
      failed = true;
      return ErrorValue{ErrorKind::NoConnection, "No-DB-Connection"};
    });
    if (failed && result) return ErrorValue{ErrorKind::NoConnection, "No-DB-Connection"};
    return result;
  }
  StatementsByText statements(target->connection());
  Connection& connection = statements.connection();
  // While a batch run holds a transaction, this document joins it.
  const bool own_transaction = !connection.in_transaction();
  try {
    if (own_transaction) connection.begin();
    set_document_savepoint(statements);
  } catch (const Failure& e) {
    undo_after(ctx, e, statements, own_transaction);
    return ErrorValue{ErrorKind::StatementRefused, e.what()};
  }

  Status result = done();
  try {
    result = document_to_target(ctx, statements);
  } catch (...) {
    if (own_transaction && open_transaction(ctx)) roll_back(ctx, connection);
    throw;
  }
  try {
    if (!result) {
      try {
        roll_back_document(statements);
      } catch (const Failure& e) {
        if (!connection_lost(e, statements.shared_connection())) throw;
        // Nothing is left to commit or roll back on a lost connection.
        say_document_undone(ctx.out, true);
        return result;
      }
      say_document_undone(ctx.out, false);
    } else {
      release_document_savepoint(statements);
    }
    if (own_transaction) connection.commit();
  } catch (const Failure& e) {
    undo_after(ctx, e, statements, own_transaction);
    if (result) result = ErrorValue{ErrorKind::StatementRefused, e.what()};
  }
  return result;
}

}  // namespace korvane
