/*
 * Connects the program's Value model to an ODBC driver: an environment and connection open from a
 * connection string, statements prepare or run SQL with rows of parameter values bound column-wise
 * as arrays, and fetch_all reads the result back into Series rows. Parameters pass through
 * check_rows, describe_column and fill_column into buffers held by the statement, whose addresses
 * the driver keeps until the next reset. Results go through ResultReader, which binds row-set
 * buffers or, when a long column is present, reads each value with SQLGetData, widening and
 * re-reading a row set when a value was cut. Each failing call becomes a DatabaseError carrying
 * the driver's diagnostic records, with a fallback record when the driver gave none; on a failed
 * connect, messages holding password text are withheld. connection_lost decides from SQLSTATE
 * class 08, the connection-dead attribute or a SELECT 1 probe whether a failure came from a lost
 * connection.
 */
#include "db/odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "base/text.h"
#include "db/wide_text.h"

namespace korvane {

// The reinterpret casts between SQLWCHAR buffers and char16_t strings throughout the file, such as
// wide and the state view in diagnostics, are only sound with equal sizes.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager must use 16-bit wide characters");
static_assert(sizeof(SQLULEN) == sizeof(std::uint64_t));
static_assert(sizeof(SQLUSMALLINT) == sizeof(std::uint16_t));

namespace {

// Gives the driver a writable pointer into the string's own buffer; it stays valid only while the
// string is not resized, so callers size the string before taking it.
SQLWCHAR* wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// SQL_SUCCESS_WITH_INFO counts as success; SQL_NO_DATA, SQL_ERROR and the rest do not, so callers
// that accept SQL_NO_DATA test for it themselves.
bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Collects the handle's records numbered from 1 until SQLGetDiagRecW stops succeeding, which is
// how the end of the list is found; a null handle yields an empty list.
std::vector<DiagnosticRecord> diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
  std::vector<DiagnosticRecord> records;
  if (handle == SQL_NULL_HANDLE) return records;
  for (SQLSMALLINT i = 1;; ++i) {
    // Five SQLSTATE characters plus the terminator the driver writes.
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::u16string message(512, u'\0');
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, i, state, &native, wide(message),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    // The length is in characters without the terminator, so a length equal to or above the buffer
    // means the message was cut and it is read again into length + 1 units. Example: a 700-unit
    // message comes back cut with length 700, then is read whole into 701 units.
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      message.assign(static_cast<std::size_t>(length) + 1, u'\0');
      rc = SQLGetDiagRecW(handle_type, handle, i, state, &native, wide(message),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!succeeded(rc)) break;
    // Shrinks to the reported length, never past the buffer; a negative length counts as zero.
    message.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                         message.size()));
    // Some drivers end their messages with line feeds.
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' ' ||
                                message.back() == u'\t'))
      message.pop_back();
    const auto* s = reinterpret_cast<const char16_t*>(state);
    // Only the first five units of the state are taken, leaving out its terminator.
    records.push_back({utf16_to_utf8(std::u16string_view(s, 5)), native, utf16_to_utf8(message)});
  }
  return records;
}

// A record for a failure the driver did not describe.
std::vector<DiagnosticRecord> records_or(std::vector<DiagnosticRecord> records, const char* sqlstate,
                                         const std::string& message) {
  // The fallback record has native code 0, so the result holds at least one record.
  if (records.empty()) records.push_back({sqlstate, 0, message});
  return records;
}

// The value of the "pwd" key of a connection string, as written in it (braces
// included) and as the driver reads it.
struct WrittenPassword {
  std::string written;
  std::string value;
};

// Walks key=value pairs separated by ';' and returns the first whose key, with surrounding spaces
// trimmed, matches pwd or password by equal_ci. A braced value runs to a lone '}', a doubled '}}'
// standing for one '}'. Example: "UID=u;PWD={a}}b};X=1" gives written "{a}}b}" and value "a}b".
// With no such key both strings are empty.
WrittenPassword password_of(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) break;
    std::string_view key = text.substr(pos, eq - pos);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    WrittenPassword found;
    std::size_t end = eq + 1;
    // Inside braces a ';' belongs to the value, so the search for the next pair starts only after
    // the closing brace.
    if (end < text.size() && text[end] == '{') {
      for (++end; end < text.size(); ++end) {
        if (text[end] != '}') {
          found.value += text[end];
        } else if (end + 1 < text.size() && text[end + 1] == '}') {
          found.value += '}';
          ++end;
        } else {
          ++end;
          break;
        }
      }
      // written keeps the braces and the doubled '}' exactly as they stand in the text.
      found.written = std::string(text.substr(eq + 1, end - eq - 1));
      // Continues from the closing brace to the next ';', passing over anything written between
      // them.
      end = text.find(';', end);
    } else {
      end = text.find(';', end);
      // Without a ';' the value runs to the end of the text; spaces inside it are kept.
      found.written = std::string(text.substr(eq + 1, end == std::string_view::npos ? end : end - eq - 1));
      found.value = found.written;
    }
    if (equal_ci(key, "pwd") || equal_ci(key, "password")) return found;
    // The pair with no ';' after it is the last one.
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

}  // namespace

