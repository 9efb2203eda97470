/*
 * Tests the DELETE statements composed before inserts when delete-data-before-insert is true, and
 * the UPDATE statement chosen when the template's tag starts with update_. The SqlFixture helpers
 * set the settings, template, data and key lists, then data_to_sql composes. With no runner the
 * text goes to ctx.doc.full_plain_text_sql and the logs. A StatementRunner instead receives each
 * prepared statement with its parameter rows and answers with a Status. Both kinds take their key
 * columns from the lists set by key_lists, and every refusal below leaves no composed text.
 */
#include "sql/sql_output.h"
#include "sql_fixture.h"

namespace korvane::testing {
namespace {

// Common tail of every DELETE refusal message below.
const std::string kErrorText2 = ". Add constaraints to rules or set [delete-data-before-insert: false] in settings";

class Delete : public SqlFixture {
 protected:
  void SetUp() override {
    SqlFixture::SetUp();
    settings("delete-data-before-insert: true source-database: \"SQLite\" target-database: \"SQLite\"");
  }
  // The notice example with the number injected at the head of every row.
  void injected_example() {
    choose_template(kNoticeTemplate);
    set_data(
        "number: \"0042\" published: \"2024-03-01\" parcels: ["
        " parcel: [number: \"0042\" parcel_number: \"1\" price: \"100.50\" items: ["
        "   item: [number: \"0042\" sku: \"A1\" qty: 2] item: [number: \"0042\" sku: \"B7\" qty: 1]]]"
        " parcel: [number: \"0042\" parcel_number: \"2\" price: none items: ["
        "   item: [number: \"0042\" sku: \"C3\" qty: 5]]]]");
  }
};

// One DELETE per table, with condition values taken from that table's first row. All of them come
// ahead of the first INSERT and are printed before the plain-text notice.
TEST_F(Delete, OneStatementPerTableFromItsFirstRowBeforeTheInserts) {
  injected_example();
  key_lists("notice: [number] parcels: [number] items: [number]");
  ASSERT_TRUE(data_to_sql(ctx));
  const std::string deletes =
      "DELETE FROM notice WHERE \"number\" = '0042';\n"
      "DELETE FROM parcels WHERE \"number\" = '0042';\n"
      "DELETE FROM items WHERE \"number\" = '0042';\n";
  EXPECT_EQ(delete_queries_text(ctx.doc), deletes);
  // rfind with position 0 succeeds only at the start, so these check that the text begins with the
  // deletes.
  EXPECT_EQ(ctx.doc.full_plain_text_sql.rfind(deletes + "\nINSERT INTO notice (", 0), 0u) << ctx.doc.full_plain_text_sql;
  EXPECT_EQ(out.str().rfind("DELETE query generated\n" + deletes + "[PLAIN-TEXT MODE]", 0), 0u) << out.str();

  // The values come from each table's first row only.
  key_lists("notice: [number] parcels: [parcel_number] items: [number]");
  ASSERT_TRUE(data_to_sql(ctx));
  EXPECT_NE(delete_queries_text(ctx.doc).find("DELETE FROM parcels WHERE \"parcel_number\" = '1';\n"), std::string::npos);
}

// Terms follow the key list, not the template: c, then b, which is none and so dropped, then a.
// The text value is quoted and the number is not.
TEST_F(Delete, TermsInKeyListOrder) {
  choose_template("a: none b: none c: none");
  set_data("a: 5 b: none c: \"x\"");
  key_lists("notice: [c b a]");
  ASSERT_TRUE(data_to_sql(ctx));
  EXPECT_EQ(delete_queries_text(ctx.doc), "DELETE FROM notice WHERE \"c\" = 'x' AND \"a\" = 5;\n");
}

// Each refusal fails data_to_sql with the message, prints it after DELETE query generated, and
// composes no INSERT either.
TEST_F(Delete, Refusals) {
  struct Case {
    const char* name;
    const char* data;
    const char* key_lists;
    std::string error;
    const char* printed_statement;
  };
  // The cases are a leading node in the data, a table missing from the key lists, an empty list,
  // and key columns with no value. In the last, k is none and missing is absent from the data, so
  // the statement falls back to WHERE 1 = 1, is printed, and then refused.
  const Case cases[] = {
      {"root begins with a node", "box: [row: [x: 1]] k: 1", "notice: [k] box: [x]",
       "[FATALITY ERROR] Can't generate DELETE query because no element in root of data. Generation DELETE for "
       "testing not supported" + kErrorText2,
       ""},
      {"no key list", "k: 1", "other: [k]",
       "[FATALITY ERROR] Can't generate DELETE query table: notice do not have setted db-uniq-keys-constraints-rules" +
           kErrorText2,
       ""},
      {"empty key list", "k: 1", "notice: []",
       "\n[FATALITY ERROR] Can't generate DELETE query table: notice have EMPTY db-uniq-keys-constraints-rules" +
           kErrorText2,
       ""},
      {"no key column valued", "k: none j: 1", "notice: [k missing]",
       "[FATALITY ERROR] Can't exceute DELETE query because no conditions was added and current request will DELETE "
       "full table: notice" +
           kErrorText2,
       "DELETE FROM notice WHERE 1 = 1;\n"},
  };
  for (const Case& c : cases) {
    out.str("");
    choose_template("k: none box: [row: [x: none]]");
    set_data(c.data);
    key_lists(c.key_lists);
    Status result = data_to_sql(ctx);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_EQ(out.str(), "DELETE query generated\n" + std::string(c.printed_statement) + "[ERROR] in DELETE query " +
                             c.error + "\n")
        << c.name;
    EXPECT_EQ(ctx.doc.full_plain_text_sql, "") << c.name;
  }
}

TEST_F(Delete, DatabaseMode) {
  choose_template("k: none");
  set_data("k: 1");
  key_lists("notice: [k]");
  std::vector<PreparedStatement> ran;
  Status verdict = done();
  // The runner records each statement and returns verdict, captured by reference, so setting
  // verdict later changes what later calls get.
  const StatementRunner run = [&](const PreparedStatement& statement) {
    ran.push_back(statement);
    return verdict;
  };

  // Not connected: said per table, and the INSERTs follow.
  ASSERT_TRUE(data_to_sql(ctx, false, run));
  EXPECT_NE(out.str().find("DELETE FROM notice WHERE \"k\" = 1;\n[ERROR] Connection to DB not opened\n"),
            std::string::npos);
  // Only the INSERT reached the runner; the DELETE stopped at the printed error.
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].text.rfind("INSERT INTO notice", 0), 0u);

