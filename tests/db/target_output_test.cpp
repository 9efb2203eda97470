// SQL output on the target database: statements with bound values, the
// failed-table handling and one transaction per document, on SQLite and on
// the PostgreSQL server of the test run.
#include "db/target_output.h"

#include <algorithm>
#include <memory>

#include "db/dbconnect.h"
#include "db_fixture.h"
#include "result_rows.h"
#include "notation/notation.h"
#include "sql/sql_fixture.h"

namespace korvane {
namespace {

enum class Driver { SQLite, PostgreSQL };

class TargetOutput : public testing::SqlFixture, public ::testing::WithParamInterface<Driver> {
 protected:
  void SetUp() override {
    SqlFixture::SetUp();
    std::string connection_string;
    if (GetParam() == Driver::SQLite) {
      connection_string = test::sqlite_connection_string(folder_.file("target.db"));
    } else {
      KORVANE_REQUIRE_PG(pg);
      connection_string = test::pg_connection_string(pg) + std::string(kPostgresDriverOptions);
    }
    auto env = std::make_shared<OdbcEnvironment>();
    DbState& db = db_state(ctx);
    db.environment = env;
    db.data_insert_statement = std::make_shared<Statement>(Connection::open(env, connection_string));
    ctx.connections.is_target_db_connected = true;
    check_ = std::make_unique<Statement>(Connection::open(env, connection_string));
    // Tables of their own per test, so that PostgreSQL tests may run side by side.
    notice_ = test::test_table("notice");
    parcels_ = test::test_table("parcels");
    items_ = test::test_table("items");
    for (const std::string& t : {notice_, parcels_, items_}) check_->execute("DROP TABLE IF EXISTS " + t);
  }
  void TearDown() override {
    if (check_)
      for (const std::string& t : {notice_, parcels_, items_}) check_->execute("DROP TABLE IF EXISTS " + t);
    SqlFixture::TearDown();
  }

  // The notice example with this test's table names.
  void notice_example(bool injected_number = false) {
    const std::string number = injected_number ? "number: \"0042\" " : "";
    choose_template("number: none published: none " + parcels_ + ": [" + parcels_ + "_row: [" + number +
                    "parcel_number: none price: none " + items_ + ": [" + items_ + "_row: [" + number +
                    "sku: none qty: none]]]]");
    ctx.doc.sub_section_name = notice_;
    set_data("number: \"0042\" published: \"2024-03-01\" " + parcels_ + ": [" +  //
             parcels_ + "_row: [" + number + "parcel_number: \"1\" price: \"100.50\" " + items_ + ": [" +
             items_ + "_row: [" + number + "sku: \"A1\" qty: 2] " +  //
             items_ + "_row: [" + number + "sku: \"B7\" qty: 1]]] " +  //
             parcels_ + "_row: [" + number + "parcel_number: \"2\" price: none " + items_ + ": [" +  //
             items_ + "_row: [" + number + "sku: \"C3\" qty: 5]]]]");
  }
  void create_tables(bool with_parcels = true, bool injected_number = false) {
    const std::string number = injected_number ? "number varchar(10), " : "";
    check_->execute("CREATE TABLE " + notice_ + " (number varchar(10) UNIQUE, published varchar(10))");
    if (with_parcels)
      check_->execute("CREATE TABLE " + parcels_ + " (" + number + "parcel_number varchar(10), price varchar(10))");
    check_->execute("CREATE TABLE " + items_ + " (" + number + "sku varchar(10) UNIQUE, qty integer)");
  }
  std::vector<std::string> rows(const std::string& query) { return test::result_rows(*check_, query); }
  using Rows = std::vector<std::string>;

