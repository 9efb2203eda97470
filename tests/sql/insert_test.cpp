/*
 * Tests the INSERT text and runs of data_to_sql. These cover plain-text composition with ON
 * CONFLICT upserts where a key list names the table, the SQL literal helpers, and dropping rows
 * that share key values. They also cover database mode through a StatementRunner, when the three
 * log files are written or removed, and composing a long table in pieces on threads. Plain-text
 * results are read from ctx.doc.full_plain_text_sql and last-insert-query.txt, while runners see
 * each table's statement with ? placeholders and its parameter rows.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "sql/flatten.h"
#include "sql/sql_output.h"
#include "sql/sql_text.h"
#include "sql_fixture.h"

namespace korvane::testing {
namespace {

class Insert : public SqlFixture {
 protected:
  void notice_example() {
    choose_template(kNoticeTemplate);
    set_data(kNoticeData);
    key_lists("notice: [number] items: [sku]");
  }
};

// Only notice and items have key lists, so only they get ON CONFLICT. Text values are quoted, the
// integer qty is not, and the missing price is NULL.
const char* kNoticeInserts =
    "\n"
    "INSERT INTO notice (\"number\", \"published\")\n"
    " VALUES ('0042', '2024-03-01')\n"
    " ON CONFLICT (\"number\")\n"
    " DO UPDATE SET \"number\" = EXCLUDED.\"number\", \"published\" = EXCLUDED.\"published\";\n"
    "\n"
    "INSERT INTO parcels (\"parcel_number\", \"price\")\n"
    " VALUES ('1', '100.50'),('2', NULL);\n"
    "\n"
    "INSERT INTO items (\"sku\", \"qty\")\n"
    " VALUES ('A1', 2),('B7', 1),('C3', 5)\n"
    " ON CONFLICT (\"sku\")\n"
    " DO UPDATE SET \"sku\" = EXCLUDED.\"sku\", \"qty\" = EXCLUDED.\"qty\";\n"
    "\n";

// Plain text writes the composed text to last-insert-query.txt and to neither other log. Each
// table without a key list is reported on its own line.
TEST_F(Insert, NoticeInPlainTextWithUpsertsWhereKeysAreGiven) {
  notice_example();
  plant_logs();
  ASSERT_TRUE(data_to_sql(ctx, true));
  EXPECT_EQ(ctx.doc.full_plain_text_sql, kNoticeInserts);
  EXPECT_EQ(read_log("last-insert-query.txt"), kNoticeInserts);
  EXPECT_FALSE(log_exists("error-query.txt"));
  EXPECT_FALSE(log_exists("last-query.txt"));
  EXPECT_EQ(out.str(),
            "[PLAIN-TEXT MODE] Data do not send to DB. Check log to see request\n"
            "Generation ON CONFLICT DO request for table: notice\n"
            "No Constraints in rules for ON CONFLICT DO request for table: parcels\n"
            "Generation ON CONFLICT DO request for table: items\n"
            "---\n");
}

TEST_F(Insert, LogFolderIsMadeWhenMissing) {
  notice_example();
  ASSERT_FALSE(std::filesystem::exists(ctx.log_folder));
  ASSERT_TRUE(data_to_sql(ctx));
  EXPECT_EQ(read_log("last-insert-query.txt"), kNoticeInserts);
}

TEST_F(Insert, Literals) {
  struct Case {
    Value value;
    const char* literal;
  };
  const Case cases[] = {
      {Value::string("it's"), "'it''s'"},
      {Value::string(""), "''"},
      {Value::none(), "NULL"},
      {Value::logic(true), "true"},
      {Value::logic(false), "false"},
      {Value::integer(-5), "-5"},
      {Value::floating(1.5), "1.5"},
      {Value::date(Date{2021, 3, 5}), "'2021-03-05'"},
  };
  // Text is quoted with each apostrophe doubled, and none becomes NULL. Logic values and numbers
  // go bare, and a date is quoted in year-month-day form.
  for (const Case& c : cases) EXPECT_EQ(sql_literal(c.value), c.literal) << mold(c.value);

  // A row's literal group, appended after text already there; texts with
  // apostrophes at the ends, side by side and alone.
  Series row;
  for (const char* text : {"'", "''x'", "a''", "plain", "x'y'z", ""}) row.push_back(Value::string(text));
  row.push_back(Value::integer(7));
  row.push_back(Value::none());
  std::string group = "INSERT ... VALUES ";
  append_sql_values_with_round_brackets(group, row);
  // Each apostrophe doubles inside the outer quotes: ' alone gives '''', and ''x' gives '''''x'''.
  EXPECT_EQ(group, "INSERT ... VALUES ('''', '''''x''', 'a''''', 'plain', 'x''y''z', '', 7, NULL)");
  // The block form gives the same group alone; 18 is the length of INSERT ... VALUES followed by
  // its space.
  EXPECT_EQ(block_to_sql_values_with_round_brackets(row), group.substr(18));

  EXPECT_EQ(generate_values_placeholder(3), "(?,?,?)");
  EXPECT_EQ(generate_values_placeholder(1), "(?)");
  EXPECT_EQ(generate_do_update_part(Series{}), "");
  const Series columns = to_block("a b").items();
  EXPECT_EQ(block_to_quoted_round_brackets(columns, QuoteStyle::Double), "(\"a\", \"b\")");
  // The trailing true leaves out the round brackets.
  EXPECT_EQ(block_to_quoted_round_brackets(columns, QuoteStyle::Single, true), "'a', 'b'");
  // A double quote inside a double-quoted name is doubled.
  EXPECT_EQ(block_to_quoted_round_brackets(to_block("{x\"y}").items(), QuoteStyle::Double), "(\"x\"\"y\")");
}

// A float's literal is its written form, whichever way it is made.
TEST_F(Insert, FloatLiteralsAreTheirWrittenForm) {
  // The fixed values take in signed zeros, tiny and huge magnitudes, the smallest subnormal and
  // the largest finite double, and amounts that print with few digits.
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 9495.68, 13420.0, -7953.93, 0.000001, 0.0000015,
                                1e-7, 999999999.999999, 1e9, 123456789.123456, 1e16, 1.5e20, 2.5e-300,
                                0.30000000000000004, 1.0 / 3, 100.1, 5e-324, 1.7976931348623157e308};
  // A fixed seed makes the generated values the same on every run.
  std::mt19937_64 random(26);
  for (int i = 0; i < 20000; ++i) {
    // Money-like amounts, their neighbours, and any bits at all.
    const double amount = static_cast<double>(random() % 100000000) / 100.0;
    values.push_back(amount);
    values.push_back(std::nextafter(amount, 1e300));
    values.push_back(-static_cast<double>(random() % 1000000) / 1e6);
    const std::uint64_t bits = random();
    double any;
    // Copying random bits into a double can give any pattern, including NaN and infinities.
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  for (const double d : values) {
    const Value v = Value::floating(d);
    // hexfloat prints the exact double when the check fails.
    ASSERT_EQ(sql_literal(v), mold(v)) << std::hexfloat << d;
  }
}

// A value of the tree gives the literal its row value gives.
TEST_F(Insert, TreeValuesGiveTheLiteralsOfTheirRowValues) {
  // Words in several cases, text with an apostrophe, numbers, a date, an issue, a paren, a path, a
  // block and floats are each put through both routes.
  const Value tree = to_block(
      "w none NONE True false word \"it's\" 12 -3.25 2021-03-05 #issue (a b) a/b [x 1] 0.1 1e20");
  for (const Value& v : tree.items()) {
    std::string literal = "x";
    append_row_value_literal(literal, v);
    EXPECT_EQ(literal, "x" + sql_literal(resolve_row_value(v))) << mold(v);
  }
}

// Rows are keyed on k and j. A later row with the same key replaces the earlier one in its own
// place, and the warning is printed only when such a row differs.
TEST_F(Insert, RowsSharingKeyValuesKeepTheLast) {
  choose_template("rows: [row: [k: none j: none v: none]]");
  const std::string warning =
      "[WARNING] Rows with the same key values for table: rows. Only the last of them is written\n";
  struct Case {
    const char* name;
    std::vector<const char*> rows;  // k j v
    const char* values;
    bool warned;
  };
  const Case cases[] = {
      {"the last of a key stays, in its place", {"1 1 \"a\"", "2 1 \"x\"", "1 1 \"A\"", "1 2 \"b\""},
       " VALUES (2, 1, 'x'),(1, 1, 'A'),(1, 2, 'b')\n", true},
      {"equal rows: one stays, no warning", {"1 1 \"a\"", "1 1 \"a\"", "2 1 \"a\""},
       " VALUES (1, 1, 'a'),(2, 1, 'a')\n", false},
      {"a NULL key value conflicts with nothing", {"1 none \"a\"", "1 none \"b\"", "none none \"c\"", "1 none \"a\""},
       " VALUES (1, NULL, 'a'),(1, NULL, 'b'),(NULL, NULL, 'c')\n", false},
      {"keys that only grew, then one met before", {"1 1 \"a\"", "2 1 \"b\"", "3 1 \"c\"", "2 1 \"d\""},
       " VALUES (1, 1, 'a'),(3, 1, 'c'),(2, 1, 'd')\n", true},
      {"values of other kinds that give one text are one key",
       {"#a 1 \"x\"", "\"#a\" 1 \"y\"", "b 1 \"x\"", "\"b\" 1 \"z\""}, " VALUES ('#a', 1, 'y'),('b', 1, 'z')\n", true},
      {"a number or a date and its text are two keys",
       {"5 1 \"x\"", "\"5\" 1 \"y\"", "2021-03-05 1 \"x\"", "\"2021-03-05\" 1 \"y\""},
       " VALUES (5, 1, 'x'),('5', 1, 'y'),('2021-03-05', 1, 'x'),('2021-03-05', 1, 'y')\n", false},
  };
  key_lists("rows: [k j]");
  for (const Case& c : cases) {
    std::string data = "rows: [";
    for (const char* row : c.rows) {
      // Each case row is read as three values and written back through mold, so the value kinds
      // reach the data unchanged.
      const Series v = to_block(row).items();
      data += "row: [k: " + mold(v[0]) + " j: " + mold(v[1]) + " v: " + mold(v[2]) + "] ";
    }
    set_data(data + "]");
    out.str("");
    ASSERT_TRUE(data_to_sql(ctx));
    EXPECT_NE(ctx.doc.full_plain_text_sql.find(c.values), std::string::npos) << c.name << "\n" << ctx.doc.full_plain_text_sql;
    EXPECT_EQ(out.str().find(warning) != std::string::npos, c.warned) << c.name << "\n" << out.str();
  }
}

// Key columns listed in another order than the table's, and rows of other
// layouts: each row's key is made from its own cells.
TEST_F(Insert, KeyColumnsInAnyOrderAndRowsOfOtherLayouts) {
  choose_template("rows: [row: [k: none j: none v: none]]");
  key_lists("rows: [v k]");
  // Keyed on v then k, the third row's (a, 1) matches the first, which is dropped. The last row
  // lacks v, and a missing key value clashes with nothing, so that row stays with NULL. Cells keep
  // the table's order k j v.
  set_data("rows: [row: [k: 1 j: 1 v: \"a\"] row: [k: 2 j: 5 v: \"a\"] row: [v: \"a\" j: 2 k: 1] row: [j: 3 k: 1]]");
  out.str("");
  ASSERT_TRUE(data_to_sql(ctx));
  EXPECT_NE(ctx.doc.full_plain_text_sql.find(" VALUES (2, 5, 'a'),(1, 2, 'a'),(1, 3, NULL)\n"), std::string::npos)
      << ctx.doc.full_plain_text_sql;
  EXPECT_NE(out.str().find("[WARNING] Rows with the same key values for table: rows."), std::string::npos) << out.str();
}

// With keys k and v, only the exact repeat goes, and case counts: a and A differ. With no key list
// all four rows stay, and the statement ends at its VALUES with no ON CONFLICT.
TEST_F(Insert, DuplicateRowsDroppedOnlyWithAKeyList) {
  choose_template("rows: [row: [k: none v: none]]");
  set_data("rows: [row: [k: 1 v: \"a\"] row: [k: 1 v: \"a\"] row: [k: 1 v: \"A\"] row: [k: 2 v: \"a\"]]");
  key_lists("rows: [k v]");
  ASSERT_TRUE(data_to_sql(ctx));
  EXPECT_NE(ctx.doc.full_plain_text_sql.find(" VALUES (1, 'a'),(1, 'A'),(2, 'a')\n"), std::string::npos)
      << ctx.doc.full_plain_text_sql;

  key_lists("");
  ASSERT_TRUE(data_to_sql(ctx));
  EXPECT_NE(ctx.doc.full_plain_text_sql.find(" VALUES (1, 'a'),(1, 'a'),(1, 'A'),(2, 'a');\n"), std::string::npos)
      << ctx.doc.full_plain_text_sql;
}

// An empty list acts as a missing one: no ON CONFLICT, and the same notice line.
TEST_F(Insert, EmptyKeyListCountsAsNone) {
  choose_template("k: none");
  set_data("k: 1");
  key_lists("notice: []");
  ASSERT_TRUE(data_to_sql(ctx));
  EXPECT_EQ(ctx.doc.full_plain_text_sql, "\nINSERT INTO notice (\"k\")\n VALUES (1);\n\n");
  EXPECT_NE(out.str().find("No Constraints in rules for ON CONFLICT DO request for table: notice\n"),
            std::string::npos);
}

TEST_F(Insert, Outcomes) {
  // No project open: nothing but the message, no error value.
  ctx.project.project_name.reset();
  set_data("k: 1");
  EXPECT_TRUE(data_to_sql(ctx));
  EXPECT_EQ(out.str(), "[ERROR] project no open\n");

  // An empty tree: the logs are gone, nothing is written.
  ctx.project.project_name = "demo";
  out.str("");
  plant_logs();
  set_data("");
  Status empty = data_to_sql(ctx);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Error-Data-Is-Empty");
  EXPECT_EQ(out.str(),
            "[ERROR] data is empty or document not parsed\n"
            "[ERROR] flat-data-to-prepared-insert/plain-text: Error-Data-Is-Empty\n");
  for (const char* log : {"last-insert-query.txt", "error-query.txt", "last-query.txt"})
    EXPECT_FALSE(log_exists(log)) << log;

  // A NoSQL target warns and composes as usual.
  out.str("");
  settings("delete-data-before-insert: false target-database: \"nosql\"");
  set_data("k: 1");
  EXPECT_TRUE(data_to_sql(ctx));
  EXPECT_NE(out.str().find("[WARNING] To get injection tag works you should use target-database: postgresql or "
                           "sqlite\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(ctx.doc.full_plain_text_sql.find("INSERT INTO notice"), std::string::npos) << ctx.doc.full_plain_text_sql;
}

// Even when connected, with a runner and deletes on, plain-text mode never calls the runner.
TEST_F(Insert, PlainTextNeverRuns) {
  notice_example();
  ctx.connections.is_target_db_connected = true;
  int runs = 0;
  const StatementRunner run = [&](const PreparedStatement&) {
    ++runs;
    return done();
  };
  settings("delete-data-before-insert: true");
  key_lists("notice: [number] parcels: [parcel_number] items: [sku]");
  ASSERT_TRUE(data_to_sql(ctx, true, run));
  EXPECT_EQ(runs, 0);
}

TEST_F(Insert, DatabaseModeRunsTheSameStatementsWithParameters) {
  notice_example();
  std::vector<PreparedStatement> ran;
  // The runner refuses only the parcels statement.
  const StatementRunner run = [&](const PreparedStatement& statement) -> Status {
    ran.push_back(statement);
    if (statement.text.find("parcels") != std::string::npos) return ErrorValue{ErrorKind::StatementRefused, "23505 7 duplicate key"};
    return done();
  };
  ASSERT_TRUE(data_to_sql(ctx, false, run));
  // Three runs, one per table. Parcels has two parameter rows, the second carrying none for the
  // missing price, and items has three.
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].text,
            "INSERT INTO notice (\"number\", \"published\")\n VALUES (?,?)\n ON CONFLICT (\"number\")\n"
            " DO UPDATE SET \"number\" = EXCLUDED.\"number\", \"published\" = EXCLUDED.\"published\"");
  EXPECT_EQ(ran[1].rows.size(), 2u);
  EXPECT_TRUE(ran[1].rows[1].items()[1].is_none());
  EXPECT_EQ(ran[2].rows.size(), 3u);

  // The failing table is reported and logged; the others are written.
  EXPECT_EQ(ctx.doc.full_plain_text_sql, "\n");
  EXPECT_EQ(read_log("last-insert-query.txt"), "\n");
  const std::string parcels = "INSERT INTO parcels (\"parcel_number\", \"price\")\n VALUES ('1', '100.50'),('2', NULL);";
  // The refused table is printed with the runner's error, a note on its key constraints and its
  // plain-text statement. It is also written to error-query.txt with a warning line.
  EXPECT_NE(out.str().find("[ERROR]23505 7 duplicate key\n[INFO] Database Constraints. Table: parcels Constraints: "
                           "none\n" +
                           parcels + "\n--\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(read_log("error-query.txt"),
            "23505 7 duplicate key\n"
            "[WARNING] To get injection tag works send-data-to-noSQL mode should be set to FALSE\n" +
                parcels + "\n\n");
}

TEST_F(Insert, BatchCompositionsLeaveLogsThatHoldWhatTheyShouldAlone) {
  // A batch composes thousands of documents: a log that already holds what
  // the composition would leave is not written again, and whatever changed
  // in the folder since is put right.
  notice_example();
  // fail_parcels makes the runner refuse the parcels statement, to leave an error log.
  bool fail_parcels = false;
  const StatementRunner run = [&](const PreparedStatement& statement) -> Status {
    if (fail_parcels && statement.text.find("parcels") != std::string::npos) return ErrorValue{ErrorKind::StatementRefused, "23505 7 duplicate key"};
    return done();
  };
  // Each composition must leave last-insert-query.txt holding a newline, and no last-query.txt.
  const auto compose = [&] {
    ASSERT_TRUE(data_to_sql(ctx, false, run));
    EXPECT_EQ(read_log("last-insert-query.txt"), "\n");
    EXPECT_FALSE(log_exists("last-query.txt"));
  };
  plant_logs();
  compose();
  EXPECT_FALSE(log_exists("error-query.txt"));
  // Held open, the file shows whether it was removed and made again.
  const int held = ::open(log_path("last-insert-query.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  compose();
  struct stat st {};
  ASSERT_EQ(::fstat(held, &st), 0);
  ::close(held);
  EXPECT_EQ(st.st_nlink, 1u) << "written again though it held its text";

  // Logs made or changed by someone else are removed or written anew.
  std::ofstream(log_path("error-query.txt")) << "old";
  std::ofstream(log_path("last-query.txt")) << "old";
  compose();
  EXPECT_FALSE(log_exists("error-query.txt"));
  // Appending makes the log differ from what a composition leaves, so the next compose must write
  // it again.
  std::ofstream(log_path("last-insert-query.txt"), std::ios::app) << "changed";
  compose();

  // A failed table's log stays until the next composition.
  fail_parcels = true;
  compose();
  EXPECT_TRUE(log_exists("error-query.txt"));
  fail_parcels = false;
  compose();
  EXPECT_FALSE(log_exists("error-query.txt"));
}

// A long table's rows composed in runs on several threads give the text one
// thread gives, runs with no row kept included; the file and the log alike.
TEST_F(Insert, RunsOnThreadsGiveTheOneThreadText) {
  choose_template(kNoticeTemplate);
  key_lists("parcels: [parcel_number]");
  // Parcels 0..299 then again 0..149 (the earlier ones dropped, whole runs of
  // them), with a float price and text; items without a key list.
  std::string data = "number: \"0042\" published: 2024-03-01 parcels: [";
  // Numbers run 0 to 299, then 0 to 149 once more. With parcel_number as the key the first 150
  // parcels are dropped, so parcels' VALUES start at 150 and 299 is followed by 0. Every third
  // parcel adds an item with sku none and qty 1.5.
  for (int i = 0; i < 450; ++i) {
    const int number = i < 300 ? i : i - 300;
    data += "parcel: [parcel_number: " + std::to_string(number) + " price: " + std::to_string(number) + ".25" +
            " items: [item: [sku: \"it's " + std::to_string(i) + "\" qty: " + std::to_string(i % 7) + "]";
    if (i % 3 == 0) data += " item: [sku: none qty: 1.5]";
    data += "]] ";
  }
  set_data(data + "]");

  // Each composition streams into its own string and must leave the log equal to it.
  const auto compose = [&](const PlainTextThreads& threads) {
    std::ostringstream file;
    EXPECT_TRUE(data_to_sql_streamed(ctx, file, threads));
    EXPECT_EQ(read_log("last-insert-query.txt"), file.str());
    return file.str();
  };
  // The result for {std::size_t(-1), 2048} is the reference text. The loop compares runs of 1, 7,
  // 64 and 300 rows per piece against it.
  const std::string one_thread = compose({std::size_t(-1), 2048});
  ASSERT_NE(one_thread.find(" VALUES (150, 150.25),"), std::string::npos) << one_thread;
  ASSERT_NE(one_thread.find("(299, 299.25),(0, 0.25),"), std::string::npos) << one_thread;
  // Item 447 has qty 447 % 7 = 6 and, as 447 is a multiple of 3, an item with sku none follows
  // before item 448.
  ASSERT_NE(one_thread.find("('it''s 447', 6),(NULL, 1.5),('it''s 448', 0)"), std::string::npos) << one_thread;
  for (const std::size_t rows_per_piece : {1, 7, 64, 300})
    EXPECT_EQ(compose({1, rows_per_piece}), one_thread) << rows_per_piece;
}

}  // namespace
}  // namespace korvane::testing