// Reports whether the message contains any four consecutive UTF-8 characters of the password, or
// the whole password when it has fewer than four characters. Example: for "tulips9" the runs
// "tuli", "ulip", "lips" and "ips9" are each searched. An empty password never matches.
bool holds_password_text(std::string_view message, std::string_view password) {
  if (password.empty()) return false;
  // The starts of the password's characters (UTF-8), and its end.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < password.size(); ++i)
    if ((static_cast<unsigned char>(password[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(password.size());
  constexpr std::size_t kRun = 4;
  const std::size_t characters = starts.size() - 1;
  if (characters < kRun) return message.find(password) != std::string_view::npos;
  for (std::size_t first = 0; first + kRun <= characters; ++first) {
    // A run spans from the start of character first to the start of character first + 4, so a
    // multi-byte character is never split.
    const std::string_view run = password.substr(starts[first], starts[first + kRun] - starts[first]);
    if (message.find(run) != std::string_view::npos) return true;
  }
  return false;
}

namespace {

// Drivers are not trusted to keep the credentials out of their messages, nor
// other fields of the connection string that share text with the password
// (a port value that begins like it). A message holding any text of the
// password is not shown at all: masking the matches alone would spell out
// the password by the letters around them.
void withhold_password(std::vector<DiagnosticRecord>& records, std::string_view connection_string) {
  // The whole connection string, the braced text as written and the value the driver reads are all
  // searched for; an empty password leaves only the first check.
  const WrittenPassword password = password_of(connection_string);
  for (DiagnosticRecord& r : records) {
    const bool holds = r.message.find(connection_string) != std::string::npos ||
                       holds_password_text(r.message, password.written) ||
                       holds_password_text(r.message, password.value);
    if (holds) r.message = "(the driver's message is not shown: it holds text of the password)";
  }
}

// ---------------------------------------------------------------------------
// Parameter kinds.

enum class ParamKind { Null, Integer, Float, Text, Logic, Date, Other };

// A value for which is_none_like holds is NULL whatever its kind; kinds with no parameter form
// become Other, which is sent as NULL.
ParamKind param_kind(const Value& v) {
  if (v.is_none_like()) return ParamKind::Null;
  switch (v.kind()) {
    case Kind::Integer: return ParamKind::Integer;
    case Kind::Float: return ParamKind::Float;
    case Kind::String: return ParamKind::Text;
    case Kind::Logic: return ParamKind::Logic;
    case Kind::Date: return ParamKind::Date;
    default: return ParamKind::Other;
  }
}

// The kind a value counts as when a position's values are compared: text
// kinds are one kind; every other kind is its own.
std::string kind_class(const Value& v) {
  // Every other kind, Other kinds included, is told apart by kind_name, so an integer and a float
  // at one position count as different.
  if (param_kind(v) == ParamKind::Text) return "string";
  return kind_name(v.kind());
}

// ---------------------------------------------------------------------------
// Result conversion.

enum class CellForm { Text, Integer, BigInt, Decimal, Double, Bit, Date, Time, Timestamp, Binary };

// Long texts and long byte strings (PostgreSQL's driver reports `text` and
// a `varchar` longer than 255 so) have no size to bind: they are read whole,
// piece by piece, with SQLGetData.
bool is_long_column(int sql_type) {
  // Exactly these three types make fetch_all read every value with SQLGetData.
  return sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR || sql_type == SQL_LONGVARBINARY;
}

// SQL_TINYINT, SQL_SMALLINT and SQL_INTEGER share the Integer form; any unlisted type is fetched
// as text.
CellForm cell_form(int sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return CellForm::Text;
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_TINYINT: return CellForm::Integer;
    case SQL_BIGINT: return CellForm::BigInt;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return CellForm::Decimal;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL: return CellForm::Double;
    case SQL_BIT: return CellForm::Bit;
    case SQL_TYPE_DATE: return CellForm::Date;
    case SQL_TYPE_TIME: return CellForm::Time;
    case SQL_TYPE_TIMESTAMP: return CellForm::Timestamp;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY: return CellForm::Binary;
    default: return CellForm::Text;  // intervals, GUID and the rest
  }
}

// Buffers of one bound result column, column-wise over the row array.
struct ResultColumn {
  CellForm form = CellForm::Text;
  SQLSMALLINT c_type = SQL_C_WCHAR;
  SQLLEN element = 0;  // bytes per row
  // The cells of all rows back to back, row r starting at r × element.
  std::vector<unsigned char> data;
  // One length or NULL indicator per row, written by the driver on each fetch.
  std::vector<SQLLEN> indicators;

  // Only these forms have a length that can exceed the buffer; the fixed-size forms are never cut.
  bool variable() const { return form == CellForm::Text || form == CellForm::Decimal || form == CellForm::Binary; }
  // Bytes that a value may take without being cut.
  SQLLEN capacity() const {
    // Text cells keep room for a UTF-16 terminator and decimal cells for a one-byte one. Example:
    // element 402 gives capacity 400 bytes, 200 units.
    if (form == CellForm::Text) return element - static_cast<SQLLEN>(sizeof(char16_t));
    if (form == CellForm::Decimal) return element - 1;
    return element;
  }
  // Zero-fills and may reallocate, so the addresses given to the driver before are gone and the
  // column must be bound again.
  void allocate(std::size_t rows) {
    data.assign(rows * static_cast<std::size_t>(element), 0);
    indicators.assign(rows, 0);
  }
  const unsigned char* cell(std::size_t row) const { return data.data() + row * static_cast<std::size_t>(element); }
};

// Text and byte cells are sized for this many units when the driver reports zero or a larger size.
constexpr std::uint64_t kInitialTextUnits = 8192;  // when the reported size is unknown or very large

// Chooses the C type and cell width for a described column; cells that prove too short are widened
// later by ResultReader.
ResultColumn result_column(const ColumnDescription& d) {
  ResultColumn c;
  c.form = cell_form(d.sql_type);
  // Example: size 0 or 100000 becomes 8192; size 50 stays 50.
  const std::uint64_t size = d.size == 0 || d.size > kInitialTextUnits ? kInitialTextUnits : d.size;
  switch (c.form) {
    case CellForm::Text:
      // A character of the reported size may take two UTF-16 units.
      c.c_type = SQL_C_WCHAR;
      // Example: a column of size 100 gets (2 × 100 + 1) × 2 = 402 bytes, 200 units plus a
      // terminator unit.
      c.element = static_cast<SQLLEN>((2 * size + 1) * sizeof(char16_t));
      break;
    case CellForm::Integer:
    case CellForm::BigInt:
      // Integer and BigInt are both fetched as 64-bit signed integers and differ only in
      // conversion.
      c.c_type = SQL_C_SBIGINT;
      c.element = sizeof(SQLBIGINT);
      break;
    case CellForm::Decimal:
      c.c_type = SQL_C_CHAR;
      // Example: size 10 gives 14 bytes, of which 13 may hold the text.
      c.element = static_cast<SQLLEN>(size + 4);  // sign, point, a leading zero, terminator
      break;
    case CellForm::Double:
      c.c_type = SQL_C_DOUBLE;
      c.element = sizeof(double);
      break;
    case CellForm::Bit:
      c.c_type = SQL_C_BIT;
      c.element = sizeof(unsigned char);
      break;
    case CellForm::Date:
      c.c_type = SQL_C_TYPE_DATE;
      c.element = sizeof(SQL_DATE_STRUCT);
      break;
    case CellForm::Time:
      c.c_type = SQL_C_TYPE_TIME;
      c.element = sizeof(SQL_TIME_STRUCT);
      break;
    case CellForm::Timestamp:
      c.c_type = SQL_C_TYPE_TIMESTAMP;
      c.element = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
    case CellForm::Binary:
      c.c_type = SQL_C_BINARY;
      // No terminator: byte strings may fill the whole cell, so capacity equals element.
      c.element = static_cast<SQLLEN>(size);
      break;
  }
  return c;
}

// Pads to two digits: 7 gives "07".
std::string two(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Builds a Value from a row's cell using its indicator: SQL_NULL_DATA gives none, and variable
// forms take at most capacity bytes, so a cut value yields its first part.
Value convert_cell(const ResultColumn& c, std::size_t row) {
  const SQLLEN ind = c.indicators[row];
  if (ind == SQL_NULL_DATA) return Value::none();
  const unsigned char* p = c.cell(row);
  switch (c.form) {
    case CellForm::Text: {
      // The indicator is in bytes; dividing by two gives UTF-16 units.
      const std::size_t units = static_cast<std::size_t>(std::min(ind, c.capacity())) / sizeof(char16_t);
      return Value::string(utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(p), units)));
    }
    case CellForm::Integer: {
      SQLBIGINT v;
      std::memcpy(&v, p, sizeof v);
      // An integer that the 32-bit integer kind cannot hold keeps its digits.
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        return Value::string(std::to_string(v));
      }
      return Value::integer(static_cast<std::int32_t>(v));
    }
    case CellForm::BigInt: {
      SQLBIGINT v;
      std::memcpy(&v, p, sizeof v);
      // A 64-bit value is kept as its decimal digits whatever its size: 42 becomes "42".
      return Value::string(std::to_string(v));
    }
    case CellForm::Decimal: {
      const std::size_t n = static_cast<std::size_t>(std::min(ind, c.capacity()));
      // Decimal text becomes an integer, a floating number or, failing both, the text itself, as
      // number_from_decimal_text decides.
      return number_from_decimal_text(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    case CellForm::Double: {
      double v;
      std::memcpy(&v, p, sizeof v);
      return Value::floating(v);
    }
    // Any nonzero byte is true.
    case CellForm::Bit: return Value::logic(*p != 0);
    case CellForm::Date: {
      SQL_DATE_STRUCT d;
      std::memcpy(&d, p, sizeof d);
      return Value::date(Date{d.year, d.month, d.day});
    }
    case CellForm::Time: {
      // The value model has no time kind: the time is given as its text.
      SQL_TIME_STRUCT t;
      std::memcpy(&t, p, sizeof t);
      // Example: 8, 5 and 9 give "08:05:09"; SQL_TIME_STRUCT has no fraction of a second.
      return Value::string(two(t.hour) + ":" + two(t.minute) + ":" + two(t.second));
    }
    case CellForm::Timestamp: {
      // The value model has no date-with-time kind: the moment is given as
      // its text, "YYYY-MM-DD HH:MM:SS" with the fraction when there is one.
      SQL_TIMESTAMP_STRUCT t;
      std::memcpy(&t, p, sizeof t);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(t.year), t.month, t.day,
                    t.hour, t.minute, t.second);
      std::string text = buf;
      // The fraction is in nanoseconds; printed as nine digits with trailing zeros dropped,
      // 500000000 gives ".5" and 1 gives ".000000001".
      if (t.fraction != 0) {
        std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(t.fraction));
        std::string fraction = buf;
        while (fraction.back() == '0') fraction.pop_back();
        text += fraction;
      }
      return Value::string(text);
    }
    case CellForm::Binary: {
      // The value model has no byte-string kind: the bytes are given as a
      // string holding them unchanged.
      const std::size_t n = static_cast<std::size_t>(std::min(ind, c.capacity()));
      return Value::string(std::string(reinterpret_cast<const char*>(p), n));
    }
  }
  // Reached only for a form the switch does not list.
  return Value::none();
}

// A variable cell is cut when the driver could not give the total (SQL_NO_TOTAL) or the total
// exceeds the buffer. Example: capacity 400 and indicator 1000 means 600 bytes were left out.
bool is_cut(const ResultColumn& c, std::size_t row) {
  if (!c.variable()) return false;
  const SQLLEN ind = c.indicators[row];
  return ind == SQL_NO_TOTAL || ind > c.capacity();
}

// The failure of a statement's call, with the driver's records.
[[noreturn]] void statement_failed(SQLHSTMT handle, const char* call) {
  // Without records the message names the call, such as "SQLPrepare failed without a diagnostic
  // record", under SQLSTATE HY000.
  throw DatabaseError(records_or(diagnostics(SQL_HANDLE_STMT, handle), "HY000",
                                 std::string(call) + " failed without a diagnostic record"));
}

}  // namespace

// ---------------------------------------------------------------------------

std::string diagnostic_text(const std::vector<DiagnosticRecord>& records) {
  // Joins each record as "state native message", records separated by a space. Example: {"08001",
  // 0, "refused"} and {"01000", 5, "note"} give "08001 0 refused 01000 5 note"; no records give
  // "".
  std::string text;
  for (const DiagnosticRecord& r : records) {
    if (!text.empty()) text += ' ';
    text += r.sqlstate;
    text += ' ';
    text += std::to_string(r.native_code);
    text += ' ';
    text += r.message;
  }
  return text;
}

// The base is initialised first, so diagnostic_text reads the records before they are moved into
// records_.
DatabaseError::DatabaseError(std::vector<DiagnosticRecord> records)
    : Failure("ODBC", diagnostic_text(records)), records_(std::move(records)) {}

ParameterError::ParameterError(Reason reason, const std::string& message)
    : Failure("script", message), reason_(reason) {}

// Trims spaces and trailing NUL bytes, tries a 32-bit integer when there is no '.', 'e' or 'E',
// then a double, then keeps the trimmed text. Examples: " 42" gives integer 42; "-12.50" gives
// -12.5; "3000000000" overflows the integer and becomes the double 3e9; "1e999" fits neither and
// stays text.
Value number_from_decimal_text(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  std::string_view digits = text;
  // std::from_chars accepts a leading '-' but not '+', so the plus sign is dropped before parsing;
  // the text fallback keeps it.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const bool whole = digits.find_first_of(".eE") == std::string_view::npos;
  if (whole) {
    std::int32_t i = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    // The whole text has to be consumed: "12abc" fails here and below and stays text.
    if (ec == std::errc() && end == digits.data() + digits.size()) return Value::integer(i);
  }
  double d = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (ec == std::errc() && end == digits.data() + digits.size()) return Value::floating(d);
  return Value::string(std::string(text));
}

// ---------------------------------------------------------------------------
// Environment and connection.

OdbcEnvironment::OdbcEnvironment() {
  SQLHENV env = SQL_NULL_HENV;
  // A failed allocation leaves no handle to read records from, so a fixed HY001 record is thrown.
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    throw DatabaseError({{"HY001", 0, "The ODBC environment could not be allocated"}});
  }
  // ODBC 3 behaviour has to be set before any connection handle is allocated on this environment.
  SQLRETURN rc = SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!succeeded(rc)) {
    auto records = records_or(diagnostics(SQL_HANDLE_ENV, env), "HY000", "ODBC version 3 was refused");
    // The records are read before the handle is freed, since they live on it; the destructor does
    // not run for a throwing constructor, so the handle is freed here.
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw DatabaseError(std::move(records));
  }
  handle_ = env;
}

