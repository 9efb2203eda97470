// Errors.
//
// Operations that can fail in an expected way return an ErrorValue (or a
// Result holding one) carrying a short message text such as "File-Not-Found";
// the caller tests it, prints an "[ERROR]" line and stops the current file or
// batch run.
//
// Errors that no operation handles are thrown as Failure. At start-up they end
// the process with status 254 after their description is printed; inside a
// window handler they end that handler only.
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

// Ends the process with an exit status, unwinding to the start-up sequence
// (the one-shot conversion under "-noui" ends so with 0).
class ProcessExit : public std::exception {
 public:
  explicit ProcessExit(int status) : status_(status) {}
  int status() const { return status_; }
  const char* what() const noexcept override { return "process exit"; }

 private:
  int status_;
};

// The error value of an operation.
struct ErrorValue {
  std::string message;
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
