// Errors.
//
// Operations that can fail in an expected way return an ErrorValue (or a
// Result holding one): its kind says what failed, and callers decide by the
// kind alone; its message (such as "File-Not-Found" or the database's own
// text) is only ever printed.
//
// Errors that no operation handles are thrown as Failure: the database's
// failures, which unwind a whole transaction, and files that do not read as
// the notation. At start-up they end the process with status 254 after their
// description is printed; inside a window handler they end that handler only.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace korvane {

class Failure : public std::runtime_error {
 public:
  Failure(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  explicit Failure(const std::string& message) : Failure("script", message) {}
  // The kind of the error: "script", "syntax", "access", "ODBC", ...
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

// What an error value is about.
enum class ErrorKind {
  // Files.
  FileNotFound,     // no path given, or no file at it
  FileNotReadable,  // the file is there but cannot be opened or read
  FileEmpty,        // the file holds no byte
  FileChanged,      // the file shrank while it was read
  TextRefused,      // not UTF-8 text, or a NUL character in it
  FileNotWritten,   // an output file or a log
  // The project and its templates.
  NoProject,          // no project is open
  MisshapenTemplate,  // a data template that is not a map
  NoDataTemplate,     // no template fits the document
  NoSlots,            // the data tree has no slots to count
  // Databases and the document store.
  NoConnection,          // the database is not connected
  StatementRefused,      // the database refused a statement
  QueryNotComposed,      // the job's query cannot be made from the job file
  StatementNotComposed,  // a DELETE or an UPDATE cannot be made from the tree and the rules
  NoData,                // the tree gives no rows
  NoCredentials,         // the document store's login is missing
  StoreRefused,          // the document store did not take the document
  // The ends of a batch run that did not work through its rows.
  RunQueryFailed,   // the job query failed
  RowNotProcessed,  // a row without id or path, or a file that did not parse
  OutputFailed,     // a document's output, its mark or a commit
  UnknownChains,    // parsed files left tag chains that no rule matches
};

// The error value of an operation.
struct ErrorValue {
  ErrorKind kind;
  std::string message;  // printed, never compared
  bool operator==(const ErrorValue&) const = default;
};

// A result or an error value.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}
  Result(ErrorValue error) : data_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(data_); }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<T>(data_); }
  const T& value() const { return std::get<T>(data_); }
  const ErrorValue& error() const { return std::get<ErrorValue>(data_); }

 private:
  std::variant<T, ErrorValue> data_;
};

// The result of an operation that gives nothing on success.
struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace korvane