OdbcEnvironment::~OdbcEnvironment() {
  // handle_ is set only after the version was accepted.
  if (handle_) SQLFreeHandle(SQL_HANDLE_ENV, handle_);
}

// Holding the environment keeps it alive until every connection made from it is gone.
Connection::Connection(std::shared_ptr<OdbcEnvironment> environment, void* handle)
    : environment_(std::move(environment)), handle_(handle) {}

// Values that are non-empty, hold no ';', '{' or '}' and neither start nor end with whitespace are
// kept; the rest are braced with each '}' doubled. Examples: "abc" stays, "a;b" becomes "{a;b}",
// "x}y" becomes "{x}}y}", "" becomes "{}".
std::string connection_string_value(std::string_view value) {
  const bool plain = !value.empty() && value.find_first_of(";{}") == std::string_view::npos &&
                     !std::isspace(static_cast<unsigned char>(value.front())) &&
                     !std::isspace(static_cast<unsigned char>(value.back()));
  if (plain) return std::string(value);
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  quoted += '}';
  return quoted;
}

std::shared_ptr<Connection> Connection::open(std::shared_ptr<OdbcEnvironment> environment,
                                             std::string_view connection_string) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  // A failed allocation has its records on the environment, as there is no connection handle yet.
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, environment->handle(), &dbc);
  if (!succeeded(rc)) {
    throw DatabaseError(records_or(diagnostics(SQL_HANDLE_ENV, environment->handle()), "HY001",
                                   "A connection handle could not be allocated"));
  }
  std::u16string text = utf8_to_utf16(connection_string);
  // SQL_DRIVER_NOPROMPT makes the driver fail instead of asking for missing details; the length is
  // in UTF-16 units.
  rc = SQLDriverConnectW(dbc, nullptr, wide(text), static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                         SQL_DRIVER_NOPROMPT);
  if (!succeeded(rc)) {
    // Records are taken before the handle is freed, and password text is withheld before they
    // leave this function.
    auto records = records_or(diagnostics(SQL_HANDLE_DBC, dbc), "08001", "The connection could not be made");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    withhold_password(records, connection_string);
    throw DatabaseError(std::move(records));
  }
  return std::shared_ptr<Connection>(new Connection(std::move(environment), dbc));
}

