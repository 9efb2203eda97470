// Statements against the real drivers: SQLite3 on a temporary file and the
// PostgreSQL server of the test run (skipped when none is named).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/odbc.h"
#include "db_fixture.h"

namespace korvane {
namespace {

using test::TempFolder;

enum class Driver { SQLite, PostgreSQL };

// Gives each instantiation a readable suffix, so a test reports as
// Drivers/StatementTest.Name/SQLite or /PostgreSQL instead of a bare index.
std::string driver_name(const ::testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::SQLite ? "SQLite" : "PostgreSQL";
}

class StatementTest : public ::testing::TestWithParam<Driver> {
 protected:
  // Runs before every test, so each test gets its own environment, connection and statement; on
  // SQLite the database file sits in the test's own temporary folder and starts empty.
  void SetUp() override {
    env_ = std::make_shared<OdbcEnvironment>();
    if (GetParam() == Driver::SQLite) {
      std::string file = folder_.file("test.db");
      connection_string_ = test::sqlite_connection_string(file);
    } else {
      KORVANE_REQUIRE_PG(pg);
      // Booleans come back as SQL_BIT only with this driver option; by
      // default the PostgreSQL driver reports them as text.
      connection_string_ = test::pg_connection_string(pg) + ";BoolsAsChar=0";
    }
    // The statement shares this connection, which lets the tests call begin, commit and rollback
    // on connection_ around statements run through stmt_.
    connection_ = Connection::open(env_, connection_string_);
    stmt_ = std::make_unique<Statement>(connection_);
  }

  // Most expectations that differ between drivers branch on this, mainly where PostgreSQL returns
  // BIGINT results as digit strings.
  bool pg() const { return GetParam() == Driver::PostgreSQL; }
  // Dropping the table first means rows left by an earlier run on a shared server cannot change
  // the counts a test expects.
  std::string table(const std::string& stem) {
    std::string name = test::test_table(stem);
    stmt_->execute("DROP TABLE IF EXISTS " + name);
    return name;
  }
  // Opens a separate connection with the same string; it sees only what the main connection has
  // committed, which is what the autocommit test watches.
  std::shared_ptr<Connection> second_connection() { return Connection::open(env_, connection_string_); }
  // Returns the raw value because its kind depends on the driver: a string on PostgreSQL, where
  // COUNT(*) is BIGINT, and an integer on SQLite.
  Value count_rows(const std::string& name) {
    stmt_->execute("SELECT COUNT(*) FROM " + name);
    return stmt_->fetch_all().at(0).at(0);
  }