  test::TempFolder folder_;
  std::unique_ptr<Statement> check_;
  std::string notice_, parcels_, items_;
};

TEST_P(TargetOutput, NoticeRunsWithBoundValuesAndUpserts) {
  notice_example();
  key_lists(notice_ + ": [number] " + items_ + ": [sku]");
  create_tables();
  ASSERT_TRUE(data_to_sql_on_target(ctx));
  // The document again: the upserts replace, the plain INSERT adds.
  ASSERT_TRUE(data_to_sql_on_target(ctx));

  EXPECT_EQ(rows("SELECT number, published FROM " + notice_), Rows{"0042|2024-03-01"});
  EXPECT_EQ(rows("SELECT parcel_number, price FROM " + parcels_ + " ORDER BY parcel_number"),
            (Rows{"1|100.50", "1|100.50", "2|none", "2|none"}));
  EXPECT_EQ(rows("SELECT sku, qty FROM " + items_ + " ORDER BY sku"), (Rows{"A1|2", "B7|1", "C3|5"}));
  EXPECT_EQ(ctx.doc.full_plain_text_sql, "\n");
  EXPECT_EQ(read_log("last-insert-query.txt"), "\n");
  EXPECT_FALSE(log_exists("error-query.txt"));
  EXPECT_FALSE(db_state(ctx).data_insert_statement->connection()->in_transaction());
}

TEST_P(TargetOutput, FailedTableRollsBackTheWholeDocument) {
  notice_example();
  key_lists(notice_ + ": [number] " + items_ + ": [sku]");
  create_tables(/*with_parcels=*/false);

  // The failure is reported, the other tables still run, and the document
  // is then rolled back: nothing of it stays, and the output failed.
  const Status failed = data_to_sql_on_target(ctx);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find(parcels_), std::string::npos) << failed.error().message;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + notice_), Rows{"0"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + items_), Rows{"0"});
  EXPECT_FALSE(db_state(ctx).data_insert_statement->connection()->in_transaction());

  const std::string error_log = read_log("error-query.txt");
  EXPECT_NE(error_log.find("INSERT INTO " + parcels_ + " (\"parcel_number\", \"price\")\n"
                           " VALUES ('1', '100.50'),('2', NULL);\n\n"),
            std::string::npos)
      << error_log;
  EXPECT_EQ(error_log.find(notice_ + " ("), std::string::npos) << error_log;
  EXPECT_NE(out.str().find("\n[INFO] Database Constraints. Table: " + parcels_ + " Constraints: none\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("[WARNING] Statements of this document were rolled back: nothing of it was written to "
                           "the target database\n"),
            std::string::npos) << out.str();

  // Once the table is there the same document goes in whole.
  check_->execute("CREATE TABLE " + parcels_ + " (parcel_number varchar(10), price varchar(10))");
  EXPECT_TRUE(data_to_sql_on_target(ctx));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + items_), Rows{"3"});
}

// What a document says when the server has ended its connection.
constexpr const char* kConnectionLost =
    "[WARNING] The connection to the target database was lost: the server discards every statement not committed, "
    "this document's with them: nothing of it was written to the target database\n";

// The server ends the connection in the middle of a document (a trigger on
// its second table ends its own session): the account says that the
// connection was lost and that the server discards the document, not that
// a rollback failed, nor that the document was rolled back.
TEST_P(TargetOutput, ConnectionLostInTheMiddleOfADocumentIsSaidOnce) {
  if (GetParam() != Driver::PostgreSQL) GTEST_SKIP() << "a session that the server ends";
  notice_example();
  create_tables();
  const std::string end_session = parcels_ + "_end";
  check_->execute("CREATE FUNCTION " + end_session +
                  "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); "
                  "RETURN NEW; END$$");
  check_->execute("CREATE TRIGGER end_session BEFORE INSERT ON " + parcels_ + " FOR EACH ROW EXECUTE FUNCTION " +
                  end_session + "()");
  ctx.run.is_process_active = true;
  EXPECT_FALSE(data_to_sql_on_target(ctx));
  const std::string printed = out.str();
  EXPECT_NE(printed.find(kConnectionLost), std::string::npos) << printed;
  EXPECT_EQ(printed.find("The rollback failed"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("were rolled back"), std::string::npos) << printed;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + notice_), Rows{"0"});
  check_->execute("DROP TABLE " + parcels_);
  check_->execute("DROP FUNCTION " + end_session + "()");
}

