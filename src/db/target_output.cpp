#include "db/target_output.h"

#include <algorithm>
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
// under the databases' limits (PostgreSQL 65,535, SQLite 32,766).
constexpr std::size_t kRowsPerExecution = 1000;
constexpr std::size_t kParametersPerExecution = 30000;
constexpr std::size_t kValueBytesPerExecution = std::size_t(4) << 20;

// Bytes that a row's values take when bound, roughly.
std::size_t bound_size(const Series& row) {
  std::size_t bytes = 0;
  for (const Value& v : row) bytes += v.has_text() ? 2 * v.text().size() + 2 : 8;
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

constexpr const char* kRolledBack =
    "[WARNING] Statements of this document were rolled back: nothing of it was written to the target database\n";

}  // namespace

Statement& StatementsByText::operator[](const std::string& text) {
  auto found = statements_.find(text);
  if (found != statements_.end()) return *found->second;
  if (statements_.size() >= kMostStatements) statements_.clear();
  return *statements_.emplace(text, std::make_unique<Statement>(connection_, Statement::Use::DataChanges)).first->second;
}

void run_prepared(StatementsByText& statements, const PreparedStatement& prepared) {
  Statement& statement = statements[prepared.text];
  if (prepared.rows.empty()) {
    statement.execute(prepared.text);
  } else if (placeholder_group(prepared.text).first < prepared.text.size()) {
    execute_multi_row(statement, prepared);
  } else {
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
  std::optional<std::string> first_failure;
  const StatementRunner run = [&](const PreparedStatement& prepared) -> Status {
    std::optional<std::string> failure;
    if (!ctx.connections.is_target_db_connected) {
      failure = "No-DB-Connection";
    } else {
      try {
        run_prepared(statements, prepared);
        return done();
      } catch (const Failure& e) {
        failure = e.what();
        // The statements after it run on what the document wrote before it
        // failed, on a database that may refuse any statement until then.
        try {
          statements[kRollBackToSavepoint].execute(kRollBackToSavepoint);
        } catch (const Failure&) {
        }
      }
    }
    if (!first_failure) first_failure = *failure;
    return ErrorValue{*failure};
  };
  Status result = data_to_sql(ctx, false, run);
  if (first_failure) return ErrorValue{*first_failure};
  return result;
}

Status data_to_sql_on_target(Context& ctx) {
  Statement* target = ctx.connections.is_target_db_connected ? data_insert_statement(ctx) : nullptr;
  if (!target) {
    // Every statement fails and is reported as such.
    bool failed = false;
    Status result = data_to_sql(ctx, false, [&](const PreparedStatement&) -> Status {
      failed = true;
      return ErrorValue{"No-DB-Connection"};
    });
    if (failed && result) return ErrorValue{"No-DB-Connection"};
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
    ctx.out << "[ERROR] " << e.what() << "\n";
    if (own_transaction) roll_back(ctx, connection);
    ctx.run.is_process_active = false;
    return ErrorValue{e.what()};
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
      roll_back_document(statements);
      ctx.out << kRolledBack;
    } else {
      release_document_savepoint(statements);
    }
    if (own_transaction) connection.commit();
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    if (own_transaction) roll_back(ctx, connection);
    ctx.run.is_process_active = false;
    if (result) result = ErrorValue{e.what()};
  }
  return result;
}

}  // namespace korvane
