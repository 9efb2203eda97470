/*
 * Builds ODBC connection strings from the project settings and opens the source connection, then
 * the target connection, keeping each side's connection, statement and last error in the context's
 * DbState. dbconnect needs an open project and stops at the first side that fails, so a failed
 * source leaves the target untried and its flag as it was. After a source success the connection
 * settings are recorded in made_with, which keep_or_close_connections compares at a project
 * opening. close_connections releases statements before connections.
 */
#include "db/dbconnect.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "context/config.h"
#include "base/text.h"

namespace korvane {

namespace {

// Seconds. Only the source statement gets this; the target passes 0, which open_side takes as no
// time-out.
constexpr std::uint32_t kSourceQueryTimeout = 7200;

// The driver entry of a connection string: the name always in braces.
std::string driver_entry(const std::string& name) {
  const std::string value = connection_string_value(name);
  // A value X gives driver={X}, and a value already written {X} is kept as it is.
  return "driver=" + (value.front() == '{' ? value : "{" + value + "}");
}

enum class Side { Source, Target };

// The connection string of a side, or nothing after printing why not.
std::optional<std::string> connection_string(Context& ctx, Side side, const TextSetting& kind) {
  const Settings& s = settings(ctx);
  const std::string kind_text = kind.text_or_none();
  // Kinds compare ignoring case; a none kind reads as "none" and falls through to the
  // unknown-database message.
  if (equal_ci(kind_text, "SQLite")) {
    if (s.sqlite_driver_name.empty() || s.sqlite_db_path.empty()) {
      ctx.out << "[ERROR] SQLite credentials are empty\n";
      return std::nullopt;
    }
    const std::string& file = s.sqlite_db_path.text();
    // Set before the existence test, so db_file holds the last tested path even when the test
    // fails.
    db_state(ctx).db_file = file;
    // With the error_code overload a filesystem error counts as a missing file instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      ctx.out << (side == Side::Source ? "[ERROR] Source SQLite path do not exists: "
                                       : "[ERROR] Target SQLite path do not exists: ")
              << file << "\n";
      return std::nullopt;
    }
    // The path as it is: the SQLite driver takes braces as part of it.
    return driver_entry(s.sqlite_driver_name.text()) + ";database=" + file + ";";
  }
  if (equal_ci(kind_text, "PostgreSQL")) {
    // All six must be non-empty. The driver name goes in raw because driver_entry applies
    // connection_string_value itself; the other five are passed through it here.
    const TextSetting* keys[] = {&s.db_driver, &s.db_server, &s.db_port, &s.db_name, &s.db_user, &s.db_pass};
    std::string parts[std::size(keys)];
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      if (keys[i]->empty()) {
        ctx.out << "[ERROR] PostgreSQL credentials are empty\n";
        return std::nullopt;
      }
      parts[i] = i == 0 ? keys[i]->text() : connection_string_value(keys[i]->text());
    }
    // No trailing semicolon: kPostgresDriverOptions begins with ";" and is appended by
    // with_driver_options.
    return driver_entry(parts[0]) + ";server=" + parts[1] + ";port=" + parts[2] + ";database=" + parts[3] +
           ";uid=" + parts[4] + ";pwd=" + parts[5];
  }
  ctx.out << "Unkonow DB: " << kind_text << "\n";
  return std::nullopt;
}

// The options are added only for the opening; the string stored in DbState is kept without them.
std::string with_driver_options(const TextSetting& kind, const std::string& text) {
  return equal_ci(kind.text(), "PostgreSQL") ? text + std::string(kPostgresDriverOptions) : text;
}

// Opens a connection and its statement; a failure is given back as the error.
std::optional<DatabaseError> open_side(Context& ctx, const std::string& text, std::shared_ptr<Connection>& connection,
                                       std::shared_ptr<Statement>& statement, std::uint32_t timeout) {
  DbState& db = db_state(ctx);
  try {
    // One environment is made on the first attempt and shared by every later connection.
    if (!db.environment) db.environment = std::make_shared<OdbcEnvironment>();
    auto opened = Connection::open(db.environment, text);
    auto stmt = std::make_shared<Statement>(opened);
    if (timeout) stmt->set_query_timeout(timeout);
    // The side's previous statement, with the connection it holds, is moved to earlier_statements
    // and stays open.
    if (statement) db.earlier_statements.push_back(statement);
    // The outputs change only after opening, statement creation and time-out have all succeeded.
    connection = std::move(opened);
    statement = std::move(stmt);
    return std::nullopt;
  } catch (const DatabaseError& e) {
    // On failure only the connection is cleared; the side's previous statement stays in place.
    connection.reset();
    return e;
  }
}