  // Once connected, the DELETE runs first with a ? placeholder and a single parameter row holding
  // 1.
  ctx.connections.is_target_db_connected = true;
  ran.clear();
  ASSERT_TRUE(data_to_sql(ctx, false, run));
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].text, "DELETE FROM notice WHERE \"k\" = ?");
  ASSERT_EQ(ran[0].rows.size(), 1u);
  EXPECT_EQ(ran[0].rows[0].items().at(0).as_integer(), 1);

  out.str("");
  // A runner error for the DELETE fails the call. Its text is prefixed with Can't execute DELETE
  // query: and printed both plain and as an error line.
  verdict = ErrorValue{ErrorKind::StatementRefused, "42P01 7 no such table"};
  Status failed = data_to_sql(ctx, false, run);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Can't execute DELETE query:42P01 7 no such table");
  EXPECT_NE(out.str().find("Can't execute DELETE query:42P01 7 no such table\n"
                           "[ERROR] in DELETE query Can't execute DELETE query:42P01 7 no such table\n"),
            std::string::npos)
      << out.str();
}

// Every Update test starts from a template tagged update_customers whose created column is marked
// with -. The data values status and leaves note none, and customers is keyed by id.
class Update : public SqlFixture {
 protected:
  void SetUp() override {
    SqlFixture::SetUp();
    ctx.doc.sub_section_name = "customer_update";
    settings("delete-data-before-insert: true source-database: \"SQLite\" target-database: \"SQLite\"");
    choose_template("tag: \"update_customers\" id: none status: none -created: none note: none");
    set_data("id: 17 status: \"closed\" created: \"2024-01-01\" note: none");
    key_lists("customers: [id]");
  }
};

// Only status is set: id goes to the WHERE clause, note is none, and created is marked, its name
// printed on its own line. The statement is also written to last-insert-query.txt.
TEST_F(Update, SetsTheValuedColumnsButTheMarkedOneWhereTheKeyMatches) {
  ASSERT_TRUE(data_to_sql(ctx));
  const std::string text = "UPDATE customers\n  SET \"status\" = 'closed'\n  WHERE \"id\" =17;";
  EXPECT_EQ(ctx.doc.full_plain_text_sql, text);
  EXPECT_EQ(read_log("last-insert-query.txt"), text);
  EXPECT_EQ(out.str(),
            "[PLAIN-TEXT MODE] Data do not send to DB. Check log to see request\n"
            "Generation UPDATE query\n"
            "created\n"
            "[INFO] UPDATED query for table: customers generated. See logs\n"
            "---\n");
}

TEST_F(Update, TableNameAndSetPairs) {
  // The table name is the tag after update_, with its case kept, so the prefix matches regardless
  // of case. Data keys missing from the template are set too, every SET value as quoted text with
  // apostrophes doubled.
  choose_template("tag: \"UPDATE_Customers\" id: none status: none");
  set_data("id: 17 status: \"it's\" n: 3 flag: true region: eu/west");
  ASSERT_TRUE(data_to_sql(ctx));
  EXPECT_EQ(ctx.doc.full_plain_text_sql,
            "UPDATE Customers\n  SET \"status\" = 'it''s', \"n\" = '3', \"flag\" = 'true', \"region\" = 'eu/west'\n"
            "  WHERE \"id\" =17;");

  // Only none values beside the key: "SET" alone is no statement, so
  // nothing is written, logged or run, and one error line names the table.
  set_data("id: \"A-1\" status: none");
  int runs = 0;
  ctx.connections.is_target_db_connected = true;
  out.str("");
  ASSERT_TRUE(data_to_sql(ctx, false, [&](const PreparedStatement&) {
    ++runs;
    return done();
  }));
  EXPECT_EQ(ctx.doc.full_plain_text_sql, "");
  EXPECT_FALSE(log_exists("last-insert-query.txt"));
  EXPECT_EQ(runs, 0);
  EXPECT_NE(out.str().find("[ERROR] Can't generate UPDATE query: no value to set for table: Customers\n"),
            std::string::npos)
      << out.str();
}

