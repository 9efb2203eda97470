// Database access through an ODBC 3 driver manager (unixODBC), with the
// wide-character calls.
//
// An OdbcEnvironment is the process's ODBC environment; a Connection is opened
// from a DSN-less connection string; a Statement runs SQL texts on one
// connection, with or without arrays of parameter rows, and fetches results.
// Handles are owned: a Statement keeps its Connection alive, a Connection its
// environment, and each is freed when its last owner goes.
//
// Failures are thrown: DatabaseError (kind "ODBC") carries the driver's
// diagnostic records; ParameterError reports parameter rows refused before
// anything was sent to the driver.
//
// This header does not include the ODBC headers: handles are kept opaque.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "notation/value.h"

namespace korvane {

// One diagnostic record of the driver or the driver manager.
struct DiagnosticRecord {
  std::string sqlstate;  // five characters
  std::int32_t native_code = 0;
  std::string message;
  bool operator==(const DiagnosticRecord&) const = default;
};

// The text form of diagnostic records: for every record its SQLSTATE, native
// code and message, all fields separated by single blanks.
std::string diagnostic_text(const std::vector<DiagnosticRecord>& records);

// Whether a driver's message holds text of a password: any run of 4 of its
// characters, or the whole password when it is shorter. Such a message is
// withheld as a whole.
bool holds_password_text(std::string_view message, std::string_view password);

// A failed database call. what() is the text form of its records.
class DatabaseError : public Failure {
 public:
  explicit DatabaseError(std::vector<DiagnosticRecord> records);
  const std::vector<DiagnosticRecord>& records() const { return records_; }

 private:
  std::vector<DiagnosticRecord> records_;
};

// Parameter rows refused before execution. what() is the message.
class ParameterError : public Failure {
 public:
  enum class Reason {
    NotABlock,        // a parameter row is not a block (the kind found is named)
    InvalidArgument,  // no rows, or rows of different lengths
    NotSameType,      // one position holds values of more than one kind
  };
  ParameterError(Reason reason, const std::string& message);
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

// The process's ODBC 3 environment.
class OdbcEnvironment {
 public:
  OdbcEnvironment();  // throws DatabaseError
  ~OdbcEnvironment();
  OdbcEnvironment(const OdbcEnvironment&) = delete;
  OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// A value as written after "key=" in a connection string: unchanged when a
// driver reads it back as it is, otherwise (a ";", "{" or "}" in it, blanks
// at either end, or no text at all) in braces with every "}" doubled.
std::string connection_string_value(std::string_view value);

// An open connection. It stays in autocommit mode unless a transaction is
// begun; begin/commit/rollback leave it in autocommit again when they end.
class Connection {
 public:
  // Connects without prompting. The connection string and the password in it
  // appear in no error text: a driver message that holds the password's text
  // anywhere is replaced as a whole.
  static std::shared_ptr<Connection> open(std::shared_ptr<OdbcEnvironment> environment,
                                          std::string_view connection_string);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void begin();     // autocommit off
  void commit();    // commits, autocommit on again
  void rollback();  // rolls back, autocommit on again
  bool in_transaction() const { return in_transaction_; }

  // The database's product name as its driver gives it ("PostgreSQL",
  // "SQLite"), asked once; empty when the driver does not say.
  const std::string& dbms_name();
  // Whether the driver takes a text parameter of characters (SQL_C_CHAR) as
  // UTF-8 without converting it: such texts are bound as the value keeps
  // them, not widened to UTF-16 first.
  bool takes_utf8_text();

  void* handle() const { return handle_; }

 private:
  Connection(std::shared_ptr<OdbcEnvironment> environment, void* handle);
  void end_transaction(bool commit);