Connection::~Connection() {
  if (!handle_) return;
  // An open transaction is rolled back before disconnecting; errors in this teardown are not
  // reported.
  if (in_transaction_) SQLEndTran(SQL_HANDLE_DBC, handle_, SQL_ROLLBACK);
  SQLDisconnect(handle_);
  SQLFreeHandle(SQL_HANDLE_DBC, handle_);
}

void Connection::begin() {
  if (in_transaction_) return;
  // Turning autocommit off is what starts the transaction; begin on an open one does nothing.
  SQLRETURN rc = SQLSetConnectAttrW(handle_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                    SQL_IS_UINTEGER);
  if (!succeeded(rc)) {
    throw DatabaseError(records_or(diagnostics(SQL_HANDLE_DBC, handle_), "HY000", "A transaction could not begin"));
  }
  in_transaction_ = true;
}

void Connection::end_transaction(bool commit) {
  // Without an open transaction commit and rollback do nothing.
  if (!in_transaction_) return;
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, handle_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  if (!succeeded(rc)) {
    // The transaction stays open: a failed commit can still be rolled back.
    throw DatabaseError(records_or(diagnostics(SQL_HANDLE_DBC, handle_), "HY000",
                                   commit ? "The transaction could not be committed"
                                          : "The transaction could not be rolled back"));
  }
  // The flag is cleared as soon as the driver ended the transaction, so a failure to restore
  // autocommit below is thrown with it already false.
  in_transaction_ = false;
  rc = SQLSetConnectAttrW(handle_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                          SQL_IS_UINTEGER);
  if (!succeeded(rc)) {
    throw DatabaseError(
        records_or(diagnostics(SQL_HANDLE_DBC, handle_), "HY000", "Autocommit could not be turned on again"));
  }
}

// Asks the driver once and caches the name. The length comes back in bytes and is turned into
// units, at most 127 so the terminator stays in the 128-unit buffer; a failed call caches an empty
// name.
const std::string& Connection::dbms_name() {
  if (!dbms_name_) {
    std::u16string name(128, u'\0');
    SQLSMALLINT bytes = 0;
    const SQLRETURN rc = SQLGetInfoW(handle_, SQL_DBMS_NAME, name.data(),
                                     static_cast<SQLSMALLINT>(name.size() * sizeof(char16_t)), &bytes);
    name.resize(succeeded(rc) ? std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(bytes, 0)) /
                                                          sizeof(char16_t),
                                                      name.size() - 1)
                              : 0);
    dbms_name_ = utf16_to_utf8(name);
  }
  return *dbms_name_;
}

bool Connection::takes_utf8_text() {
  // Cached after the first call; true only for the two DBMS names compared here, and then text
  // parameters are bound as UTF-8 bytes without conversion to UTF-16.
  if (!takes_utf8_text_) takes_utf8_text_ = dbms_name() == "SQLite" || dbms_name() == "PostgreSQL";
  return *takes_utf8_text_;
}

void Connection::commit() { end_transaction(true); }
void Connection::rollback() { end_transaction(false); }

// ---------------------------------------------------------------------------
// Statements.

struct ParamColumn {
  // The defaults describe a one-byte varchar, the form positions that send only NULL keep.
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  SQLULEN column_size = 1;
  SQLSMALLINT digits = 0;
  SQLLEN element = 1;
  // rows × element bytes, one cell per row; left empty when in_place is set.
  std::vector<unsigned char> data;
  // One indicator per row: a byte length, SQL_NTS or SQL_NULL_DATA.
  std::vector<SQLLEN> indicators;
  // A single row's text bound where the value keeps it, not copied.
  const char* in_place = nullptr;
};

Statement::Statement(std::shared_ptr<Connection> connection, Use use) : connection_(std::move(connection)) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection_->handle(), &stmt))) {
    throw DatabaseError(records_or(diagnostics(SQL_HANDLE_DBC, connection_->handle()), "HY001",
                                   "A statement handle could not be allocated"));
  }
  handle_ = stmt;
  // A static cursor lets a row set be read again when one of its values came
  // back longer than its column's reported size.
  if (use == Use::Results &&
      SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0) ==
      SQL_SUCCESS) {
    // Only SQL_SUCCESS counts, since SQL_SUCCESS_WITH_INFO means the driver chose another cursor
    // type; the type is read back to be sure, and scrollable_ stays false otherwise.
    SQLULEN type = 0;
    scrollable_ = SQLGetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr) == SQL_SUCCESS &&
                  type == SQL_CURSOR_STATIC;
  }
}

Statement::~Statement() {
  if (!handle_) return;
  // Closing first discards any pending results before the handle is freed.
  SQLFreeStmt(handle_, SQL_CLOSE);
  SQLFreeHandle(SQL_HANDLE_STMT, handle_);
}

void Statement::fail(const char* call) { statement_failed(handle_, call); }

void Statement::set_query_timeout(std::uint32_t seconds) {
  SQLRETURN rc = SQLSetStmtAttrW(handle_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{seconds}), 0);
  // query_timeout_ changes only after the driver accepted the value.
  if (!succeeded(rc)) fail("SQLSetStmtAttr(SQL_ATTR_QUERY_TIMEOUT)");
  query_timeout_ = seconds;
}

// Closes any cursor and drops bound columns and parameters before clearing the buffers the driver
// pointed at. The prepared text survives, so a reset statement can run again without preparing.
void Statement::reset() {
  SQLFreeStmt(handle_, SQL_CLOSE);
  SQLFreeStmt(handle_, SQL_UNBIND);
  SQLFreeStmt(handle_, SQL_RESET_PARAMS);
  params_.clear();
  param_status_.clear();
  params_processed_ = 0;
  columns_.clear();
  cursor_open_ = false;
}

void Statement::prepare(std::string_view sql) {
  // The same text is not prepared again, so prepare_count_ counts real SQLPrepare calls, failed
  // ones included.
  if (prepared_ && sql == prepared_text_) return;
  // Cleared first, so a failed prepare leaves nothing marked prepared.
  prepared_ = false;
  prepared_text_.clear();
  std::u16string text = utf8_to_utf16(sql);
  SQLRETURN rc = SQLPrepareW(handle_, wide(text), static_cast<SQLINTEGER>(text.size()));
  ++prepare_count_;
  if (!succeeded(rc)) fail("SQLPrepare");
  prepared_ = true;
  prepared_text_ = std::string(sql);
}

