#include "db/target_output.h"

#include "db/dbconnect.h"

namespace korvane {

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

StatementRunner target_statement_runner(Context& ctx, int& failures) {
  return [&ctx, &failures](const PreparedStatement& statement) -> Status {
    Statement* target = ctx.parser.is_target_db_connected ? data_insert_statement(ctx) : nullptr;
    if (!target) {
      ++failures;
      return ErrorValue{"No-DB-Connection"};
    }
    try {
      target->connection()->begin();
      if (statement.rows.empty()) {
        target->execute(statement.text);
      } else {
        Series rows;
        rows.reserve(statement.rows.size());
        for (const Series& row : statement.rows) rows.push_back(Value::block(row));
        target->execute_rows(statement.text, rows);
      }
      return done();
    } catch (const Failure& e) {
      ++failures;
      return ErrorValue{e.what()};
    }
  };
}

Status data_to_sql_on_target(Context& ctx) {
  int failures = 0;
  Status result = done();
  try {
    result = data_to_sql(ctx, false, target_statement_runner(ctx, failures));
  } catch (...) {
    if (Connection* connection = open_transaction(ctx)) roll_back(ctx, *connection);
    throw;
  }

  Connection* connection = open_transaction(ctx);
  if (!connection) return result;
  if (failures > 0 || !result) {
    roll_back(ctx, *connection);
    ctx.out << "[WARNING] Statements of this document were rolled back: nothing of it was written to the target "
               "database\n";
    return result;
  }
  try {
    connection->commit();
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    roll_back(ctx, *connection);
    ctx.parser.is_process_active = false;
    return ErrorValue{e.what()};
  }
  return result;
}

}  // namespace korvane