  std::shared_ptr<OdbcEnvironment> environment_;
  void* handle_ = nullptr;
  bool in_transaction_ = false;
  std::optional<std::string> dbms_name_;
  std::optional<bool> takes_utf8_text_;
};

// One column of a result.
struct ColumnDescription {
  std::string name;
  int sql_type = 0;
  std::uint64_t size = 0;
  int digits = 0;
  bool nullable = true;
};

// What an execution gives: the affected row count and, for a statement that
// yields a result set, the names of its columns (empty otherwise).
struct ExecResult {
  std::int64_t affected_rows = 0;
  std::vector<std::string> column_names;
  bool has_result_set() const { return !column_names.empty(); }
};

// Parameter rows given by their values, one list per row.
using ParamRows = std::vector<const Series*>;

// The buffers of one bound parameter position (odbc.cpp).
struct ParamColumn;

class Statement {
 public:
  // A statement for results opens static cursors, so that a row set can be
  // read again when a value came back longer than its column's size; one
  // for data changes does not: psqlODBC then sends an array of parameter
  // rows row by row instead of in one message.
  enum class Use { Results, DataChanges };
  explicit Statement(std::shared_ptr<Connection> connection, Use use = Use::Results);  // throws DatabaseError
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Whole seconds; 0 means no time-out.
  void set_query_timeout(std::uint32_t seconds);
  std::uint32_t query_timeout() const { return query_timeout_; }

  // Executes the text alone.
  ExecResult execute(std::string_view sql);
  // Executes the text with "?" placeholders once for all parameter rows: each
  // element of `rows` must be a block holding one value per placeholder. The
  // rows are checked first; a refused row set throws ParameterError and
  // nothing is executed.
  ExecResult execute_rows(std::string_view sql, const Series& rows);
  // The same with the rows given by their values.
  ExecResult execute_rows(std::string_view sql, const ParamRows& rows);
  // The same with one parameter row given as its bare values.
  ExecResult execute_values(std::string_view sql, const Series& values);
  // Executes the text with one parameter row, without preparing it first: on
  // psqlODBC with server-side prepare the text and its values go to the
  // server in one message, for a text that is not run again (a multi-row
  // statement of a given number of rows).
  ExecResult execute_direct(std::string_view sql, const Series& values);

  // Every row of the current result, in order; each row holds the selected
  // columns' values in order. Nothing when the last execution gave no result.
  std::vector<Series> fetch_all();

  // The text prepared last, and how many times a text was prepared.
  const std::string& prepared_text() const { return prepared_text_; }
  std::size_t prepare_count() const { return prepare_count_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  ExecResult run(std::string_view sql, const ParamRows* rows, bool direct = false);
  void reset();
  void prepare(std::string_view sql);
  void bind_parameters(const ParamRows& rows);
  // Column-wise binding of `rows` parameter rows, with their status array
  // and the count of rows processed.
  void set_parameter_array(std::size_t rows);
  void describe_result();
  [[noreturn]] void fail(const char* call);

  std::shared_ptr<Connection> connection_;
  void* handle_ = nullptr;
  bool scrollable_ = false;
  std::uint32_t query_timeout_ = 0;
  std::string prepared_text_;
  bool prepared_ = false;
  std::size_t prepare_count_ = 0;
  std::vector<ParamColumn> params_;
  std::vector<std::uint16_t> param_status_;
  std::uint64_t params_processed_ = 0;
  std::vector<ColumnDescription> columns_;
  bool cursor_open_ = false;  // a result waits to be fetched
};

// Whether a failure of the statement means that its connection is gone: a
// diagnostic record of SQLSTATE class 08 (the link failed, the connection is
// not open), or the driver says the connection is dead. A driver may report
// a call on a lost connection with a general SQLSTATE and still call it
// alive: then a probe ("SELECT 1") on the statement tells, by its own
// failure. For failure paths only.
bool connection_lost(const Failure& failure, Statement& statement);
// The same for a failure of a call on the connection (a rollback, a commit),
// probed on a statement of its own.
bool connection_lost(const Failure& failure, const std::shared_ptr<Connection>& connection);

// The value of a DECIMAL or NUMERIC text: an integer when it is written
// without a point or exponent and fits 32 bits, otherwise a float.
Value number_from_decimal_text(std::string_view text);

}  // namespace korvane