namespace {

// The values of every parameter row of blocks; a row that is no block is
// refused.
ParamRows values_of_blocks(const Series& rows) {
  // Each entry points at a row's items, so rows must outlive the result; rows are numbered from 1
  // in the message.
  ParamRows out;
  out.reserve(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].is_block()) {
      throw ParameterError(ParameterError::Reason::NotABlock,
                           "Parameter row " + std::to_string(r + 1) +
                               " must be a block, found: " + kind_name(rows[r].kind()));
    }
    out.push_back(&rows[r].items());
  }
  return out;
}

// The checks made on parameter rows before anything is bound.
void check_rows(const ParamRows& rows) {
  // Requires at least one row, equal widths and one kind class per position, NULLs ignored.
  // Example: a position holding 5, NULL and "x" fails as NotSameType, its integer class differing
  // from "string".
  if (rows.empty()) {
    throw ParameterError(ParameterError::Reason::InvalidArgument, "Invalid argument: no parameter rows");
  }
  const std::size_t width = rows.front()->size();
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (rows[r]->size() != width) {
      throw ParameterError(ParameterError::Reason::InvalidArgument,
                           "Invalid argument: parameter row " + std::to_string(r + 1) + " has " +
                               std::to_string(rows[r]->size()) + " values, row 1 has " +
                               std::to_string(width));
    }
  }
  for (std::size_t p = 0; p < width; ++p) {
    const Value* first = nullptr;
    for (const Series* row : rows) {
      const Value& v = (*row)[p];
      if (param_kind(v) == ParamKind::Null) continue;
      if (!first) {
        first = &v;
      } else if (kind_class(v) != kind_class(*first)) {
        throw ParameterError(ParameterError::Reason::NotSameType,
                             "Not same type: parameter " + std::to_string(p + 1) + " holds " + kind_class(*first) +
                                 " and " + kind_class(v) + " values");
      }
    }
  }
}

}  // namespace

namespace {

// The kind of the values at a position: that of its first value that is not
// NULL.
ParamKind column_kind(const ParamRows& rows, std::size_t p) {
  // Example: values NULL, 3, NULL give Integer; all NULL gives Null.
  for (const Series* row : rows)
    if (ParamKind kind = param_kind((*row)[p]); kind != ParamKind::Null) return kind;
  return ParamKind::Null;
}

// The C and SQL types of a position and the size of its cells. UTF-16 texts
// of the values go to `texts`, one per row, the cells being as wide as the
// longest.
void describe_column(ParamColumn& col, ParamKind kind, const ParamRows& rows, std::size_t p, bool utf8_text,
                     std::vector<std::u16string>& texts) {
  const std::size_t n = rows.size();
  switch (kind) {
    case ParamKind::Integer:
      // Integers are sent as 32-bit SQL_INTEGER cells.
      col.c_type = SQL_C_SLONG, col.sql_type = SQL_INTEGER, col.column_size = 10, col.element = sizeof(SQLINTEGER);
      break;
    case ParamKind::Float:
      col.c_type = SQL_C_DOUBLE, col.sql_type = SQL_DOUBLE, col.column_size = 15, col.element = sizeof(double);
      break;
    case ParamKind::Logic:
      col.c_type = SQL_C_BIT, col.sql_type = SQL_BIT, col.column_size = 1, col.element = 1;
      break;
    case ParamKind::Date:
      col.c_type = SQL_C_TYPE_DATE, col.sql_type = SQL_TYPE_DATE, col.column_size = 10;
      col.element = sizeof(SQL_DATE_STRUCT);
      break;
    case ParamKind::Text: {
      // UTF-8 cells are as wide as the longest text in bytes, at least 1, without a terminator;
      // each row's indicator gives its length.
      if (utf8_text) {
        // As the value holds it: one byte string the driver reads as is.
        std::size_t longest = 0;
        for (const Series* row : rows)
          if (param_kind((*row)[p]) == ParamKind::Text) longest = std::max(longest, (*row)[p].text().size());
        col.c_type = SQL_C_CHAR, col.sql_type = SQL_VARCHAR;
        col.column_size = std::max<std::size_t>(longest, 1);
        col.element = static_cast<SQLLEN>(std::max<std::size_t>(longest, 1));
        // With one row the value's own buffer is bound instead of a copy, so that Value must stay
        // unchanged until the statement has run.
        if (n == 1 && param_kind((*rows[0])[p]) == ParamKind::Text) col.in_place = (*rows[0])[p].text().data();
        break;
      }
      texts.resize(n);
      std::size_t longest = 0;
      for (std::size_t r = 0; r < n; ++r) {
        const Value& v = (*rows[r])[p];
        if (param_kind(v) != ParamKind::Text) continue;
        texts[r] = utf8_to_utf16(v.text());
        longest = std::max(longest, texts[r].size());
      }
      // Example: texts "ab" and "héllo" give 5 units at most and element (5 + 1) × 2 = 12 bytes;
      // the extra unit stays zero as a terminator.
      col.c_type = SQL_C_WCHAR, col.sql_type = SQL_WVARCHAR;
      col.column_size = std::max<std::size_t>(longest, 1);
      col.element = static_cast<SQLLEN>((longest + 1) * sizeof(char16_t));
      break;
    }
    case ParamKind::Null:
    case ParamKind::Other:
      // Nothing of it reaches the driver: every row sends NULL.
      col.c_type = SQL_C_CHAR, col.sql_type = SQL_VARCHAR, col.column_size = 1, col.element = 1;
      break;
  }
}

// Row r's value written into its cell, with its length indicator.
void write_cell(ParamColumn& col, ParamKind kind, const Value& v, std::size_t r, bool utf8_text,
                const std::vector<std::u16string>& texts) {
  // Row r's cell lies at r × element; with in_place set, the text branch copies nothing into it.
  unsigned char* cell = col.data.data() + r * static_cast<std::size_t>(col.element);
  switch (kind) {
    case ParamKind::Integer: {
      const SQLINTEGER i = v.as_integer();
      std::memcpy(cell, &i, sizeof i);
      col.indicators[r] = sizeof i;
      break;
    }
    case ParamKind::Float: {
      const double d = v.as_float();
      std::memcpy(cell, &d, sizeof d);
      col.indicators[r] = sizeof d;
      break;
    }
    case ParamKind::Logic:
      *cell = v.as_logic() ? 1 : 0;
      col.indicators[r] = 1;
      break;
    case ParamKind::Date: {
      SQL_DATE_STRUCT d{};
      d.year = static_cast<SQLSMALLINT>(v.as_date().year);
      d.month = static_cast<SQLUSMALLINT>(v.as_date().month);
      d.day = static_cast<SQLUSMALLINT>(v.as_date().day);
      std::memcpy(cell, &d, sizeof d);
      col.indicators[r] = sizeof d;
      break;
    }
    case ParamKind::Text:
      if (utf8_text) {
        const std::string& text = v.text();
        if (!col.in_place) std::memcpy(cell, text.data(), text.size());
        col.indicators[r] = static_cast<SQLLEN>(text.size());
        // A text that ends with its terminator where it lies is given so:
        // a driver then reads it in place instead of copying it to end it.
        if (col.in_place && std::memchr(text.data(), '\0', text.size()) == nullptr) col.indicators[r] = SQL_NTS;
        break;
      }
      // Copied without a terminator; the cell's remaining zero bytes follow it.
      std::memcpy(cell, texts[r].data(), texts[r].size() * sizeof(char16_t));
      col.indicators[r] = static_cast<SQLLEN>(texts[r].size() * sizeof(char16_t));
      break;
    case ParamKind::Null:
    case ParamKind::Other: break;
  }
}

// The cells of a position, a NULL indicator where no value is sent.
void fill_column(ParamColumn& col, ParamKind kind, const ParamRows& rows, std::size_t p, bool utf8_text,
                 const std::vector<std::u16string>& texts) {
  const std::size_t n = rows.size();
  // In-place columns need no buffer of their own. Every indicator starts as SQL_NULL_DATA, so any
  // row left unwritten is sent as NULL.
  if (!col.in_place) col.data.assign(n * static_cast<std::size_t>(col.element), 0);
  col.indicators.assign(n, SQL_NULL_DATA);
  // Other kinds never reach write_cell, so every row of such a position is NULL.
  if (kind == ParamKind::Other) return;
  for (std::size_t r = 0; r < n; ++r) {
    const Value& v = (*rows[r])[p];
    if (param_kind(v) != ParamKind::Null) write_cell(col, kind, v, r, utf8_text, texts);
  }
}

}  // namespace