  // Declared first, so it is built before and destroyed after the connection members (members are
  // destroyed in reverse order), and the database file outlives the connection that uses it.
  TempFolder folder_;
  std::shared_ptr<OdbcEnvironment> env_;
  std::string connection_string_;
  std::shared_ptr<Connection> connection_;
  std::unique_ptr<Statement> stmt_;
};

// Wraps one row's values in a block, the shape execute_rows expects for each parameter row.
Value row(Series values) { return Value::block(std::move(values)); }

// Kinds must match first, so integer 0 never equals string "0"; floats are compared exactly, which
// holds here because values such as i + 0.25 are exactly representable.
bool same_value(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_float()) return a.as_float() == b.as_float();
  return strict_equal(a, b);
}

// Used only in failure messages; text-carrying kinds are checked before integer, float and logic
// and print their kind name followed by the text.
std::string show(const Value& v) {
  if (v.is_none()) return "none";
  if (v.has_text()) return std::string(kind_name(v.kind())) + " " + v.text();
  if (v.is_integer()) return "integer " + std::to_string(v.as_integer());
  if (v.is_float()) return "float " + std::to_string(v.as_float());
  if (v.is_logic()) return v.as_logic() ? "true" : "false";
  return kind_name(v.kind());
}

// The columns cycle at different periods, so for example row 10 holds id 10, f 10.25, words[3],
// flag false (10 % 3 is 1) and maybe none (10 % 5 is 0).
TEST_P(StatementTest, TenThousandMixedRowsGoInOneArrayExecutionAndComeBackEqual) {
  const std::string t = table("mixed");
  stmt_->execute("CREATE TABLE " + t +
                 " (id INTEGER, f DOUBLE PRECISION, txt VARCHAR(40), flag BOOLEAN, maybe INTEGER)");
  const char* words[] = {"plain", "Grüße aus Köln", "Ελληνικά", "日本語テキスト", "emoji 😀🎉 mixed", "it's \"quoted\"", ""};
  Series rows;
  for (int i = 0; i < 10000; ++i) {
    rows.push_back(row({Value::integer(i), Value::floating(i + 0.25), Value::string(words[i % 7]),
                        Value::logic(i % 3 == 0), i % 5 == 0 ? Value::none() : Value::integer(-i)}));
  }
  // One transaction around the whole array keeps the ten thousand rows in a single commit.
  connection_->begin();
  const ExecResult r = stmt_->execute_rows("INSERT INTO " + t + " (id, f, txt, flag, maybe) VALUES (?,?,?,?,?)", rows);
  connection_->commit();
  EXPECT_EQ(r.affected_rows, 10000);
  EXPECT_FALSE(r.has_result_set());
  EXPECT_EQ(stmt_->prepare_count(), 3u);  // the DROP, the CREATE and the INSERT

  const ExecResult s = stmt_->execute("SELECT id, f, txt, flag, maybe FROM " + t + " ORDER BY id");
  EXPECT_EQ(s.column_names, (std::vector<std::string>{"id", "f", "txt", "flag", "maybe"}));
  const std::vector<Series> back = stmt_->fetch_all();
  ASSERT_EQ(back.size(), rows.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    // rows[i] is a block, so items() gives the Series of values that was sent for that row.
    const Series& want = rows[i].items();
    ASSERT_EQ(back[i].size(), want.size());
    for (std::size_t c = 0; c < want.size(); ++c) {
      ASSERT_TRUE(same_value(back[i][c], want[c]))
          << "row " << i << " column " << c << ": " << show(back[i][c]) << " != " << show(want[c]);
    }
  }
}

// Each malformed parameter array must throw ParameterError, and the count at the end proves that
// not even its valid first row reached the table.
TEST_P(StatementTest, RefusedParameterRowsExecuteNothing) {
  const std::string t = table("checks");
  stmt_->execute("CREATE TABLE " + t + " (a INTEGER, b VARCHAR(10))");
  const std::string insert = "INSERT INTO " + t + " (a, b) VALUES (?,?)";
  struct Case {
    const char* name;
    Series rows;
    ParameterError::Reason reason;
    const char* mentions;
  };
  // In each case the first row sets the length and the kinds for each position, and a later row
  // breaks them; the empty case has no first row at all.
  const Case cases[] = {
      {"rows of different lengths",
       {row({Value::integer(1), Value::string("x")}), row({Value::integer(2)})},
       ParameterError::Reason::InvalidArgument,
       "Invalid argument"},
      {"integer and string in one position",
       {row({Value::integer(1), Value::string("x")}), row({Value::string("2"), Value::string("y")})},
       ParameterError::Reason::NotSameType,
       "integer and string"},
      {"date and string in one position",
       {row({Value::integer(1), Value::date({2024, 1, 2})}), row({Value::integer(2), Value::string("y")})},
       ParameterError::Reason::NotSameType,
       "date and string"},
      {"a row that is not a block",
       {row({Value::integer(1), Value::string("x")}), Value::integer(7)},
       ParameterError::Reason::NotABlock,
       "integer"},
      {"no rows", {}, ParameterError::Reason::InvalidArgument, "no parameter rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      stmt_->execute_rows(insert, c.rows);
      // Reaching this line means execute_rows took a malformed array without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const ParameterError& e) {
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
  // Zero rows after all the refusals shows the checks run before anything executes.
  EXPECT_TRUE(same_value(count_rows(t), pg() ? Value::string("0") : Value::integer(0)));

  // Text beside none in one position is one kind: the none goes as NULL. So
  // does a position of none only.
  stmt_->execute_rows(insert, {row({Value::integer(1), Value::string("x")}), row({Value::integer(2), Value::none()}),
                               row({Value::none(), Value::word("none")})});
  // COALESCE sorts the row with a NULL a as 99, so it comes after the rows with a = 1 and a = 2.
  stmt_->execute("SELECT a, b FROM " + t + " ORDER BY COALESCE(a, 99)");
  const auto back = stmt_->fetch_all();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_TRUE(same_value(back[0][1], Value::string("x")));
  EXPECT_TRUE(back[1][1].is_none());
  EXPECT_TRUE(back[2][0].is_none());
  EXPECT_TRUE(back[2][1].is_none());
}

// Covers single-row execution, NULLs, statements that match nothing and row counts, including an
// array whose rows change unequal numbers of rows.
TEST_P(StatementTest, SingleRowsNoDataAndRowCounts) {
  const std::string t = table("single");
  stmt_->execute("CREATE TABLE " + t + " (id INTEGER, name VARCHAR(20), born DATE)");
  const std::string insert = "INSERT INTO " + t + " (id, name, born) VALUES (?,?,?)";
  EXPECT_EQ(stmt_->execute_values(insert, {Value::integer(1), Value::string("Ann"), Value::date({1990, 5, 17})})
                .affected_rows,
            1);
  EXPECT_EQ(stmt_->execute_values(insert, {Value::integer(2), Value::string("Bob"), Value::none()}).affected_rows, 1);
  // Positions of none only go as NULL into columns of any type.
  EXPECT_EQ(stmt_->execute_values(insert, {Value::none(), Value::none(), Value::none()}).affected_rows, 1);
  // An array of two rows reports the sum of its changes, here 2.
  EXPECT_EQ(stmt_->execute_rows(insert, {row({Value::integer(3), Value::none(), Value::none()}),
                                         row({Value::integer(4), Value::none(), Value::none()})})
                .affected_rows,
            2);
  // Keeps only ids 1 and 2: the all-NULL row and the rows with ids 3 and 4 go.
  stmt_->execute("DELETE FROM " + t + " WHERE id IS NULL OR id > 2");

  // An UPDATE or DELETE that matches nothing succeeds with no rows.
  EXPECT_EQ(stmt_->execute("UPDATE " + t + " SET name = 'x' WHERE id = -1").affected_rows, 0);
  // The parameter matches no row, and the result is a count of 0, not an error.
  EXPECT_EQ(stmt_->execute_values("DELETE FROM " + t + " WHERE id = ?", {Value::integer(-5)}).affected_rows, 0);
  // A parameter array counts every row it changed.
  EXPECT_EQ(stmt_->execute_rows("UPDATE " + t + " SET name = ? WHERE id = ?",
                                {row({Value::string("A"), Value::integer(1)}), row({Value::string("B"), Value::integer(2)}),
                                 row({Value::string("C"), Value::integer(3)})})
                .affected_rows,
            2);

  // After the array update, id 1 holds "A" and id 2 holds "B"; the row for id 3 matched nothing,
  // so the update counted 2.
  stmt_->execute("SELECT id, name, born FROM " + t + " ORDER BY id");
  const auto back = stmt_->fetch_all();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(same_value(back[0][1], Value::string("A")));
  EXPECT_TRUE(same_value(back[0][2], Value::date({1990, 5, 17})));
  // Bob's birth date was inserted as none and comes back as none.
  EXPECT_TRUE(back[1][2].is_none());
  // A second fetch finds the result used up.
  EXPECT_TRUE(stmt_->fetch_all().empty());
  // A statement without a result fetches nothing.
  stmt_->execute("DELETE FROM " + t + " WHERE id = 2");
  // A DELETE produces no result set, so fetch_all returns an empty list instead of failing.
  EXPECT_TRUE(stmt_->fetch_all().empty());
}

// Each column type maps to one value kind, and several of those kinds differ between the two
// drivers, as the expected list shows.
TEST_P(StatementTest, ResultValuesFollowTheColumnTypes) {
  const std::string t = table("types");
  stmt_->execute("CREATE TABLE " + t +
                 " (vc VARCHAR(5), i INTEGER, s SMALLINT, bi BIGINT, n1 NUMERIC(10,2), n2 NUMERIC(12,0), d " +
                 (pg() ? "DOUBLE PRECISION" : "DOUBLE") +
                 ", b BOOLEAN, dt DATE, ts TIMESTAMP, tm TIME, lt TEXT, bin " + (pg() ? "BYTEA" : "BLOB") +
                 ", nul INTEGER)");
  // (The SQLite driver misreads characters beyond U+FFFF in SQL text, so
  // the first value goes as a parameter.)
  stmt_->execute_values("INSERT INTO " + t + " VALUES (?, 7, -3, 9007199254740993, 12.50, 42, 0.5, " +
                            (pg() ? "true" : "1") + ", '2024-03-01', '2024-03-01 10:20:30', '10:20:30', 'long', " +
                            (pg() ? "'xy'" : "X'7879'") + ", NULL)",
                        {Value::string("ab😀cd")});
  // SELECT * returns the columns in declared order, which the positions in want rely on.
  stmt_->execute("SELECT * FROM " + t);
  const auto back = stmt_->fetch_all();
  ASSERT_EQ(back.size(), 1u);
  const Series& r = back[0];
  const Value want[] = {
      Value::string("ab😀cd"),
      Value::integer(7),
      Value::integer(-3),
      Value::string("9007199254740993"),  // BIGINT keeps its digits
      Value::floating(12.5),
      pg() ? Value::integer(42) : Value::floating(42),  // the SQLite driver reports NUMERIC as DOUBLE
      Value::floating(0.5),
      Value::logic(true),
      Value::date({2024, 3, 1}),
      Value::string("2024-03-01 10:20:30"),
      Value::string("10:20:30"),
      Value::string("long"),  // long text, read whole
      Value::string("xy"),    // bytea is a long byte string, a blob is not
      Value::none(),
  };
  // The column count must match before the loop indexes want by c.
  ASSERT_EQ(r.size(), std::size(want));
  for (std::size_t c = 0; c < r.size(); ++c) {
    EXPECT_TRUE(same_value(r[c], want[c])) << "column " << c << ": " << show(r[c]) << " != " << show(want[c]);
  }

  // COUNT(*) is a BIGINT on PostgreSQL and an INTEGER on SQLite.
  EXPECT_TRUE(same_value(count_rows(t), pg() ? Value::string("1") : Value::integer(1)));
}

// Long texts (PostgreSQL's driver reports `text` and a `varchar` above 255
// as long) and long byte strings come back whole, beside bound columns,
// over several rows, NULL included; texts longer than one piece of the
// reading, with characters beyond U+FFFF at the seams.
TEST_P(StatementTest, LongColumnsAreReadWhole) {
  // The path column holds short texts beside the long columns in the same rows.
  const std::string t = table("long");
  stmt_->execute("CREATE TABLE " + t + " (id INTEGER, path TEXT, note VARCHAR(500), extra TEXT, bin " +
                 (pg() ? "BYTEA" : "BLOB") + ")");
  std::string big;
  // The pieces alternate between a 4-byte character and "abc" plus a 2-byte character, so
  // multi-byte sequences fall at shifting offsets and some straddle the boundaries between read
  // pieces.
  for (int i = 0; big.size() < 300000; ++i) big += (i % 7 == 0 ? "\xF0\x9F\x98\x80" : "abc\xC3\xA9");
  // 400 characters exceeds the 255 at which PostgreSQL's driver reports a varchar as long.
  const std::string note(400, 'n');
  stmt_->execute_values("INSERT INTO " + t + " (id, path, note, extra) VALUES (1, ?, ?, NULL)",
                        {Value::string("in/a.xml"), Value::string(note)});
  stmt_->execute_values("INSERT INTO " + t + " (id, path, note, extra) VALUES (2, ?, NULL, ?)",
                        {Value::string("in/b.xml"), Value::string(big)});
  // Both expressions make 140000 bytes: 70000 repeats of the two hex bytes 00ff on PostgreSQL, and
  // zero bytes on SQLite.
  stmt_->execute("UPDATE " + t + " SET bin = " + (pg() ? "decode(repeat('00ff', 70000), 'hex')" : "zeroblob(140000)") +
                 " WHERE id = 2");
  stmt_->execute("SELECT id, path, note, extra, bin FROM " + t + " ORDER BY id");
  const auto back = stmt_->fetch_all();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(same_value(back[0][0], Value::integer(1)));
  EXPECT_TRUE(same_value(back[0][1], Value::string("in/a.xml"))) << show(back[0][1]);
  EXPECT_TRUE(same_value(back[0][2], Value::string(note))) << show(back[0][2]);
  EXPECT_TRUE(back[0][3].is_none());
  EXPECT_TRUE(back[0][4].is_none());
  EXPECT_TRUE(same_value(back[1][1], Value::string("in/b.xml")));
  EXPECT_TRUE(back[1][2].is_none());
  ASSERT_TRUE(back[1][3].is_string());
  EXPECT_EQ(back[1][3].text().size(), big.size());
  EXPECT_TRUE(back[1][3].text() == big);
  ASSERT_TRUE(back[1][4].is_string());
  // The byte length is checked before the content so that a cut value fails here.
  ASSERT_EQ(back[1][4].text().size(), 140000u);
  // Only PostgreSQL's value has a pattern worth checking; on SQLite every byte is zero.
  if (pg()) {
    EXPECT_EQ(back[1][4].text().substr(0, 4), std::string("\x00\xFF\x00\xFF", 4));
  }
}

// A long text bound alone (as the value keeps it) and in a row array reaches
// the database byte for byte, non-ASCII and astral characters included: the
// database's own hex of the stored bytes is the oracle, not the reading back.
TEST_P(StatementTest, LongTextsAreStoredByteForByte) {
  // Storage is checked on the database side, so a fault that is undone when reading back cannot
  // hide a fault in writing.
  const std::string t = table("bytes");
  stmt_->execute("CREATE TABLE " + t + " (id INTEGER, v TEXT)");
  std::string big;
  // Pieces are 4 bytes when i % 5 is 0, "Köln " (6 bytes) when i % 3 is nonzero, and otherwise a
  // 3-byte character, so the three widths mix throughout the text.
  for (int i = 0; big.size() < 200000; ++i) big += i % 5 == 0 ? "\xF0\x9D\x84\x9E" : i % 3 ? "K\xC3\xB6ln " : "\xE6\x97\xA5";
  // Eight bytes in total: a, a 2-byte character, a 4-byte character and z.
  const std::string small = "a\xC3\xA9\xF0\x9F\x98\x80z";
  // Binds the long text as a single value; the array insert below binds it again among other rows.
  stmt_->execute_values("INSERT INTO " + t + " (id, v) VALUES (1, ?)", {Value::string(big)});
  stmt_->execute_rows("INSERT INTO " + t + " (id, v) VALUES (?, ?)",
                      Series{row({Value::integer(2), Value::string(small)}), row({Value::integer(3), Value::string(big)})});
  // Each row is compared in the database with the hex of the bytes it should hold.
  const auto hex = [&](const std::string& s) {
    // The comparison is plain text equality, so the case of the digits must match what the
    // database produces: lowercase from PostgreSQL's encode, uppercase from SQLite's hex.
    const char* digits = pg() ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    // High nibble first, then low, so the byte 0xC3 becomes "C3" (or "c3").
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
  };
  // On PostgreSQL, convert_to gives the stored text as UTF-8 bytes, and encode turns them into
  // hex.
  const std::string stored = pg() ? "encode(convert_to(v, 'UTF8'), 'hex')" : "hex(v)";
  for (int id = 1; id <= 3; ++id) {
    // The CAST makes the count an INTEGER on both drivers, so one expected integer 1 fits both.
    stmt_->execute_values("SELECT CAST(COUNT(*) AS INTEGER) FROM " + t + " WHERE id = ? AND " + stored + " = ?",
                          {Value::integer(id), Value::string(hex(id == 2 ? small : big))});
    const auto back = stmt_->fetch_all();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(same_value(back[0][0], Value::integer(1))) << "row " << id << ": " << show(back[0][0]);
  }
}

// SQLite does not hold values to their declared size; PostgreSQL does.
TEST(SqliteStatement, ValuesLongerThanTheReportedColumnSizeComeBackWhole) {
  // SQLite only, since PostgreSQL rejects values longer than a declared VARCHAR(3).
  TempFolder folder;
  auto connection = Connection::open(std::make_shared<OdbcEnvironment>(),
                                     test::sqlite_connection_string(folder.file("cut.db")));
  Statement stmt(connection);
  stmt.execute("CREATE TABLE cut (id INTEGER, v VARCHAR(3))");
  Series rows;
  std::string long_text(5000, 'x');
  long_text += "😀";
  for (int i = 0; i < 3000; ++i) {
    // Rows 999, 1999 and 2999 carry 5000 bytes plus a 4-byte character in a column declared for 3,
    // among rows whose "ab" fits.
    rows.push_back(row({Value::integer(i), Value::string(i % 1000 == 999 ? long_text : "ab")}));
  }
  // One transaction for all 3000 rows, as in the mixed-rows test.
  connection->begin();
  stmt.execute_rows("INSERT INTO cut VALUES (?,?)", rows);
  connection->commit();
  stmt.execute("SELECT id, v FROM cut ORDER BY id");
  const auto back = stmt.fetch_all();
  ASSERT_EQ(back.size(), rows.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    // items()[1] is the text that was sent for the row, so a value cut to the reported size fails
    // here.
    ASSERT_TRUE(same_value(back[i][1], rows[i].items()[1])) << "row " << i;
  }
}

// prepare_count counts real prepares, so repeated runs of one SQL text, whether with single values
// or an array, must reuse the prepared statement.
TEST_P(StatementTest, TheSameTextIsPreparedOnce) {
  const std::string t = table("prep");
  stmt_->execute("CREATE TABLE " + t + " (a INTEGER)");
  const std::string insert = "INSERT INTO " + t + " (a) VALUES (?)";
  // before already includes the DROP and CREATE, each of which was prepared once.
  const std::size_t before = stmt_->prepare_count();
  stmt_->execute_values(insert, {Value::integer(1)});
  stmt_->execute_rows(insert, {row({Value::integer(2)}), row({Value::integer(3)})});
  // The value run and the array run share one text, so together they add a single prepare.
  EXPECT_EQ(stmt_->prepare_count(), before + 1);
  EXPECT_EQ(stmt_->prepared_text(), insert);
  stmt_->execute("SELECT a FROM " + t);
  // The SELECT replaced the prepared text, so the insert is prepared again: insert, select and
  // insert make three.
  stmt_->execute_values(insert, {Value::integer(4)});
  EXPECT_EQ(stmt_->prepare_count(), before + 3);
  // 1 + 2 + 3 + 4 gives 10; on PostgreSQL SUM of INTEGER is BIGINT and so comes back as a string.
  stmt_->execute("SELECT SUM(a) FROM " + t);
  const Value sum = stmt_->fetch_all().at(0).at(0);
  EXPECT_TRUE(same_value(sum, pg() ? Value::string("10") : Value::integer(10))) << show(sum);
}

// The error must keep every diagnostic record, each with a five-character SQLSTATE, and what()
// must begin with the first record.
TEST_P(StatementTest, DriverErrorsCarryEveryDiagnosticRecord) {
  try {
    stmt_->execute("INSERT INTO no_such_table_here (a) VALUES (1)");
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), "ODBC");
    ASSERT_FALSE(e.records().empty());
    for (const DiagnosticRecord& r : e.records()) EXPECT_EQ(r.sqlstate.size(), 5u);
    if (pg()) {
      // 42P01 is PostgreSQL's SQLSTATE for an undefined table; other drivers may report a
      // different code.
      EXPECT_EQ(e.records()[0].sqlstate, "42P01");
    }
    EXPECT_NE(e.records()[0].message.find("no_such_table_here"), std::string::npos);
    const DiagnosticRecord& first = e.records()[0];
    // rfind from position 0 returning 0 means what() starts with "sqlstate native message" of the
    // first record.
    EXPECT_EQ(std::string(e.what()).rfind(first.sqlstate + " " + std::to_string(first.native_code) + " " + first.message, 0),
              0u)
        << e.what();
  }
  // Each record is written as SQLSTATE, native code and message, and the records are joined with
  // single spaces, negative codes included.
  EXPECT_EQ(diagnostic_text({{"42P01", 7, "no table"}, {"01000", -1, "second"}}), "42P01 7 no table 01000 -1 second");

  // A statement stays usable after a failure.
  stmt_->execute("SELECT 1");
  // SELECT 1 gives exactly one row, which shows the failed statement can still run queries.
  EXPECT_EQ(stmt_->fetch_all().size(), 1u);
}

TEST_P(StatementTest, AFailingRowFailsTheArrayExecution) {
  const std::string t = table("uniq");
  stmt_->execute("CREATE TABLE " + t + " (a INTEGER PRIMARY KEY)");
  Series rows;
  // Row 180 holds 5, the same key as row 5, so the primary key fails partway through the array.
  for (int i = 0; i < 250; ++i) rows.push_back(row({Value::integer(i == 180 ? 5 : i)}));
  connection_->begin();
  EXPECT_THROW(stmt_->execute_rows("INSERT INTO " + t + " (a) VALUES (?)", rows), DatabaseError);
  // Rows before the failing one may have gone in; the rollback removes them, so the count must be
  // zero.
  connection_->rollback();
  EXPECT_TRUE(same_value(count_rows(t), pg() ? Value::string("0") : Value::integer(0)));
}

// The second connection sees only committed rows, which tells autocommit apart from an open
// transaction.
TEST_P(StatementTest, AutocommitByDefaultAndTransactionsOnRequest) {
  const std::string t = table("tx");
  stmt_->execute("CREATE TABLE " + t + " (a INTEGER)");
  // On SQLite this opens the same file a second time.
  auto other = second_connection();
  Statement watcher(other);
  auto seen = [&] {
    watcher.execute("SELECT COUNT(*) FROM " + t);
    const Value v = watcher.fetch_all().at(0).at(0);
    // COUNT(*) is a string on PostgreSQL and an integer on SQLite, so both kinds are turned into
    // an int.
    return v.is_integer() ? v.as_integer() : std::stoi(v.text());
  };

  stmt_->execute("INSERT INTO " + t + " VALUES (1)");
  EXPECT_EQ(seen(), 1);  // committed by itself

  connection_->begin();
  // in_transaction reports the state set by begin and cleared by rollback or commit.
  EXPECT_TRUE(connection_->in_transaction());
  stmt_->execute_values("INSERT INTO " + t + " VALUES (?)", {Value::integer(2)});
  connection_->rollback();
  EXPECT_FALSE(connection_->in_transaction());
  // The rolled-back insert of 2 is invisible, and the count stays at the one autocommitted row.
  EXPECT_EQ(seen(), 1);

  connection_->begin();
  stmt_->execute_values("INSERT INTO " + t + " VALUES (?)", {Value::integer(3)});
  connection_->commit();
  // The committed insert of 3 brings the count to 2.
  EXPECT_EQ(seen(), 2);

  // Autocommit is back after the transaction.
  stmt_->execute("INSERT INTO " + t + " VALUES (4)");
  EXPECT_EQ(seen(), 3);
}

TEST_P(StatementTest, QueryTimeout) {
  // A large timeout set and read back unchanged checks the round trip on both drivers.
  stmt_->set_query_timeout(7200);
  EXPECT_EQ(stmt_->query_timeout(), 7200u);
  // The rest uses pg_sleep, which only PostgreSQL has.
  if (!pg()) return;
  stmt_->set_query_timeout(1);
  // A 1-second limit is shorter than the 5-second sleep, so the driver cancels the query and it
  // surfaces as DatabaseError.
  EXPECT_THROW(stmt_->execute("SELECT pg_sleep(5)"), DatabaseError);
  // A timeout of 0 means no limit in ODBC, so the short sleep completes.
  stmt_->set_query_timeout(0);
  stmt_->execute("SELECT pg_sleep(0.1)");
}

// Every TEST_P runs once with each driver; the PostgreSQL runs skip when no server is named.
INSTANTIATE_TEST_SUITE_P(Drivers, StatementTest, ::testing::Values(Driver::SQLite, Driver::PostgreSQL), driver_name);

}  // namespace
}  // namespace korvane