// Every setting a connection string or a side's kind is made of.
std::vector<TextSetting> connection_settings(Context& ctx) {
  const Settings& s = settings(ctx);
  // Order matters: keep_or_close_connections compares this list element by element with made_with.
  return {s.source_database, s.target_database, s.sqlite_driver_name, s.sqlite_db_path, s.db_driver,
          s.db_server,       s.db_port,         s.db_name,            s.db_user,        s.db_pass};
}

}  // namespace

DbState& db_state(Context& ctx) {
  // Created on first use, so callers always get a DbState.
  if (!ctx.db) ctx.db = std::make_shared<DbState>();
  return *ctx.db;
}

Statement* xml_files_statement(Context& ctx) { return ctx.db ? ctx.db->xml_files_statement.get() : nullptr; }

Statement* data_insert_statement(Context& ctx) { return ctx.db ? ctx.db->data_insert_statement.get() : nullptr; }

Statement* source_statement(Context& ctx) {
  return ctx.connections.is_source_db_connected ? xml_files_statement(ctx) : nullptr;
}

void dbconnect(Context& ctx) {
  if (!ctx.project.project_name) {
    ctx.out << "Can't connect to database. Project should be open!\n";
    return;
  }
  DbState& db = db_state(ctx);

  const TextSetting source_kind = settings(ctx).source_database;
  const std::optional<std::string> source = connection_string(ctx, Side::Source, source_kind);
  if (!source) return;
  // Stored without the PostgreSQL driver options.
  db.source_db_odbc_connection_string = *source;
  if (auto error = open_side(ctx, with_driver_options(source_kind, *source), db.sourcedb_connection, db.xml_files_statement, kSourceQueryTimeout)) {
    db.sourcedb_error = *error;
    ctx.out << "[ERROR] Source Database connection: " << source_kind.text_or_none() << "\n";
    ctx.connections.is_source_db_connected = false;
    ctx.out << error->what() << "\n";
    return;
  }
  db.sourcedb_error.reset();
  // Recorded after the source succeeds, whatever happens to the target afterwards.
  db.made_with = connection_settings(ctx);
  ctx.connections.is_source_db_connected = true;
  ctx.out << "[SUCCESS] Source Database connected: " << source_kind.text_or_none() << "\n";

  const TextSetting target_kind = settings(ctx).target_database;
  // A NoSQL target opens no connection and leaves the target flag and statement untouched.
  if (equal_ci(target_kind.text_or_none(), "NoSQL")) {
    ctx.out << "Target is NoSQL. No connection installation is required. Working via http\n";
    return;
  }
  const std::optional<std::string> target = connection_string(ctx, Side::Target, target_kind);
  if (!target) return;
  db.target_db_odbc_connection_string = *target;
  if (auto error = open_side(ctx, with_driver_options(target_kind, *target), db.targetdb_connection, db.data_insert_statement, 0)) {
    db.targetdb_error = *error;
    ctx.out << "[ERROR] Target Database connection: " << target_kind.text_or_none() << "\n";
    ctx.connections.is_target_db_connected = false;
    ctx.out << error->what() << "\n";
    return;
  }
  db.targetdb_error.reset();
  ctx.out << "[SUCCESS] Target Database connected: " << target_kind.text_or_none() << "\n";
  ctx.connections.is_target_db_connected = true;
}

void close_connections(Context& ctx) {
  // The flags are cleared even when no DbState exists yet.
  ctx.connections = ConnectionFlags{};
  if (!ctx.db) return;
  DbState& db = *ctx.db;
  // Statements first: each holds its connection.
  db.xml_files_statement.reset();
  db.data_insert_statement.reset();
  db.earlier_statements.clear();
  db.sourcedb_connection.reset();
  db.targetdb_connection.reset();
  db.source_db_odbc_connection_string.clear();
  db.target_db_odbc_connection_string.clear();
  // The environment, the last errors and db_file are kept; only the connections, statements,
  // strings and made_with go.
  db.made_with.reset();
}

void keep_or_close_connections(Context& ctx) {
  // The connections are kept only when made_with exists and all ten settings are equal;
  // TextSetting equality tells a none value apart from an empty one.
  if (ctx.db && ctx.db->made_with && *ctx.db->made_with == connection_settings(ctx)) return;
  close_connections(ctx);
}

}  // namespace korvane