// Each position gets its own arrays of values and indicators. The driver keeps the addresses of
// params_processed_ and param_status_ and writes them during execution, so param_status_ has to be
// at its final size before this and unchanged until the next reset.
void Statement::set_parameter_array(std::size_t rows) {
  if (!succeeded(SQLSetStmtAttrW(handle_, SQL_ATTR_PARAM_BIND_TYPE,
                                 reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0)))
    fail("SQLSetStmtAttr(SQL_ATTR_PARAM_BIND_TYPE)");
  if (!succeeded(SQLSetStmtAttrW(handle_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{rows}), 0)))
    fail("SQLSetStmtAttr(SQL_ATTR_PARAMSET_SIZE)");
  if (!succeeded(SQLSetStmtAttrW(handle_, SQL_ATTR_PARAMS_PROCESSED_PTR, &params_processed_, 0)))
    fail("SQLSetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR)");
  if (!succeeded(SQLSetStmtAttrW(handle_, SQL_ATTR_PARAM_STATUS_PTR, param_status_.data(), 0)))
    fail("SQLSetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR)");
}

void Statement::bind_parameters(const ParamRows& rows) {
  const std::size_t n = rows.size();
  const std::size_t width = rows.front()->size();
  params_.assign(width, ParamColumn{});
  // Every row starts as SQL_PARAM_UNUSED, so rows the driver never reached are not taken for
  // errors.
  param_status_.assign(n, SQL_PARAM_UNUSED);
  params_processed_ = 0;
  // Has to follow the assign above, since it hands param_status_'s buffer to the driver.
  set_parameter_array(n);

  const bool utf8_text = connection_->takes_utf8_text();
  for (std::size_t p = 0; p < width; ++p) {
    ParamColumn& col = params_[p];
    const ParamKind kind = column_kind(rows, p);
    // Filled only for UTF-16 text positions and read by fill_column right after.
    std::vector<std::u16string> texts;
    describe_column(col, kind, rows, p, utf8_text, texts);
    fill_column(col, kind, rows, p, utf8_text, texts);
    // The driver only reads the buffer.
    void* buffer = col.in_place ? const_cast<char*>(col.in_place) : static_cast<void*>(col.data.data());
    SQLRETURN rc = SQLBindParameter(handle_, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, col.c_type,
                                    col.sql_type, col.column_size, col.digits, buffer, col.element,
                                    col.indicators.data());
    if (!succeeded(rc)) fail("SQLBindParameter");
  }
}

// Appends one ColumnDescription per result column; a statement without a result set reports zero,
// leaving columns_ empty.
void Statement::describe_result() {
  SQLSMALLINT count = 0;
  if (!succeeded(SQLNumResultCols(handle_, &count))) fail("SQLNumResultCols");
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    std::u16string name(256, u'\0');
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    SQLRETURN rc = SQLDescribeColW(handle_, static_cast<SQLUSMALLINT>(i), wide(name),
                                   static_cast<SQLSMALLINT>(name.size()), &name_length, &type, &size, &digits,
                                   &nullable);
    // As with diagnostic messages, a name of name_length characters or more was cut and is read
    // again into name_length + 1 units.
    if (rc == SQL_SUCCESS_WITH_INFO && name_length >= static_cast<SQLSMALLINT>(name.size())) {
      name.assign(static_cast<std::size_t>(name_length) + 1, u'\0');
      rc = SQLDescribeColW(handle_, static_cast<SQLUSMALLINT>(i), wide(name), static_cast<SQLSMALLINT>(name.size()),
                           &name_length, &type, &size, &digits, &nullable);
    }
    if (!succeeded(rc)) fail("SQLDescribeCol");
    name.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(name_length, 0)), name.size()));
    // Only SQL_NO_NULLS counts as not nullable; SQL_NULLABLE_UNKNOWN counts as nullable.
    columns_.push_back({utf16_to_utf8(name), type, size, digits, nullable != SQL_NO_NULLS});
  }
}

