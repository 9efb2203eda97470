// SQL output of the parsed document on the target database.
//
// The statements that the SQL output composes (the DELETEs, then the INSERTs
// or the UPDATE) run on the target connection with their values bound as
// parameters. A document is written whole or not at all: its statements run
// under a savepoint of a transaction on the target connection, and when any
// of them fails the document is rolled back to that savepoint. The button
// "Send SQL to DB" commits its document by itself; the batch run commits
// several documents at once (db/batch_output.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <functional>
#include <ostream>
#include <string>
#include <unordered_map>

#include "context/context.h"
#include "base/errors.h"
#include "db/odbc.h"
#include "sql/sql_output.h"

namespace korvane {

// Statements on one connection, one per SQL text, so that each text is
// prepared once however often it runs.
class StatementsByText {
 public:
  explicit StatementsByText(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  Connection& connection() { return *connection_; }
  const std::shared_ptr<Connection>& shared_connection() const { return connection_; }
  // The statement that runs `text`.
  Statement& operator[](const std::string& text);

  // On PostgreSQL, the text that inserts the rows of an INSERT of `table`
  // given as one array parameter per column, its values cast to the
  // columns' types as the database reads a bound text; nothing on other
  // databases and for a table whose columns the database does not name.
  // The columns are asked for once per INSERT text. Throws the database's
  // failure.
  const std::optional<std::string>& array_insert_text(const std::string& insert_text, const std::string& table);

 private:
  std::shared_ptr<Connection> connection_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> statements_;
  std::unordered_map<std::string, std::optional<std::string>> array_texts_;
  std::unique_ptr<Statement> catalog_;
};

// The values as a PostgreSQL array literal ("{1,\"a\",NULL}"), to be bound
// as one parameter; nothing when a value is bound with a type of its own (a
// number with a fraction, a logic value, a date).
std::optional<std::string> array_literal(const Series& values);

// The rows of an INSERT as `array_insert_text` binds them, one array literal
// per column, appended to `values`; false, with nothing appended, when a
// value is bound with a type of its own or one value takes more bytes than
// one execution binds (a long value is bound as it is, not copied into a
// literal). Throws ParameterError for rows that are not blocks of one width.
bool append_array_parameters(Series& values, const Series& rows);

// Runs a composed statement: an INSERT's rows on PostgreSQL through
// `array_insert_text` (a text prepared once), elsewhere, and for values
// bound with a type of their own, as multi-row statements with every value
// bound; a DELETE's or an UPDATE's one row on its text prepared once. Throws
// the database's failure.
void run_prepared(StatementsByText& statements, const PreparedStatement& prepared);

// The savepoint of the document being written, on an open transaction.
// Each throws the database's failure.
void set_document_savepoint(StatementsByText& statements);
void release_document_savepoint(StatementsByText& statements);
// Rolls back to the savepoint and releases it.
void roll_back_document(StatementsByText& statements);

// Runs a rollback on the connection. A failure is printed ("[ERROR] The
// rollback failed: ..."), unless the connection is lost: then nothing is
// printed and the answer is true, for the caller to say once what that
// leaves (`say_document_undone`).
bool roll_back_unless_lost(std::ostream& out, const std::shared_ptr<Connection>& connection,
                           const std::function<void()>& roll_back);

// What a document whose output failed leaves on the target: its statements
// rolled back, or, with the connection lost, discarded by the server with
// every statement not committed.
void say_document_undone(std::ostream& out, bool connection_lost);

// One document's statements on the target (`data_to_sql` in database mode),
// under the document's savepoint, which must be set. A failed statement rolls
// back to the savepoint, is reported as the SQL output reports a failed
// table, and the next statement runs. The result is the output's, or, when a
// statement failed, an error carrying the first failure's text; the caller
// then rolls the document back.
Status document_to_target(Context& ctx, StatementsByText& statements);

// The button's SQL output: `data_to_sql` in database mode on the target
// connection, committed on its own (or, while a batch run holds a
// transaction, within it). A failed statement or a failed commit rolls the
// document back; the result is an error when anything failed.
Status data_to_sql_on_target(Context& ctx);

}  // namespace korvane
