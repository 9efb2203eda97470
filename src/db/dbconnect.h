// The source and target database connections of the process.
//
// `dbconnect` is the only routine that opens them. A project opening keeps
// them only while the new project's connection settings are the ones they
// were made with (`keep_or_close_connections`); otherwise, and when an
// opening fails, they are closed. Other subsystems run their SQL on the two statements below, after
// testing `is_source_db_connected` / `is_target_db_connected` of the run state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "db/odbc.h"

namespace korvane {

// Options that the connections to PostgreSQL are opened with, after the
// connection string that the settings give (which is kept as it is): psqlODBC
// leaves the rollback of a failed statement to the system, which rolls back
// to the document's savepoint, instead of wrapping every statement in a
// savepoint of its own, and binds every value as a parameter on the server
// (a statement's text and its values go in one message; no value is ever
// written into the text). Parameter arrays would still be sent as texts with
// the values written in: rows go as multi-row statements instead
// (db/target_output.h).
inline constexpr std::string_view kPostgresDriverOptions = ";Protocol=7.4-0;UseServerSidePrepare=1";

struct DbState {
  std::shared_ptr<OdbcEnvironment> environment;  // made at the first attempt

  // The connection strings hold the password in clear: never print or log them.
  std::string source_db_odbc_connection_string;
  std::string target_db_odbc_connection_string;

  // The SQLite database path whose existence was tested last.
  std::optional<std::string> db_file;

  // The open connection of a side, or the error of its last failed attempt.
  std::shared_ptr<Connection> sourcedb_connection;
  std::optional<DatabaseError> sourcedb_error;
  std::shared_ptr<Connection> targetdb_connection;
  std::optional<DatabaseError> targetdb_error;

  // The source statement: the job and count queries and the processed marks;
  // query time-out 7200 seconds.
  std::shared_ptr<Statement> xml_files_statement;
  // The target statement: INSERT, DELETE and UPDATE; no time-out of its own.
  std::shared_ptr<Statement> data_insert_statement;

  // Statements (with their connections) of earlier attempts, kept open.
  std::vector<std::shared_ptr<Statement>> earlier_statements;

  // The connection settings (kinds, drivers, paths, server, credentials) of
  // the last `dbconnect`, while its connections are open.
  std::optional<std::vector<TextSetting>> made_with;

  // True while a batch run over the source table is going; a second run is
  // never started inside it.
  bool batch_run_going = false;
};

// The database state of the context, made empty on first use.
DbState& db_state(Context& ctx);

// The two statements, or nullptr while none has been opened.
Statement* xml_files_statement(Context& ctx);
Statement* data_insert_statement(Context& ctx);
// The source statement while the source is connected, else nullptr.
Statement* source_statement(Context& ctx);

// Opens the source connection and then, unless the target is the NoSQL store,
// the target connection, as the settings ask; prints one line per step and
// sets the connected flags of the run state.
void dbconnect(Context& ctx);

// Closes both connections and their statements and clears the connected
// flags: no step reaches a database until `dbconnect` runs again.
void close_connections(Context& ctx);

// At a project's opening, once its settings are loaded: the connections stay
// when the settings give the same connection settings they were made with,
// and are closed otherwise, so that no step of this project reaches the
// databases of another.
void keep_or_close_connections(Context& ctx);

}  // namespace korvane