// Resets, prepares unless direct, checks and binds rows when given, executes and checks for failed
// parameter rows. Returns the affected-row count and column names; with result columns the cursor
// stays open for fetch_all.
ExecResult Statement::run(std::string_view sql, const ParamRows* rows, bool direct) {
  reset();
  if (!direct) prepare(sql);
  if (rows) {
    check_rows(*rows);
    bind_parameters(*rows);
  } else {
    // reset leaves statement attributes as they were, so the array size and status pointers from
    // an earlier run are set back to one set and no pointers.
    SQLSetStmtAttrW(handle_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
    SQLSetStmtAttrW(handle_, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLSetStmtAttrW(handle_, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  }

  SQLRETURN rc = SQL_ERROR;
  if (direct) {
    // The handle no longer holds the text prepared before.
    prepared_ = false;
    prepared_text_.clear();
    std::u16string text = utf8_to_utf16(sql);
    rc = SQLExecDirectW(handle_, wide(text), static_cast<SQLINTEGER>(text.size()));
    // SQL_NO_DATA is accepted: a searched UPDATE or DELETE affecting no rows returns it.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) fail("SQLExecDirect");
  } else {
    rc = SQLExecute(handle_);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) fail("SQLExecute");
  }
  // With an array, a driver may report success while some parameter rows failed.
  if (std::any_of(param_status_.begin(), param_status_.end(),
                  [](SQLUSMALLINT s) { return s == SQL_PARAM_ERROR; })) {
    // param_status_ is empty when no rows were bound, so this check applies only to parameter
    // arrays.
    auto records = records_or(diagnostics(SQL_HANDLE_STMT, handle_), "HY000", "Some parameter rows failed");
    throw DatabaseError(std::move(records));
  }

  describe_result();
  SQLLEN count = -1;
  if (rc != SQL_NO_DATA && !succeeded(SQLRowCount(handle_, &count))) fail("SQLRowCount");
  // SQL_NO_DATA leaves no row count to ask for and means zero rows.
  if (rc == SQL_NO_DATA) count = 0;
  const std::size_t sets = rows ? rows->size() : 1;
  if (sets > 1 && columns_.empty()) {
    // A driver that counts every parameter row on its own gives each count as
    // a further result; otherwise the count covers the whole array.
    SQLUINTEGER row_counts = 0;
    SQLGetInfoW(connection_->handle(), SQL_PARAM_ARRAY_ROW_COUNTS, &row_counts, sizeof row_counts, nullptr);
    // Example: three rows each inserting one row give 1 from the first result and 1 from each of
    // two more, 3 in all; counts of zero or below, or unreadable ones, add nothing.
    if (row_counts == SQL_PARC_BATCH && count >= 0) {
      for (;;) {
        SQLRETURN more = SQLMoreResults(handle_);
        if (more == SQL_NO_DATA) break;
        if (!succeeded(more)) fail("SQLMoreResults");
        SQLLEN next = -1;
        if (succeeded(SQLRowCount(handle_, &next)) && next > 0) count += next;
      }
    }
    // A count still unknown falls back to the number of parameter sets processed.
    if (count < 0) count = static_cast<SQLLEN>(params_processed_);
  }
  // fetch_all reads only when this is set.
  cursor_open_ = !columns_.empty();

  ExecResult result;
  result.affected_rows = count;
  for (const ColumnDescription& c : columns_) result.column_names.push_back(c.name);
  return result;
}

ExecResult Statement::execute(std::string_view sql) { return run(sql, nullptr); }

ExecResult Statement::execute_rows(std::string_view sql, const Series& rows) {
  // The statement is reset before the rows are converted, so a refused row still leaves it without
  // a cursor or bindings.
  reset();
  const ParamRows values = values_of_blocks(rows);
  return run(sql, &values);
}

ExecResult Statement::execute_rows(std::string_view sql, const ParamRows& rows) { return run(sql, &rows); }

ExecResult Statement::execute_values(std::string_view sql, const Series& values) {
  // The values are sent as a single parameter row.
  const ParamRows rows{&values};
  return run(sql, &rows);
}

ExecResult Statement::execute_direct(std::string_view sql, const Series& values) {
  // Empty values run the text with no parameters bound at all.
  if (values.empty()) return run(sql, nullptr, true);
  const ParamRows rows{&values};
  return run(sql, &rows, true);
}

namespace {

// One value of the current row, read whole into the column's buffers as the
// single row there.
void read_whole_value(SQLHSTMT handle, SQLUSMALLINT column, ResultColumn& c) {
  // Fixed forms take one SQLGetData into the element-sized cell. Variable forms are read in 64 KiB
  // pieces, each piece's terminator dropped, then joined with one terminator added.
  const auto fail = [&] {
    throw DatabaseError(records_or(diagnostics(SQL_HANDLE_STMT, handle), "HY000", "SQLGetData failed"));
  };
  c.allocate(1);
  if (!c.variable()) {
    const SQLRETURN rc = SQLGetData(handle, column, c.c_type, c.data.data(), c.element, c.indicators.data());
    if (!succeeded(rc)) fail();
    return;
  }
  // Texts end with a terminator in every piece; byte strings do not.
  const SQLLEN terminator = c.form == CellForm::Text ? SQLLEN{sizeof(char16_t)} : c.form == CellForm::Decimal ? 1 : 0;
  std::vector<unsigned char> whole;
  std::vector<unsigned char> piece(std::size_t{1} << 16);
  // Usable bytes of a piece, the rest going to the terminator: 65536 − 2 = 65534 for text.
  const SQLLEN room = static_cast<SQLLEN>(piece.size()) - terminator;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(handle, column, c.c_type, piece.data(), static_cast<SQLLEN>(piece.size()), &indicator);
    // SQL_NO_DATA means every piece was already taken; the value read so far is kept.
    if (rc == SQL_NO_DATA) break;
    if (!succeeded(rc)) fail();
    if (indicator == SQL_NULL_DATA) {
      c.indicators[0] = SQL_NULL_DATA;
      return;
    }
    // The indicator gives the bytes left before this piece; above room the piece is full. Example:
    // 100000 bytes of UTF-16 text come as 65534, then 34466 with indicator 34466, which ends the
    // loop.
    const bool more = indicator == SQL_NO_TOTAL || indicator > room;
    whole.insert(whole.end(), piece.begin(), piece.begin() + (more ? room : indicator));
    if (!more) break;
  }
  // element is set so capacity() equals the joined length, and the indicator to that length, so
  // convert_cell reads the value whole.
  c.element = static_cast<SQLLEN>(whole.size()) + terminator;
  whole.resize(whole.size() + static_cast<std::size_t>(terminator), 0);
  c.data = std::move(whole);
  c.indicators[0] = static_cast<SQLLEN>(c.data.size()) - terminator;
}

// The buffers of a result's columns, bound column-wise over a row array,
// and the rows read through them.
class ResultReader {
 public:
  // The row-set size is how many rows fit 4 MiB of cells and indicators, between 1 and 1024.
  // Examples: one integer column takes 16 bytes a row, giving 1024; one text column of unknown
  // size takes 32778, giving 127.
  ResultReader(SQLHSTMT handle, const std::vector<ColumnDescription>& columns, bool scrollable)
      : handle_(handle), scrollable_(scrollable) {
    cols_.reserve(columns.size());
    std::size_t row_bytes = 0;
    for (const ColumnDescription& d : columns) {
      cols_.push_back(result_column(d));
      row_bytes += static_cast<std::size_t>(cols_.back().element) + sizeof(SQLLEN);
    }
    constexpr std::size_t kBudget = 4u << 20;  // bytes of buffers per row set
    rowset_ = std::clamp<std::size_t>(kBudget / std::max<std::size_t>(row_bytes, 1), 1, 1024);
    // Sized here, before set_row_array hands its buffer to the driver.
    status_.assign(rowset_, SQL_ROW_NOROW);
  }

  // The driver writes fetched_ and status_ on every fetch, so those pointers must be cleared
  // before the reader is gone; fetch_all does this with its Unbind guard.
  void set_row_array() {
    if (!succeeded(SQLSetStmtAttrW(handle_, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)))
      statement_failed(handle_, "SQLSetStmtAttr(SQL_ATTR_ROW_BIND_TYPE)");
    if (!succeeded(SQLSetStmtAttrW(handle_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{rowset_}), 0)))
      statement_failed(handle_, "SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE)");
    if (!succeeded(SQLSetStmtAttrW(handle_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0)))
      statement_failed(handle_, "SQLSetStmtAttr(SQL_ATTR_ROWS_FETCHED_PTR)");
    if (!succeeded(SQLSetStmtAttrW(handle_, SQL_ATTR_ROW_STATUS_PTR, status_.data(), 0)))
      statement_failed(handle_, "SQLSetStmtAttr(SQL_ATTR_ROW_STATUS_PTR)");
  }

  // Every value read with SQLGetData, one row at a time: drivers read
  // columns that way only in order, and only from a row set of one row.
  void read_row_by_row(std::vector<Series>& out) {
    // Overrides the row array size from set_row_array with one row.
    if (!succeeded(SQLSetStmtAttrW(handle_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0)))
      statement_failed(handle_, "SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE)");
    for (;;) {
      SQLRETURN rc = SQLFetch(handle_);
      if (rc == SQL_NO_DATA) break;
      if (!succeeded(rc)) statement_failed(handle_, "SQLFetch");
      Series row;
      row.reserve(cols_.size());
      for (std::size_t i = 0; i < cols_.size(); ++i) {
        // Columns are read left to right, each after the one before, as SQLGetData requires.
        read_whole_value(handle_, static_cast<SQLUSMALLINT>(i + 1), cols_[i]);
        // Row 0, because read_whole_value leaves the value as the single row.
        row.push_back(convert_cell(cols_[i], 0));
      }
      out.push_back(std::move(row));
    }
  }

  // The rows a row set at a time through the bound buffers.
  void read_row_sets(std::vector<Series>& out) {
    // All columns are bound before the first fetch, at the sizes result_column chose.
    for (std::size_t i = 0; i < cols_.size(); ++i) bind(i);
    SQLLEN first_row = 1;  // absolute position of the row set's first row
    for (;;) {
      SQLRETURN rc = SQLFetchScroll(handle_, SQL_FETCH_NEXT, 0);
      if (rc == SQL_NO_DATA) break;
      if (!succeeded(rc)) statement_failed(handle_, "SQLFetchScroll");
      // A value longer than its buffer: widen that column and read the row set again.
      for (int attempt = 0; widen_cut_columns(); ++attempt) {
        // Re-reading needs the static cursor asked for in the Statement constructor; without it,
        // or when values are still cut after eight re-reads, the fetch fails with SQLSTATE 01004.
        if (!scrollable_ || attempt >= 8) {
          throw DatabaseError(records_or(diagnostics(SQL_HANDLE_STMT, handle_), "01004",
                                         "String data, right truncated"));
        }
        // The same row set is fetched again by its absolute position into the widened buffers.
        rc = SQLFetchScroll(handle_, SQL_FETCH_ABSOLUTE, first_row);
        if (!succeeded(rc)) statement_failed(handle_, "SQLFetchScroll");
      }
      append_rows(out);
      // Example: a first row set of 127 rows moves first_row from 1 to 128.
      first_row += static_cast<SQLLEN>(fetched_);
    }
  }

 private:
  // Reallocates for rowset_ rows and binds again; values already fetched into the old buffer are
  // lost, hence the re-fetch after widening.
  void bind(std::size_t i) {
    ResultColumn& c = cols_[i];
    c.allocate(rowset_);
    if (!succeeded(SQLBindCol(handle_, static_cast<SQLUSMALLINT>(i + 1), c.c_type, c.data.data(), c.element,
                              c.indicators.data())))
      statement_failed(handle_, "SQLBindCol");
  }

  // Widens, and binds again, each column that a value of the row set was
  // cut in; whether there was one.
  bool widen_cut_columns() {
    bool cut = false;
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      ResultColumn& c = cols_[i];
      SQLLEN needed = 0;
      for (std::size_t r = 0; r < fetched_; ++r) {
        if (!is_cut(c, r)) continue;
        // The column grows to fit its longest cut value, or to double its capacity when the driver
        // gave no total. Example: capacity 400 with indicators 1000 and 600 gives 1000;
        // SQL_NO_TOTAL gives 800.
        needed = std::max(needed, c.indicators[r] == SQL_NO_TOTAL ? c.capacity() * 2 : c.indicators[r]);
      }
      if (needed == 0) continue;
      cut = true;
      // Adds back the terminator room: 1000 for a text column gives element 1002.
      c.element = needed + (c.element - c.capacity());
      bind(i);
    }
    return cut;
  }

  void append_rows(std::vector<Series>& out) const {
    for (std::size_t r = 0; r < fetched_; ++r) {
      // Deleted rows are skipped; a row with an error stops the read with the statement's records.
      if (status_[r] == SQL_ROW_DELETED) continue;
      if (status_[r] == SQL_ROW_ERROR) statement_failed(handle_, "SQLFetchScroll");
      Series row;
      row.reserve(cols_.size());
      for (const ResultColumn& c : cols_) row.push_back(convert_cell(c, r));
      out.push_back(std::move(row));
    }
  }

  SQLHSTMT handle_;
  bool scrollable_;
  std::vector<ResultColumn> cols_;
  // Rows per row set, fixed at construction.
  std::size_t rowset_ = 1;
  // Rows the last fetch returned, written by the driver through the pointer set in set_row_array.
  SQLULEN fetched_ = 0;
  std::vector<SQLUSMALLINT> status_;
};