// The server ended the connection before the document: the same one
// account, after the statement that found it gone, and no rollback said to
// have failed on a connection that is no more.
TEST_P(TargetOutput, ConnectionLostBeforeADocumentIsSaidOnce) {
  if (GetParam() != Driver::PostgreSQL) GTEST_SKIP() << "a session that the server ends";
  notice_example();
  create_tables();
  const std::string pid = test::result_rows(*db_state(ctx).data_insert_statement, "SELECT pg_backend_pid()").at(0);
  EXPECT_EQ(rows("SELECT pg_terminate_backend(" + pid + ", 60000)"), Rows{"1"});
  EXPECT_FALSE(data_to_sql_on_target(ctx));
  const std::string printed = out.str();
  EXPECT_NE(printed.find(kConnectionLost), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '['), 2) << printed;
  EXPECT_EQ(printed.find("rollback"), std::string::npos) << printed;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + notice_), Rows{"0"});
}

TEST_P(TargetOutput, DeleteBeforeInsertIsUndoneWhenAnInsertFails) {
  settings("delete-data-before-insert: true source-database: \"SQLite\" target-database: \"SQLite\"");
  choose_template("number: none published: none " + items_ + ": [" + items_ +
                  "_row: [number: none sku: none qty: none]]");
  ctx.doc.sub_section_name = notice_;
  key_lists(notice_ + ": [number] " + items_ + ": [number]");
  check_->execute("CREATE TABLE " + notice_ + " (number varchar(10) UNIQUE, published varchar(10))");
  check_->execute("CREATE TABLE " + items_ + " (number varchar(10) UNIQUE, sku varchar(10), qty integer NOT NULL)");
  check_->execute("INSERT INTO " + notice_ + " VALUES ('0042', 'old')");
  check_->execute("INSERT INTO " + items_ + " VALUES ('0042', 'old', 1)");
  const auto document = [&](const std::string& qty) {
    set_data("number: \"0042\" published: \"2024-03-01\" " + items_ + ": [" + items_ +
             "_row: [number: \"0042\" sku: \"A1\" qty: " + qty + "]]");
  };

  // The item lacks its quantity: its INSERT fails after both DELETEs and the
  // notice INSERT ran, and all of them are undone.
  document("none");
  EXPECT_FALSE(data_to_sql_on_target(ctx));
  EXPECT_EQ(rows("SELECT number, published FROM " + notice_), Rows{"0042|old"});
  EXPECT_EQ(rows("SELECT number, sku, qty FROM " + items_), Rows{"0042|old|1"});

  document("5");
  EXPECT_TRUE(data_to_sql_on_target(ctx));
  EXPECT_EQ(rows("SELECT number, published FROM " + notice_), Rows{"0042|2024-03-01"});
  EXPECT_EQ(rows("SELECT number, sku, qty FROM " + items_), Rows{"0042|A1|5"});
}

TEST_P(TargetOutput, UpdateModeBindsItsValues) {
  const std::string customers = test::test_table("customers");
  check_->execute("DROP TABLE IF EXISTS " + customers);
  check_->execute("CREATE TABLE " + customers + " (id integer, status varchar(20), note varchar(20))");
  check_->execute("INSERT INTO " + customers + " VALUES (17, 'open', 'n'), (18, 'open', 'n')");
  choose_template("tag: \"update_" + customers + "\" id: none status: none -created: none note: none");
  set_data("id: 17 status: \"it's closed\" created: \"2024-01-01\" note: none");
  key_lists(customers + ": [id]");

  EXPECT_TRUE(data_to_sql_on_target(ctx));
  EXPECT_EQ(ctx.doc.full_plain_text_sql,
            "UPDATE " + customers + "\n  SET \"status\" = 'it''s closed'\n  WHERE \"id\" =17;");
  EXPECT_EQ(rows("SELECT id, status, note FROM " + customers + " ORDER BY id"),
            (Rows{"17|it's closed|n", "18|open|n"}));
  check_->execute("DROP TABLE " + customers);
}