TEST_F(Update, MarkedAndConstantValues) {
  // A "-" key that no walk passed keeps its mark in the tree and is still
  // left out; a word constant is set as text; marks never reach a column.
  choose_template("tag: \"update_customers\" id: none -created: none !tier: gold ~city: none");
  set_data("id: \"A-1\" -created: \"2024-01-01\" !tier: gold ~city: \"Oslo\"");
  key_lists("customers: [id]");
  ASSERT_TRUE(data_to_sql(ctx));
  EXPECT_EQ(ctx.doc.full_plain_text_sql, "UPDATE customers\n  SET \"tier\" = 'gold', \"city\" = 'Oslo'\n  WHERE \"id\" ='A-1';");
}

// Every refusal fails with a hyphenated error name and prints its own lines between the fixed
// header and the flat-data-to-prepared-insert/plain-text error. It leaves neither text nor log.
TEST_F(Update, Refusals) {
  struct Case {
    const char* name;
    const char* tmpl;
    const char* data;
    const char* key_lists;
    const char* printed;
    const char* error;
  };
  // A missing key list prints both the missing and the empty message. A key column marked with -
  // in the template is printed and then counts as having no value.
  const Case cases[] = {
      {"only marked scalars", "tag: \"update_customers\" -a: none", "a: 1", "customers: [id]",
       "a\nERROR Generation UPDATE stetement. no data in root\n",
       "Error-Generation-Update-Statement. No-Data-In-Root"},
      {"tag without update_", "tag: \"update-customers\" id: none", "id: 1", "customers: [id]",
       "[ERROR] Tag should have format: update_tableName Example: update_customers\n", "Wrong-Tag-Format"},
      {"no key list", "tag: \"update_customers\" id: none", "id: 1", "",
       "[ERROR] Can't generate UPDATE query no constraints db-uniq-keys-constraints-rules for table: customers\n"
       "[ERROR] Can't generate UPDATE query EMPTY db-uniq-keys-constraints-rules for table: customers\n",
       "No-DB-Uniq-Key-Constraints"},
      {"empty key list", "tag: \"update_customers\" id: none", "id: 1", "customers: []",
       "[ERROR] Can't generate UPDATE query EMPTY db-uniq-keys-constraints-rules for table: customers\n",
       "No-DB-Uniq-Key-Constraints"},
      {"key column not valued", "tag: \"update_customers\" id: none s: none", "id: none s: 1", "customers: [id]",
       "[ERROR] Can't generate UPDATE query: no key column has a value for table: customers\n",
       "No-Valued-Key-Columns"},
      {"key column marked in the template", "tag: \"update_customers\" -id: none s: none", "id: 4 s: 1",
       "customers: [id]",
       "id\n[ERROR] Can't generate UPDATE query: no key column has a value for table: customers\n",
       "No-Valued-Key-Columns"},
  };
  settings("delete-data-before-insert: false source-database: \"SQLite\" target-database: \"SQLite\"");
  for (const Case& c : cases) {
    out.str("");
    // The logs are planted anew each round so that log_exists below shows the refusal removed
    // them.
    plant_logs();
    choose_template(c.tmpl);
    set_data(c.data);
    key_lists(c.key_lists);
    Status result = data_to_sql(ctx);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_EQ(out.str(), std::string("[PLAIN-TEXT MODE] Data do not send to DB. Check log to see request\n"
                                     "Generation UPDATE query\n") +
                             c.printed + "[ERROR] flat-data-to-prepared-insert/plain-text: " + c.error + "\n")
        << c.name;
    EXPECT_EQ(ctx.doc.full_plain_text_sql, "") << c.name;
    EXPECT_FALSE(log_exists("last-insert-query.txt")) << c.name;
  }
}

// Unlike DELETE, an UPDATE with no connection fails the call with No-DB-Connection. Connected, one
// statement runs with a placeholder per value, and its parameter row gives the SET value before
// the key: closed, then 17.
TEST_F(Update, DatabaseMode) {
  std::vector<PreparedStatement> ran;
  const StatementRunner run = [&](const PreparedStatement& statement) {
    ran.push_back(statement);
    return done();
  };
  Status offline = data_to_sql(ctx, false, run);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message, "No-DB-Connection");

  ctx.connections.is_target_db_connected = true;
  ASSERT_TRUE(data_to_sql(ctx, false, run));
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].text, "UPDATE customers\n  SET \"status\" = ?\n  WHERE \"id\" =?");
  ASSERT_EQ(ran[0].rows.size(), 1u);
  EXPECT_EQ(mold(ran[0].rows[0]), "[\"closed\" 17]");
}

}  // namespace
}  // namespace korvane::testing