// Puts the statement back to a row set of one row without bound buffers.
struct Unbind {
  SQLHSTMT h;
  // Runs on leaving fetch_all by return or exception: closes the cursor and clears the driver's
  // pointers to the reader's fetched_ and status_.
  ~Unbind() {
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_UNBIND);
    SQLSetStmtAttrW(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
    SQLSetStmtAttrW(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttrW(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  }
};

}  // namespace

// Returns every row of the open result once; later calls return nothing until another run opens a
// cursor.
std::vector<Series> Statement::fetch_all() {
  std::vector<Series> out;
  if (!cursor_open_) return out;
  // Cleared first, so a failed read does not leave a cursor counted as open.
  cursor_open_ = false;

  ResultReader reader(handle_, columns_, scrollable_);
  // The buffers live in this call only: unbind them whatever happens.
  const Unbind unbind{handle_};
  reader.set_row_array();
  // With a long column in the result every value is read with SQLGetData.
  bool any_long = false;
  // Example: one SQL_LONGVARCHAR column among ten integer columns sends every column through
  // SQLGetData, one row at a time.
  for (const ColumnDescription& d : columns_) any_long = any_long || is_long_column(d.sql_type);
  if (any_long)
    reader.read_row_by_row(out);
  else
    reader.read_row_sets(out);
  return out;
}

namespace {

// SQLSTATE class 08 marks a connection exception; otherwise the driver's SQL_ATTR_CONNECTION_DEAD
// is asked, and a failed query of it counts as not lost.
bool says_connection_lost(const DatabaseError& failure, const Connection& connection) {
  for (const DiagnosticRecord& record : failure.records())
    if (record.sqlstate.rfind("08", 0) == 0) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  return succeeded(SQLGetConnectAttr(connection.handle(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
         dead == SQL_CD_TRUE;
}

}  // namespace

// Failures other than DatabaseError are never taken for a lost connection. When the records say
// nothing, a SELECT 1 on the same statement decides: success means alive. The probe resets the
// statement, so its earlier cursor and bindings are gone afterwards.
bool connection_lost(const Failure& failure, Statement& statement) {
  const auto* database = dynamic_cast<const DatabaseError*>(&failure);
  if (!database) return false;
  if (says_connection_lost(*database, *statement.connection())) return true;
  try {
    statement.execute("SELECT 1");
    static_cast<void>(statement.fetch_all());
    return false;
  } catch (const DatabaseError& probe) {
    return says_connection_lost(probe, *statement.connection());
  }
}

// A fresh statement is made for the probe, so the caller's statements are left untouched.
bool connection_lost(const Failure& failure, const std::shared_ptr<Connection>& connection) {
  try {
    Statement probe(connection);
    return connection_lost(failure, probe);
  } catch (const DatabaseError& e) {
    // Not even a statement can be made on it.
    return says_connection_lost(e, *connection);
  }
}

}  // namespace korvane