TEST_P(TargetOutput, WithoutTargetConnectionNothingRuns) {
  settings("delete-data-before-insert: true source-database: \"SQLite\" target-database: \"SQLite\"");
  notice_example(/*injected_number=*/true);
  key_lists(notice_ + ": [number] " + parcels_ + ": [number] " + items_ + ": [number]");
  create_tables(true, true);
  ctx.connections.is_target_db_connected = false;

  const Status failed = data_to_sql_on_target(ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "No-DB-Connection");
  const std::string printed = out.str();
  std::size_t not_opened = 0;
  for (std::size_t at = 0; (at = printed.find("[ERROR] Connection to DB not opened\n", at)) != std::string::npos; ++at)
    ++not_opened;
  EXPECT_EQ(not_opened, 3u) << printed;
  EXPECT_NE(printed.find("[ERROR]No-DB-Connection\n[INFO] Database Constraints. Table: " + items_), std::string::npos)
      << printed;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + items_), Rows{"0"});
}

// A table of more rows than one statement takes goes in parts, and the
// document is still written whole or not at all.
TEST_P(TargetOutput, LargeTableGoesInPartsAndStaysAllOrNothing) {
  choose_template("number: none " + items_ + ": [" + items_ + "_row: [sku: none qty: none]]");
  ctx.doc.sub_section_name = notice_;
  check_->execute("CREATE TABLE " + notice_ + " (number varchar(10))");
  check_->execute("CREATE TABLE " + items_ + " (sku varchar(10), qty integer NOT NULL)");
  const auto document = [&](int missing_qty) {
    std::string items;
    for (int i = 1; i <= 2500; ++i)
      items += items_ + "_row: [sku: \"S" + std::to_string(i) + "\" qty: " +
               (i == missing_qty ? std::string("none") : std::to_string(i)) + "] ";
    set_data("number: \"0042\" " + items_ + ": [" + items + "]");
  };

  document(2100);  // in the third part
  EXPECT_FALSE(data_to_sql_on_target(ctx));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + items_), Rows{"0"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + notice_), Rows{"0"});

  document(0);
  EXPECT_TRUE(data_to_sql_on_target(ctx));
  EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT sku), SUM(qty) FROM " + items_), Rows{"2500|2500|3126250"});
}

// On PostgreSQL the rows of a table go bound as one array per column: every
// text still reaches its column as the database reads a bound text (numbers,
// dates, JSON parsed; a text "NULL" stays a text; a text too long for its
// column refused, not cut).
TEST_P(TargetOutput, TextsReachEveryColumnTypeAsTheDatabaseReadsThem) {
  if (GetParam() != Driver::PostgreSQL) GTEST_SKIP() << "column types as PostgreSQL reads them";
  choose_template("number: none " + items_ + ": [" + items_ + "_row: [label: none amount: none day: none doc: none " +
                  "code: none]]");
  ctx.doc.sub_section_name = notice_;
  check_->execute("CREATE TABLE " + notice_ + " (number varchar(10))");
  check_->execute("CREATE TABLE " + items_ +
                  " (label varchar(12), amount numeric(6,2), day date, doc jsonb, code integer)");
  const auto document = [&](const std::string& label) {
    set_data("number: \"0042\" " + items_ + ": [" +  //
             items_ + "_row: [label: " + mold_quoted(label) + " amount: \"12.5\" day: \"2024-03-01\" doc: " +
             mold_quoted("{\"k\": [1, \"x\"]}") + " code: \" 7\"] " +  //
             items_ + "_row: [label: \"NULL\" amount: none day: none doc: none code: 8] " +  //
             items_ + "_row: [label: \"\" amount: \"-0.125\" day: none doc: \"null\" code: none]]");
  };
  document("a\"b\\c{d},e");
  ASSERT_TRUE(data_to_sql_on_target(ctx)) << out.str();
  EXPECT_EQ(rows("SELECT label, amount, day, doc, code FROM " + items_ + " ORDER BY code NULLS LAST"),
            (Rows{"a\"b\\c{d},e|12.5|2024-03-01|{\"k\": [1, \"x\"]}|7", "NULL|none|none|none|8", "|-0.13|none|null|none"}));

  document("thirteen char");  // one character more than the column takes
  EXPECT_FALSE(data_to_sql_on_target(ctx));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + items_), Rows{"3"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM " + notice_), Rows{"1"});
}

INSTANTIATE_TEST_SUITE_P(Drivers, TargetOutput, ::testing::Values(Driver::SQLite, Driver::PostgreSQL),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return std::string(info.param == Driver::SQLite ? "SQLite" : "PostgreSQL");
                         });

}  // namespace
}  // namespace korvane
