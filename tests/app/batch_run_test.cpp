// The batch run over a source table of XML files: a real project folder,
// real XML files, and the source and target tables in one SQLite file (and
// on the PostgreSQL server of the test run).
#include "app/batch_run.h"
#include "context/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "app/open_project.h"
#include "db/db_fixture.h"
#include "db/dbconnect.h"
#include "db/result_rows.h"
#include "delivery/local_http_server.h"
#include "notation/notation.h"
#include "sql/sql_text.h"

namespace korvane {
namespace {

// The settings of the test project; `overrides` replaces or adds keys.
std::string config_text(const std::map<std::string, std::string>& overrides) {
  // A std::map keeps its keys sorted, so the text always lists them in key order whatever order
  // they are given in. Every key of the test project has a default here, and values are written in
  // the config's own syntax: quoted texts, or bare words such as none, true and false.
  std::map<std::string, std::string> keys = {
      {"root-xml-folder", "\"\""},
      {"xml-filling-stat", "false"},
      {"ignore-namespaces", "true"},
      {"ignore-tag-attributes", "true"},
      {"use-same-morphology-for-same-file-name-pattern", "false"},
      {"skip-schema-version-tag", "true"},
      {"use-same-morphology-for-all-files-in-folder", "false"},
      {"delete-data-before-insert", "false"},
      {"connect-to-db-at-project-opening", "true"},
      {"source-database", "\"SQLite\""},
      {"target-database", "\"SQLite\""},
      {"bot-chatID", "\"\""},
      {"bot-token", "\"\""},
      {"telegram-notifications", "none"},
      {"db-driver", "\"\""},
      {"db-server", "\"127.0.0.1\""},
      {"db-port", "\"5432\""},
      {"db-name", "\"\""},
      {"db-user", "\"postgres\""},
      {"db-pass", "\"\""},
      {"sqlite-driver-name", std::string("\"") + test::kSqliteDriver + "\""},
      {"sqlite-db-path", "none"},
      {"nosql-url", "\"\""},
      {"append-subsection-name-to-nosql-url", "true"},
      {"no-sql-login", "\"root\""},
      {"no-sql-pass", "\"\""},
  };
  // Assigning by key, rather than emplacing, lets an override replace a default and also add a key
  // the defaults lack. For example, {"xml-filling-stat", "true"} turns that line's false into
  // true.
  for (const auto& [key, value] : overrides) keys[key] = value;
  std::string text;
  // One "key: value" line per entry, such as `db-port: "5432"`, each ending in a newline.
  for (const auto& [key, value] : keys) text += key + ": " + value + "\n";
  return text;
}

// An order with the given number, a fixed customer, and `extra` placed right after the customer,
// followed by two items. order_xml("N-4", "<Note>hello</Note>") adds a Note tag that no matching
// rule maps, and the unknown-chains tests rely on that.
std::string order_xml(const std::string& number, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Order><Number>" + number +
         "</Number><Customer>ACME</Customer>" + extra +
         "<Items><Item><Sku>A1</Sku><Qty>2</Qty></Item><Item><Sku>B2</Sku><Qty>1</Qty></Item></Items></Order>\n";
}

// The template, rules and ignore list of a project that loads an order's
// number and customer into the table `orders` and ignores its items.
void write_number_and_customer_project(const std::function<void(const std::string&, const std::string&)>& write,
                                       const std::string& orders) {
  // The data table is named after `orders`, so the PostgreSQL tests can point it at a table name
  // made for their run; the tests expect one row in it per document.
  write("projects/orders/templates/data-templates.vel",
        "#[order: #[" + orders + ": #[number: none customer: none]]]");
  write("projects/orders/rules/tags-matching-rules.vel",
        "order: #[number: [\"Order Number\"] customer: [\"Order Customer\"]]");
  // The six remaining rule files each get an empty list for `order`.
  for (const char* name : {"grow-rules.vel", "tags-casting-rules.vel", "complex-extract-rules.vel",
                           "db-uniq-keys-constraints-rules.vel", "injection-rules.vel", "node-move-rules.vel"})
    write(std::string("projects/orders/rules/") + name, "order: []");
  // Two ignore chains, one per line, cover the Sku and Qty paths of an item. The items an order
  // carries are therefore dropped, not reported as unknown chains.
  write("projects/orders/ignores/order.txt",
        "[\"Order\" \"Items\" \"Item\" \"Sku\"]\n[\"Order\" \"Items\" \"Item\" \"Qty\"]\n");
}

// A window that records what the run tells it instead of drawing anything. `on_update` lets a test
// act from inside a run at each state change, which is how the mid-file stop clicks and the ended
// connections are set off.
class RecordingWindow : public WindowPort {
 public:
  // Reports itself loaded, while the calls that would open a window or loop on events do nothing,
  // so control stays with the test.
  bool is_loaded() const override { return true; }
  void open_main_window(Context&) override {}
  void run_event_loop(Context&) override {}
  void update_ui_on_state_change(Context& ctx) override {
    // Counts every state change; StartStopButton expects at least six over a three-file run.
    ++updates;
    // Called after the count, so a hook sees the context as it stands at that change and may start
    // or stop a run from there.
    if (on_update) on_update(ctx);
  }
  // Kept as text so that a count of 0 and a count never reported ("(untouched)") stay apart.
  void xml_count_known(std::int64_t count) override { count_text = std::to_string(count); }
  void batch_run_started() override { run = "started"; }
  void batch_run_stopped() override { run = "stopped"; }
  void set_status(const std::string& text) override { status = text; }

  int updates = 0;
  // A one-shot latch for the PostgreSQL hooks, so that the connections are ended on the first
  // update for a.xml and not on every later one.
  bool updates_seen = false;
  std::function<void(Context&)> on_update;
  // "(untouched)" tells a call that never came apart from one that set an empty text.
  std::string count_text = "(untouched)";
  std::string run = "(untouched)";
  std::string status = "(untouched)";
};

// Each test gets a fresh temporary folder holding the project, the XML files and one SQLite file
// that is both source and target. `check_` is a connection of the test's own to that file, used to
// create tables and to read back what the run stored.
class BatchRun : public ::testing::Test {
 protected:
  // `ctx` prints to `out`, which the tests search. `out` is declared before `ctx`, so it is
  // already built when `ctx` takes it.
  BatchRun() : ctx(out) {}

  void SetUp() override {
    data_ = folder_.path().string();
    db_file_ = folder_.file("batch.db");
    // The default job has no where entries and a limit of 1000, so a single page holds every row
    // these tests insert.
    write("projects/orders/job.txt", job_text("[]"));
    // The default template holds the order columns plus items grown per Item element. Its `source`
    // and `batch` fields are there for the checks on extra columns.
    write("projects/orders/templates/data-templates.vel",
          "#[order: #[orders: #[number: none customer: none source: none batch: none "
          "items: [item: [sku: none qty: none]]]]]");
    write("projects/orders/rules/tags-matching-rules.vel",
          "order: #[number: [\"Order Number\"] customer: [\"Order Customer\"] sku: [\"Order Items Item Sku\"] "
          "qty: [\"Order Items Item Qty\"]]");
    // One item row per <Item>. Three files of two items each make the 6 item rows that
    // PagesUntilNoRowIsLeft expects.
    write("projects/orders/rules/grow-rules.vel", "order: [item: [\"Item\"]]");
    for (const char* name : {"tags-casting-rules.vel", "complex-extract-rules.vel",
                             "db-uniq-keys-constraints-rules.vel",
                             "injection-rules.vel", "node-move-rules.vel"})
      write(std::string("projects/orders/rules/") + name, "order: []");
    // An empty ignore list, unlike the helper's: this template maps the items instead of ignoring
    // them.
    write("projects/orders/ignores/order.txt", "");
    // Three orders that differ only in their number, N-1 to N-3, which is how the tests tell their
    // rows apart.
    write("xml/a.xml", order_xml("N-1"));
    write("xml/b.xml", order_xml("N-2"));
    write("xml/c.xml", order_xml("N-3"));
    // Writes config.txt with the XML folder and the database file filled in. Tests that call
    // settings() again rewrite it, and must do so before open() reads it.
    settings({});

    env_ = std::make_shared<OdbcEnvironment>();
    // This connection is separate from the ones the project opens. What it reads back is what the
    // run stored in the file.
    check_ = std::make_unique<Statement>(Connection::open(env_, test::sqlite_connection_string(db_file_)));
    // The driver reads TEXT columns as long texts, which are not fetched:
    // the tables use varchar.
    exec("CREATE TABLE xml_files (id INTEGER, xml_path varchar(200), source varchar(20), customer varchar(20), "
         "parsing_status varchar(20), processed_date varchar(20), forced_processing INTEGER, "
         "filling_percent_stat INTEGER)");
    // `orders` carries `source` and `batch` for the extra-column checks. `qty` is text, so the
    // triggers below compare it with '7'.
    exec("CREATE TABLE orders (number varchar(20), customer varchar(20), source varchar(20), batch varchar(20))");
    exec("CREATE TABLE items (sku varchar(20), qty varchar(20))");
  }

  // Creates any missing folders, then truncates and writes in binary mode, so the file holds
  // exactly `text` with its newlines untranslated.
  void write(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = folder_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // For example, job_text("[forced_processing: \"NOT NULL\"]", 2) gives `job-number: 1
  // xml-table-name: "xml_files" limit: 2 order_by: {id ASC} select-fields: [id xml_path source
  // customer] where-condition: [[forced_processing: "NOT NULL"]]`.
  static std::string job_text(const std::string& entries, int limit = 1000,
                              const std::string& select = "id xml_path source customer") {
    return "job-number: 1 xml-table-name: \"xml_files\" limit: " + std::to_string(limit) +
           " order_by: {id ASC} select-fields: [" + select + "] where-condition: [" + entries + "]";
  }
  // Taken by value so that adding the two paths stays local. emplace adds them only when the
  // caller did not give them, so a test can still override either one.
  void settings(std::map<std::string, std::string> overrides) {
    overrides.emplace("root-xml-folder", "\"" + data_ + "/xml\"");
    overrides.emplace("sqlite-db-path", "\"" + db_file_ + "\"");
    write("projects/orders/config.txt", config_text(overrides));
  }

  // Opens the project as the program does (connecting the databases) and
  // forgets what the opening printed.
  void open() {
    // The trailing "/" is kept because the project folder is looked up beneath this path.
    ctx.app_data_folder = data_ + "/";
    ctx.log_folder = data_ + "/logs";
    ctx.args = {"-proj=orders", "-noui"};
    // The config sets connect-to-db-at-project-opening to true, so opening the project also
    // connects both databases.
    open_project(ctx, std::string("orders"));
    // An ASSERT inside a void helper returns only from open(). The failure is still recorded, with
    // what the opening printed.
    ASSERT_TRUE(ctx.connections.is_source_db_connected) << out.str();
    // Cleared so that each test matches only what the run prints after opening.
    out.str("");
  }

  void exec(const std::string& sql) { check_->execute(sql); }
  // Each row comes back as its columns joined by "|", with a NULL read as none; for example,
  // "4|none|none|none|none".
  std::vector<std::string> rows(const std::string& query) { return test::result_rows(*check_, query); }
  // One "id|parsing_status" per row in id order, such as "1|success", or "2|none" for a row never
  // marked.
  std::vector<std::string> statuses() { return rows("SELECT id, parsing_status FROM xml_files ORDER BY id"); }
  bool printed(const std::string& text) const { return out.str().find(text) != std::string::npos; }
  std::size_t times_printed(const std::string& text) const {
    std::size_t n = 0;
    const std::string s = out.str();
    // Counts matches that do not overlap, because the search resumes past each match: "aa" in
    // "aaa" counts once.
    for (std::size_t at = 0; (at = s.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }

  using Rows = std::vector<std::string>;
  test::TempFolder folder_;
  std::string data_, db_file_;
  std::shared_ptr<OdbcEnvironment> env_;
  std::unique_ptr<Statement> check_;
  std::ostringstream out;
  Context ctx;
};

TEST_F(BatchRun, PagesUntilNoRowIsLeft) {
  // With a limit of 2 and three forced rows, the run reads a page of two, then a page of one, then
  // an empty page that ends it. Row 4 falls outside the where entry because its forced_processing
  // is NULL.
  write("projects/orders/job.txt", job_text("[forced_processing: \"NOT NULL\"]", 2));
  settings({{"xml-filling-stat", "true"}});
  // The paths 'a.xml' and '/c.xml' both join onto the XML folder, as XmlPath shows. Row 4 also
  // names a.xml but is never selected.
  exec("INSERT INTO xml_files (id, xml_path, source, customer, forced_processing) VALUES "
       "(1, 'a.xml', 'web', 'db-customer', 1), (2, 'b.xml', NULL, NULL, 1), (3, '/c.xml', 'mail', NULL, 1), "
       "(4, 'a.xml', 'not forced', NULL, NULL)");
  open();

  // The count before the run sees only the three rows that the where entry selects.
  Result<std::optional<std::int64_t>> before = odbc_count_request(ctx);
  ASSERT_TRUE(before);
  EXPECT_EQ(before.value(), 3);
  EXPECT_TRUE(printed("count-of-unprocessed-files-sql-query\nTotal count(*): 3\n")) << out.str();

  ASSERT_TRUE(odbc_xml_files_request(ctx));
  EXPECT_TRUE(printed("count-files-in-response: 2\n")) << out.str();
  EXPECT_TRUE(printed("count-files-in-response: 1\n"));
  // The third, empty page ends the run with this message.
  EXPECT_TRUE(printed("[WARINING] Telegramm loggining is turn off\n[ERROR] No files for processing\n"));
  // Printed once per document, three times in all, as is the fill statistic below.
  EXPECT_EQ(times_printed("[DATABASE MODE] Data will be send to DB\n"), 3u);
  EXPECT_EQ(times_printed("filling_percent_stat: "), 3u);
  // The active flag is expected to stay set after a run that ends on an empty page;
  // StartStopButton expects the same.
  EXPECT_TRUE(ctx.run.is_process_active);
  EXPECT_EQ(ctx.run.processed_count, 3);
  EXPECT_EQ(ctx.run.count, 1);

  // Extra columns fill only the empty top-level fields: the parsed customer
  // stays, `source` comes from the row; `batch` is no select field.
  EXPECT_EQ(rows("SELECT number, customer, source, batch FROM orders ORDER BY number"),
            (Rows{"N-1|ACME|web|none", "N-2|ACME|none|none", "N-3|ACME|mail|none"}));
  // Two items per order for three orders.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM items"), Rows{"6"});

  const Rows marks = rows("SELECT id, parsing_status, processed_date, forced_processing, filling_percent_stat "
                          "FROM xml_files ORDER BY id");
  ASSERT_EQ(marks.size(), 4u);
  // A marked row: a one-digit id, success, a processed date to the minute, forced_processing
  // cleared to NULL, and a fill percentage.
  const std::regex marked(R"(\d\|success\|\d{4}-\d\d-\d\d \d\d:\d\d\|none\|\d+)");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::regex_match(marks[i], marked)) << marks[i];
  // Row 4 was not selected, so every mark column stays empty.
  EXPECT_EQ(marks[3], "4|none|none|none|none");

  // Marking cleared forced_processing, so no row matches the where entry any longer and the count
  // drops from 3 to 0.
  Result<std::optional<std::int64_t>> after = odbc_count_request(ctx);
  ASSERT_TRUE(after);
  EXPECT_EQ(after.value(), 0);
}

TEST_F(BatchRun, StopsBeforeTheNextRow) {
  // Each case stops the run before anything is written. `flag_after` is the active flag expected
  // afterwards, `parsed` says whether any file was read ("Reading: " printed), and `end` is the
  // expected exit.
  struct Case {
    const char* name;
    const char* rows;          // VALUES of (id, xml_path)
    const char* unknown_chain;  // left over from earlier work, or nullptr
    const char* message;
    bool flag_after;
    bool parsed;
    BatchExit end;
  };
  // The "empty page" case has no rows at all. In "NULL id" the first row stops the run and row 2
  // is left untouched. In "chains left before the run" nothing starts while unknown_tag_list is
  // non-empty, even though a.xml exists.
  const Case cases[] = {
      {"empty page", nullptr, nullptr, "[WARINING] Telegramm loggining is turn off\n[ERROR] No files for processing\n",
       true, false, BatchExit::Finished},
      {"NULL id", "(NULL, 'a.xml'), (2, 'b.xml')", nullptr,
       "[ERROR] id field is NULL\n[WARINING] Telegramm loggining is turn off\n[Warning] Parsing was stopped!\n", false,
       false, BatchExit::RowNotProcessed},
      {"chains left before the run", "(1, 'a.xml')", "[\"Order\" \"Note\"]",
       "[ERROR] Can't parse file from DB. There is some unknown-tag-list\n[\"Order\" \"Note\"]\n", true, false,
       BatchExit::UnknownChains},
      {"missing file", "(1, 'missing.xml'), (2, 'b.xml')", nullptr,
       "[WARINING] Telegramm loggining is turn off\n"
       "[ERROR] Parsing From DB was stoppend because an error: File-Not-Found\n",
       false, false, BatchExit::RowNotProcessed},
      {"NULL path", "(1, NULL), (2, 'b.xml')", nullptr,
       "[ERROR] XML path of the row is not a text: none\n[WARINING] Telegramm loggining is turn off\n"
       "[ERROR] Parsing From DB was stoppend because an error: File-Not-Found\n",
       false, false, BatchExit::RowNotProcessed},
  };
  // The project is opened once. Each case then resets the table, the chain list and the output
  // itself.
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM xml_files");
    // A nullptr for `rows` leaves the table empty, which is the empty-page case.
    if (c.rows) exec(std::string("INSERT INTO xml_files (id, xml_path) VALUES ") + c.rows);
    // Cleared every time, so only the chains case starts with a chain left over.
    ctx.doc.unknown_tag_list.clear();
    if (c.unknown_chain) ctx.doc.unknown_tag_list.push_back(c.unknown_chain);
    out.str("");

    ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), c.end);
    EXPECT_TRUE(printed(c.message)) << out.str();
    EXPECT_EQ(ctx.run.is_process_active, c.flag_after);
    EXPECT_EQ(printed("Reading: "), c.parsed) << out.str();
    // No case may mark any row or write any order.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM xml_files WHERE parsing_status IS NOT NULL"), Rows{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM orders"), Rows{"0"});
  }
}

// A row whose output failed is marked as failed: it is neither selected
// again nor counted as stored.
TEST_F(BatchRun, FailedOutputMarksItsRowFailureAndEndsTheRun) {
  // Two local servers, each scripted to answer with 401 or 500. They live for the whole test, so
  // the later cases can point nosql-url at them.
  testing::LocalHttpServer refusing({testing::ScriptedReply{401}});
  testing::LocalHttpServer failing({testing::ScriptedReply{500}});
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    const char* drop;     // a target table to drop first, or nullptr
    const char* message;  // printed by the output
  };
  // "INSERT fails" drops the items table so the insert has nowhere to go. "DELETE refused" has no
  // unique-key rules to build a DELETE from. The three store cases reach a server that refuses,
  // fails, or is not listening.
  const Case cases[] = {
      {"INSERT fails", {}, "items", "\n[INFO] Database Constraints. Table: items Constraints: none\n"},
      {"DELETE refused", {{"delete-data-before-insert", "true"}}, nullptr,
       "[ERROR] in DELETE query [FATALITY ERROR] Can't generate DELETE query table: orders do not have setted "
       "db-uniq-keys-constraints-rules. Add constaraints to rules or set [delete-data-before-insert: false] in "
       "settings\n"},
      {"NoSQL without credentials", {{"target-database", "\"NoSQL\""}}, nullptr,
       "[ERROR] Empty-NoSQL-credentials\n[WARINING] Telegramm loggining is turn off\n"},
      {"store refuses the credentials",
       {{"target-database", "\"NoSQL\""}, {"nosql-url", mold(Value::string(refusing.base() + "/db"))},
        {"append-subsection-name-to-nosql-url", "false"}},
       nullptr, "[ERROR] NoSQL response: 401 url: "},
      {"store fails",
       {{"target-database", "\"NoSQL\""}, {"nosql-url", mold(Value::string(failing.base() + "/db"))},
        {"append-subsection-name-to-nosql-url", "false"}},
       nullptr, "[ERROR] NoSQL response: 500 url: "},
      {"store unreachable",
       {{"target-database", "\"NoSQL\""},
        {"nosql-url", mold(Value::string("http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/db"))},
        {"append-subsection-name-to-nosql-url", "false"}},
       nullptr, "send-json-to-nosql\n[ERROR] HTTP request failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // settings() starts again from the defaults on every call, so one case's keys do not carry
    // over into the next.
    settings(c.settings);
    if (c.drop) exec(std::string("DROP TABLE ") + c.drop);
    exec("DELETE FROM xml_files");
    exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml')");
    // Reopened per case so that the project reads the config just rewritten.
    open();

    ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
    EXPECT_TRUE(printed(c.message)) << out.str();
    EXPECT_TRUE(printed("[Warning] Parsing was stopped!\n")) << out.str();
    EXPECT_TRUE(printed("[WARINING] Telegramm loggining is turn off\n")) << out.str();
    EXPECT_FALSE(ctx.run.is_process_active);
    // Only row 1 is marked failure; the run ends before row 2 is reached.
    EXPECT_EQ(statuses(), (Rows{"1|failure", "2|none"}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM orders"), Rows{"0"});
    // Restores the dropped table for the cases after this one.
    if (c.drop) exec("CREATE TABLE items (sku varchar(20), qty varchar(20))");
  }
}

// The run's posts to the document store share one connection while the
// store keeps it open, and each row is marked once its post was answered.
TEST_F(BatchRun, PostsOfARunShareOneConnection) {
  testing::LocalHttpServer store({testing::ScriptedReply{201}});
  // The server keeps its connections open between replies, so a client that reuses one shows the
  // same connection on every request.
  store.keep_connections_open();
  settings({{"target-database", "\"NoSQL\""}, {"nosql-url", mold(Value::string(store.base() + "/db"))},
            {"append-subsection-name-to-nosql-url", "false"}});
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml'), (3, 'c.xml')");
  open();

  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::Finished) << out.str();
  EXPECT_EQ(statuses(), (Rows{"1|success", "2|success", "3|success"}));
  const auto posts = store.requests();
  ASSERT_EQ(posts.size(), 3u);
  for (const auto& post : posts) {
    // All three posts were expected on the server's first connection, which means one connection
    // served the whole run.
    EXPECT_EQ(post.connection, 1);
    EXPECT_EQ(post.method, "POST");
  }
  // The third post carries the third document, c.xml with N-3.
  EXPECT_NE(posts[2].body.find("\"N-3\""), std::string::npos) << posts[2].body;
  // The test expects no such file after a run whose posts were all marked.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "projects/orders/nosql-posted-not-marked.txt"));
}

TEST_F(BatchRun, FailedMarkStopsTheRunAndLeavesTheRowUnprocessed) {
  settings({{"xml-filling-stat", "true"}});
  // The table is recreated without filling_percent_stat while xml-filling-stat is on. The mark's
  // UPDATE then names a column the table lacks, and the mark fails.
  exec("DROP TABLE xml_files");
  exec("CREATE TABLE xml_files (id INTEGER, xml_path varchar(200), source varchar(20), customer varchar(20), "
       "parsing_status varchar(20), processed_date varchar(20), forced_processing INTEGER)");
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml')");
  open();

  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
  // The pattern expects the error, then the failing UPDATE for row 1 with its date, status and
  // percentage, then a "--" line, then one line of the driver's message that names the missing
  // column.
  const std::regex failure(
      "\\[ERROR\\] Please check source XML table structure\n"
      "UPDATE xml_files SET processed_date = '\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d', \"parsing_status\" = 'success', "
      "filling_percent_stat = \\d+ WHERE id = 1;\n--\n[^\n]*filling_percent_stat[^\n]*\n");
  EXPECT_TRUE(std::regex_search(out.str(), failure)) << out.str();
  EXPECT_TRUE(printed("[Warning] Parsing was stopped!\n")) << out.str();
  EXPECT_FALSE(ctx.run.is_process_active);
  // Neither row is marked: a failed mark leaves row 1 unprocessed, unlike a failed output, which
  // marks its row failure.
  EXPECT_EQ(statuses(), (Rows{"1|none", "2|none"}));
  // The document went back with its mark: a later run loads it once.
  EXPECT_EQ(rows("SELECT number FROM orders"), Rows{});
}

// The documents of a transaction go to the database together; a statement
// that the database refuses sends them again one by one, which finds the
// refused document: the ones before it are stored and marked, it is marked
// failure with its statement reported, and the run stops there.
TEST_F(BatchRun, RefusedStatementIsFoundDocumentByDocument) {
  struct Case {
    const char* name;
    const char* trigger;  // refuses on the target
    const char* message;  // printed for the refused document
  };
  // The DELETE trigger refuses removing the old N-2 row. The INSERT trigger refuses a qty of '7',
  // which only b.xml carries. Either way b.xml, the second document, is the one refused.
  const Case cases[] = {
      {"DELETE refused", "BEFORE DELETE ON orders WHEN OLD.number = 'N-2'",
       "Can't execute DELETE query:HY000 19 [SQLite]deletes refused (19)\n"
       "[ERROR] in DELETE query Can't execute DELETE query:"},
      {"INSERT refused", "BEFORE INSERT ON items WHEN NEW.qty = '7'",
       "\n[INFO] Database Constraints. Table: items Constraints: sku\nINSERT INTO items (\"sku\", \"qty\")\n VALUES "
       "('A1', '7'),('B2', '1')\n ON CONFLICT (\"sku\")"},
  };
  // delete-data-before-insert needs unique keys, and these keys also become the ON CONFLICT
  // targets named in the INSERT message.
  write("projects/orders/rules/db-uniq-keys-constraints-rules.vel", "order: [orders: [number] items: [sku]]");
  settings({{"delete-data-before-insert", "true"}});
  // The unique indexes on these columns give SQLite's ON CONFLICT clauses something to match.
  exec("CREATE UNIQUE INDEX orders_number ON orders (number)");
  exec("CREATE UNIQUE INDEX items_sku ON items (sku)");
  // 12 is the length of "<Qty>2</Qty>", so b.xml's first item gets a qty of 7. order_xml is called
  // twice, once for the text and once to find the position, and both calls give the same string.
  write("xml/b.xml", order_xml("N-2").replace(order_xml("N-2").find("<Qty>2</Qty>"), 12, "<Qty>7</Qty>"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM xml_files");
    exec("DELETE FROM items");
    exec("DELETE FROM orders");
    // An existing N-2 row for the delete to hit. It must still read 'before' once b.xml is
    // refused.
    exec("INSERT INTO orders (number, customer) VALUES ('N-2', 'before')");
    // The message follows the case name, "deletes refused" for the DELETE case and "inserts
    // refused" for the INSERT case, and the printed text is checked against it.
    exec(std::string("CREATE TRIGGER refuse ") + c.trigger + " BEGIN SELECT RAISE(ABORT, '" +
         (c.name[0] == 'D' ? "deletes" : "inserts") + " refused'); END");
    exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml'), (3, 'c.xml')");
    out.str("");
    open();

    EXPECT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
    EXPECT_TRUE(printed(c.message)) << out.str();
    EXPECT_TRUE(printed("[WARNING] Statements of this document were rolled back: nothing of it was written to the "
                        "target database\n[Warning] Parsing was stopped!\n"))
        << out.str();
    EXPECT_FALSE(ctx.run.is_process_active);
    // a.xml is stored, b.xml is refused, and c.xml's mark is never reached.
    EXPECT_EQ(statuses(), (Rows{"1|success", "2|failure", "3|none"}));
    // The first document is stored; the refused one left the row it would
    // have replaced; the third was rolled back.
    EXPECT_EQ(rows("SELECT number, customer FROM orders ORDER BY number"), (Rows{"N-1|ACME", "N-2|before"}));
    EXPECT_EQ(rows("SELECT sku, qty FROM items ORDER BY sku"), (Rows{"A1|2", "B2|1"}));
    // Dropped so the next case can create its own trigger under the same name.
    exec("DROP TRIGGER refuse");
  }
}

// A document with many rows is not held until its transaction is stored:
// the documents before it are stored, and it is written as it is composed,
// whole or not at all, with its mark.
TEST_F(BatchRun, LargeDocumentIsWrittenAsItIsComposed) {
  struct Case {
    const char* name;
    int refused_item;  // the item whose qty "7" the target refuses, or 0
    Rows statuses;
    const char* items;  // rows of items
  };
  // When stored, items hold 2 + 6000 + 2 = 6004 rows. When item 500 or 5900 is refused, only
  // a.xml's 2 remain, whichever part of b.xml the refusal falls in.
  const Case cases[] = {
      {"stored", 0, {"1|success", "2|success", "3|success"}, "6004"},
      {"refused among the rows kept before", 500, {"1|success", "2|failure", "3|none"}, "2"},
      {"refused among the rows written as composed", 5900, {"1|success", "2|failure", "3|none"}, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string items;
    // Six thousand distinct items, S1 to S6000, where only `refused_item` gets a qty of 7; with 0,
    // none does.
    for (int i = 1; i <= 6000; ++i)
      items += "<Item><Sku>S" + std::to_string(i) + "</Sku><Qty>" + (i == c.refused_item ? "7" : "1") + "</Qty></Item>";
    write("xml/b.xml", "<?xml version=\"1.0\"?>\n<Order><Number>N-2</Number><Customer>ACME</Customer><Items>" + items +
                           "</Items></Order>\n");
    exec("DELETE FROM xml_files");
    exec("DELETE FROM items");
    exec("DELETE FROM orders");
    // Created per case and dropped at its end, because the refused item changes from case to case.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.qty = '7' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml'), (3, 'c.xml')");
    out.str("");
    open();

    EXPECT_EQ(batch_exit(odbc_xml_files_request(ctx)), c.refused_item ? BatchExit::OutputFailed : BatchExit::Finished);
    // The output shown on failure is cut to its first 3000 characters.
    EXPECT_EQ(statuses(), c.statuses) << out.str().substr(0, 3000);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM items"), Rows{c.items});
    // One order (a.xml's) when b.xml is refused, three when all are stored.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM orders"), Rows{c.refused_item ? "1" : "3"});
    if (c.refused_item) {
      EXPECT_TRUE(printed("[ERROR]HY000 19 [SQLite]refused (19)\n[INFO] Database Constraints. Table: items")) << c.name;
      EXPECT_TRUE(printed("[WARNING] Statements of this document were rolled back: nothing of it was written to "
                          "the target database\n"));
    }
    exec("DROP TRIGGER refuse");
  }
}

TEST_F(BatchRun, MarkThatChangesNoRowStopsTheRun) {
  // A source "table" whose updates change nothing: without the stop the same
  // row would come back on every page, for ever.
  exec("ALTER TABLE xml_files RENAME TO files");
  // A view with the table's name takes the job's queries. The INSTEAD OF trigger swallows every
  // UPDATE, so a mark changes no row.
  exec("CREATE VIEW xml_files AS SELECT * FROM files");
  exec("CREATE TRIGGER keep INSTEAD OF UPDATE ON xml_files BEGIN SELECT 1; END");
  exec("INSERT INTO files (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml')");
  open();

  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
  EXPECT_TRUE(printed("[ERROR] Please check source XML table structure\n")) << out.str();
  EXPECT_TRUE(printed("--\nThe processed mark changed no row: no row of the source table has this id\n"));
  EXPECT_TRUE(printed("[Warning] Parsing was stopped!\n"));
  // Only one page is fetched: the run stops at the first mark instead of fetching the same row
  // again.
  EXPECT_EQ(times_printed("count-files-in-response: "), 1u);
  EXPECT_FALSE(ctx.run.is_process_active);
}

TEST_F(BatchRun, FileWithUnknownChainsIsWrittenAndTheRunEndsAtTheNextRow) {
  // d.xml carries a Note tag that no rule maps. Its order is expected to be written and its row
  // marked success, and the run then ends before row 2 with the flag still set.
  write("xml/d.xml", order_xml("N-4", "<Note>hello</Note>"));
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'd.xml'), (2, 'b.xml')");
  open();

  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::UnknownChains);
  EXPECT_TRUE(printed("[ERROR] Can't parse file from DB. There is some unknown-tag-list\n")) << out.str();
  EXPECT_TRUE(ctx.run.is_process_active);
  EXPECT_EQ(statuses(), (Rows{"1|success", "2|none"}));
  EXPECT_EQ(rows("SELECT number FROM orders"), Rows{"N-4"});
}

// Two documents of different templates in one batch: the second's rows,
// GUID, unknown chains and log hold nothing of the first.
TEST_F(BatchRun, EachDocumentStartsWithNothingOfTheOneBefore) {
  // Two templates, each with a #guid field. The invoice's Note tag has no rule, so the unknown
  // chain belongs to the second document only.
  write("projects/orders/templates/data-templates.vel",
        "#[order: #[parcels: #[number: none customer: none uid: #guid]] "
        "invoice: #[invoices: #[total: none ref: none uid: #guid]]]");
  write("projects/orders/rules/tags-matching-rules.vel",
        "order: #[number: [\"Order Number\"] customer: [\"Order Customer\"]] "
        "invoice: #[total: [\"Invoice Total\"] ref: [\"Invoice Ref\"]]");
  write("projects/orders/rules/grow-rules.vel", "order: []");
  write("projects/orders/ignores/invoice.txt", "");
  write("xml/order.xml", "<Order><Number>N-1</Number><Customer>ACME</Customer></Order>");
  write("xml/invoice.xml", "<Invoice><Total>9.50</Total><Note>late</Note><Ref>R-7</Ref></Invoice>");
  // The folder for the unknown-chains log that the end of the test reads.
  std::filesystem::create_directories(folder_.path() / "logs");
  exec("CREATE TABLE parcels (number varchar(20), customer varchar(20), uid varchar(40))");
  exec("CREATE TABLE invoices (total varchar(20), ref varchar(20), uid varchar(40))");
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'order.xml'), (2, 'invoice.xml')");
  open();
  // Turns on logging of unknown chains, which write to logs/orders_unknown_tags.txt.
  ctx.options.log_unknown_tags = true;

  static_cast<void>(odbc_xml_files_request(ctx));  // how the run ends is told by other tests
  EXPECT_EQ(statuses(), (Rows{"1|success", "2|success"})) << out.str();
  const Rows parcels = rows("SELECT number, customer, uid FROM parcels");
  const Rows invoices = rows("SELECT total, ref, uid FROM invoices");
  ASSERT_EQ(parcels.size(), 1u);
  ASSERT_EQ(invoices.size(), 1u);
  // The GUID is whatever follows the last "|" of the row.
  const std::string first_guid = parcels[0].substr(parcels[0].rfind('|') + 1);
  const std::string second_guid = invoices[0].substr(invoices[0].rfind('|') + 1);
  EXPECT_EQ(parcels[0], "N-1|ACME|" + first_guid);
  EXPECT_EQ(invoices[0], "9.50|R-7|" + second_guid);
  // At least eight characters rules out an empty value and "none".
  EXPECT_GE(first_guid.size(), 8u);
  EXPECT_NE(first_guid, second_guid);

  // What the run keeps of the second document.
  EXPECT_EQ(ctx.doc.file_guid, second_guid);
  EXPECT_EQ(ctx.doc.sub_section_name, "invoices");
  EXPECT_EQ(ctx.doc.unknown_tag_list, Rows{"[\"Invoice\" \"Note\"]"});
  const std::string tree = mold(ctx.doc.data);
  for (const std::string& first : {std::string("N-1"), std::string("ACME"), first_guid})
    EXPECT_EQ(tree.find(first), std::string::npos) << tree;

  // The log from the second document on, and the unknown chains log.
  const std::string text = out.str();
  // From the second document's size line onward, nothing of the first document may appear, not
  // even its table name.
  const std::size_t second = text.find("invoice.xml size:");
  ASSERT_NE(second, std::string::npos) << text;
  for (const std::string& first : {std::string("N-1"), std::string("ACME"), first_guid, std::string("parcels")})
    EXPECT_EQ(text.find(first, second), std::string::npos) << first << "\n" << text.substr(second);
  std::ifstream log(folder_.path() / "logs" / "orders_unknown_tags.txt");
  std::stringstream logged;
  logged << log.rdbuf();
  EXPECT_NE(logged.str().find("Invoice Note"), std::string::npos) << logged.str();
  // The log names no Order chain: the first document had none to log.
  EXPECT_EQ(logged.str().find("Order"), std::string::npos) << logged.str();
}

// A job number that the job file does not hold is said as such, not as a
// failed connection.
TEST_F(BatchRun, JobThatTheJobFileDoesNotHoldIsSaid) {
  // where-condition holds a single entry, [], so job number 3 has none.
  write("projects/orders/job.txt", "job-number: 3 xml-table-name: \"xml_files\" limit: 10 order_by: {id ASC} "
                                   "select-fields: [id xml_path] where-condition: [[]]");
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml')");
  open();
  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::NoConnection);
  // The whole output is this one line; the run never got as far as connecting or reading.
  EXPECT_EQ(out.str(), "[ERROR] The job query could not be made from the job file: Job-Query-Error. "
                       "where-condition has no entry 3\n");
  EXPECT_EQ(statuses(), Rows{"1|none"});
}

// Rows whose files hold the same text are documents of their own: each
// gets its own GUID and its own extra columns.
TEST_F(BatchRun, RowsOfTheSameTextAreEachTheirOwnDocument) {
  // Here `batch` is #guid, so each document's GUID lands in the batch column.
  write("projects/orders/templates/data-templates.vel",
        "#[order: #[orders: #[number: none customer: none source: none batch: #guid "
        "items: [item: [sku: none qty: none]]]]]");
  // copy.xml holds the same text as a.xml, and row 3 names a.xml again, so all three rows carry
  // the same text.
  write("xml/copy.xml", order_xml("N-1"));
  exec("INSERT INTO xml_files (id, xml_path, source) VALUES (1, 'a.xml', 'web'), (2, 'copy.xml', 'mail'), "
       "(3, 'a.xml', NULL)");
  open();

  ASSERT_TRUE(odbc_xml_files_request(ctx)) << out.str();
  // The two repeats of that text are each said to be parsed already, yet each is still written as
  // a document of its own.
  EXPECT_EQ(times_printed("[Warning] File already parsed!\n"), 2u) << out.str();
  EXPECT_EQ(statuses(), (Rows{"1|success", "2|success", "3|success"}));
  const Rows orders = rows("SELECT number, source, batch FROM orders ORDER BY source");  // NULL first
  ASSERT_EQ(orders.size(), 3u);
  // "N-1|none|" is nine characters and "N-1|web|" is eight. What remains of each row is its GUID,
  // and three different GUIDs mean three documents.
  EXPECT_EQ(orders[0].substr(0, 9), "N-1|none|") << orders[0];
  EXPECT_EQ(orders[1].substr(0, 9), "N-1|mail|") << orders[1];
  EXPECT_EQ(orders[2].substr(0, 8), "N-1|web|") << orders[2];
  const std::set<std::string> guids{orders[0].substr(9), orders[1].substr(9), orders[2].substr(8)};
  EXPECT_EQ(guids.size(), 3u) << orders[0] << " " << orders[1] << " " << orders[2];
  EXPECT_EQ(rows("SELECT COUNT(*) FROM items"), Rows{"6"});
}

// An empty file says so, and its row is marked failure as a file that no
// template fits is.
TEST_F(BatchRun, EmptyFileIsSaidAndItsRowMarkedFailure) {
  // An empty file, read before b.xml.
  write("xml/e.xml", "");
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'e.xml'), (2, 'b.xml')");
  open();
  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
  EXPECT_TRUE(printed("[ERROR] File is empty: " + data_ + "/xml/e.xml\n")) << out.str();
  EXPECT_EQ(statuses(), (Rows{"1|failure", "2|none"}));
}

// A document refused while its transaction is stored is marked with its own
// fill percentage, not with that of the tree read last.
TEST_F(BatchRun, FailureMarkCarriesItsDocumentsFillPercentage) {
  // b.xml has no customer, so the two trees fill differently and their percentages differ. The
  // trigger refuses N-1, the first document.
  settings({{"xml-filling-stat", "true"}});
  write("xml/b.xml", "<Order><Number>N-2</Number></Order>");
  exec("CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN NEW.number = 'N-1' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml')");
  open();

  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
  const std::regex percent("filling_percent_stat: (\\d+)\n");
  std::vector<std::string> printed;
  const std::string text = out.str();
  // Collects every printed percentage in order: the first belongs to a.xml, the second to b.xml.
  for (std::sregex_iterator at(text.begin(), text.end(), percent), end; at != end; ++at) printed.push_back((*at)[1]);
  ASSERT_GE(printed.size(), 2u) << text;
  ASSERT_NE(printed[0], printed[1]) << "the two documents fill their trees alike";
  // Row 1 carries a.xml's own percentage, not b.xml's, which was printed last; row 2 keeps no
  // mark.
  EXPECT_EQ(rows("SELECT id, parsing_status, filling_percent_stat FROM xml_files ORDER BY id"),
            (Rows{"1|failure|" + printed[0], "2|none|none"}));
}

TEST_F(BatchRun, TextIdIsBoundAndMarksExactlyItsRow) {
  exec("DROP TABLE xml_files");
  // A text id column. The ids hold quotes, and one holds a quoted OR, so each mark must match its
  // own row and no other.
  exec("CREATE TABLE xml_files (id varchar(20), xml_path varchar(200), source varchar(20), customer varchar(20), "
       "parsing_status varchar(20), processed_date varchar(20))");
  exec("INSERT INTO xml_files (id, xml_path) VALUES ('it''s', 'a.xml'), ('its', 'b.xml'), ('x'' OR ''1''=''1', "
       "'c.xml')");
  // A limit of 1 gives three pages of one row each.
  write("projects/orders/job.txt", job_text("[]", 1));
  open();
  // One page of one row: the first file only, then the next page.
  ASSERT_TRUE(odbc_xml_files_request(ctx));
  // Ordered by path, a, b and c, since the ids do not sort in that order; every row, quotes and
  // all, is marked once.
  EXPECT_EQ(rows("SELECT id, parsing_status FROM xml_files ORDER BY xml_path"),
            (Rows{"it's|success", "its|success", "x' OR '1'='1|success"}));
  EXPECT_EQ(times_printed("count-files-in-response: 1\n"), 3u);
}

// A mark comes in two forms: a text with its values written in, and a prepared statement with ?
// placeholders plus its values. The loop at the end checks that one is the other filled in.
TEST(ProcessedMark, TextOfTheMark) {
  std::ostringstream out;
  Context ctx(out);
  struct Case {
    const char* entry;
    Value id;
    std::optional<int> percent;
    const char* text;
    const char* prepared;
  };
  // Any forced_processing entry, whatever its value or letter case, adds "forced_processing =
  // NULL", and a percent adds filling_percent_stat. A text id stays quoted even when it is all
  // digits, and its quotes double: it's becomes 'it''s'.
  const Case cases[] = {
      {"[]", Value::integer(7), std::nullopt,
       "UPDATE src SET processed_date = '2026-12-13 22:23', \"parsing_status\" = 'success' WHERE id = 7;",
       "UPDATE src SET processed_date = ?, \"parsing_status\" = ? WHERE id = ?"},
      {"[forced_processing: false]", Value::string("it's"), 57,
       "UPDATE src SET processed_date = '2026-12-13 22:23', \"parsing_status\" = 'success', forced_processing = "
       "NULL, filling_percent_stat = 57 WHERE id = 'it''s';",
       "UPDATE src SET processed_date = ?, \"parsing_status\" = ?, forced_processing = NULL, filling_percent_stat = ? "
       "WHERE id = ?"},
      {"[a: 1 Forced_Processing: \"NOT NULL\"]", Value::string("9000000000"), 0,
       "UPDATE src SET processed_date = '2026-12-13 22:23', \"parsing_status\" = 'success', forced_processing = "
       "NULL, filling_percent_stat = 0 WHERE id = '9000000000';",
       "UPDATE src SET processed_date = ?, \"parsing_status\" = ?, forced_processing = NULL, filling_percent_stat = ? "
       "WHERE id = ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // Each case replaces the job, so only its entry decides the mark.
    ctx.project.job_content = to_block(std::string("job-number: 1 xml-table-name: \"src\" where-condition: [") +
                                       c.entry + "]");
    // The processed date is passed in, so the expected texts can hold it literally.
    const ProcessedMark mark = processed_mark(ctx, c.id, "2026-12-13 22:23", c.percent);
    EXPECT_EQ(mark.text, c.text);
    EXPECT_EQ(mark.prepared, c.prepared);
    // The values are the date and the status, the percent when one is given, and the id, always
    // last.
    EXPECT_EQ(mark.values.size(), c.percent ? 4u : 3u);
    EXPECT_TRUE(strict_equal(mark.values.back(), c.id));
    // The text is the form that runs with its values written in.
    std::string filled;
    std::size_t next = 0;
    // Each '?' is replaced in turn by the SQL literal of the next value. .at() throws if there are
    // more placeholders than values.
    for (char ch : mark.prepared) filled += ch == '?' ? sql_literal(mark.values.at(next++)) : std::string(1, ch);
    // The text form ends with ";", which the prepared form lacks.
    EXPECT_EQ(filled + ";", mark.text);
  }
}

TEST(XmlPath, JoinedToTheRootFolder) {
  struct Case {
    const char* folder;
    const char* path;
    const char* joined;
  };
  // No separator is added when either side already has one, so both sides having one gives two
  // ('/data/' + '/a.xml' gives '/data//a.xml'). A backslash counts on either side. An empty or
  // none folder leaves the path as it is.
  const Case cases[] = {
      {"/data", "a.xml", "/data/a.xml"},   {"/data", "/a.xml", "/data/a.xml"},
      {"/data/", "a.xml", "/data/a.xml"},  {"/data/", "/a.xml", "/data//a.xml"},
      {"C:\\data\\", "a.xml", "C:\\data\\a.xml"}, {"/data", "\\a.xml", "/data\\a.xml"},
      {"", "x/a.xml", "x/a.xml"},          {"none", "x/a.xml", "x/a.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.path);
    std::ostringstream out;
    Context ctx(out);
    // "none" is written bare, as the config's none; any other folder goes in as a quoted string.
    const std::string folder = std::string(c.folder) == "none" ? "none" : mold(Value::string(c.folder));
    ctx.config = settings_from(to_block("root-xml-folder: " + folder));
    EXPECT_EQ(join_xml_path(ctx, c.path), c.joined);
  }
}

TEST_F(BatchRun, WithoutSourceConnectionNothingRuns) {
  settings({{"connect-to-db-at-project-opening", "false"}});
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml')");
  ctx.app_data_folder = data_ + "/";
  ctx.log_folder = data_ + "/logs";
  ctx.args = {"-proj=orders", "-noui"};
  // open_project is called directly, because open() would assert a source connection that is
  // deliberately not made here.
  open_project(ctx, std::string("orders"));
  out.str("");

  Status run = odbc_xml_files_request(ctx);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "No-DB-Connection");
  EXPECT_EQ(out.str(), "[ERROR] Source database not connected: the batch run did not start\n");
  out.str("");
  Result<std::optional<std::int64_t>> count = odbc_count_request(ctx);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message, "No-DB-Connection");
  EXPECT_EQ(out.str(), "");
  // Not even the count query's log file is written.
  EXPECT_FALSE(std::filesystem::exists(data_ + "/logs/queries/count-select-job-query.txt"));
}

// With the target database unreachable (nothing listens on its port) the
// window's button starts nothing, press after press: nothing is marked, and
// the status line says why.
TEST_F(BatchRun, WithoutTargetConnectionTheButtonStartsNothing) {
  // A PostgreSQL target on port 1, where nothing listens, so the target never connects.
  settings({{"target-database", "\"PostgreSQL\""}, {"db-driver", "\"PostgreSQL Unicode\""}, {"db-port", "\"1\""},
            {"db-name", "\"korvane\""}, {"db-pass", "\"x\""}});
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml')");
  open();
  ASSERT_FALSE(ctx.connections.is_target_db_connected);
  RecordingWindow window;
  ctx.window = &window;
  // Two presses, to show that a refused start leaves nothing behind that changes the second one.
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    out.str("");
    start_stop_db_processing(ctx);
    EXPECT_EQ(out.str(), "[ERROR] Target database not connected: the batch run did not start\n");
    EXPECT_EQ(window.status, "Target database not connected: the batch run did not start");
    // The window is never told that a run started.
    EXPECT_EQ(window.run, "(untouched)");
    EXPECT_FALSE(ctx.run.is_process_active);
    EXPECT_EQ(statuses(), (Rows{"1|none", "2|none"}));
  }
  // Reset before `window` goes out of scope, because `ctx` outlives this local window.
  ctx.window = nullptr;
}

TEST_F(BatchRun, StartStopButton) {
  exec("INSERT INTO xml_files (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml'), (3, 'c.xml')");
  open();
  RecordingWindow window;
  ctx.window = &window;

  // A click starts a run; it ends on the empty page with the flag still set,
  // and the next click, with no run going, starts another all the same.
  start_stop_db_processing(ctx);
  EXPECT_EQ(statuses(), (Rows{"1|success", "2|success", "3|success"}));
  EXPECT_EQ(window.run, "started");
  EXPECT_TRUE(ctx.run.is_process_active);
  EXPECT_EQ(ctx.run.processed_count, 3);
  // At least six state changes over a run of three files.
  EXPECT_GE(window.updates, 6);
  window.run.clear();
  out.str("");
  start_stop_db_processing(ctx);
  EXPECT_EQ(window.run, "started");
  EXPECT_TRUE(printed("[ERROR] No files for processing\n")) << out.str();

  // Clicks while a file is processed stop the run, however often they come:
  // no second run starts inside it.
  exec("UPDATE xml_files SET parsing_status = NULL");
  window.on_update = [&](Context& c) {
    if (c.run.file_full_path && c.run.file_full_path->find("a.xml") != std::string::npos) {
      start_stop_db_processing(c);
      // Two clicks while a.xml is processed: the first stops the run, and the second must not
      // start a new one inside it.
      start_stop_db_processing(c);
    }
  };
  out.str("");
  start_stop_db_processing(ctx);
  EXPECT_TRUE(printed("[Warning] Parsing was stopped!\n")) << out.str();
  // A single page fetched shows that the run stopped at a.xml.
  EXPECT_EQ(times_printed("count-files-in-response: "), 1u);
  EXPECT_FALSE(ctx.run.is_process_active);
  EXPECT_EQ(window.run, "stopped");
  // a.xml is finished and marked, and the stopped run leaves b.xml and c.xml unmarked.
  EXPECT_EQ(statuses(), (Rows{"1|success", "2|none", "3|none"}));

  // A run asked for during a run (a project opened with "-start") does not
  // start either.
  exec("UPDATE xml_files SET parsing_status = NULL WHERE id = 1");
  // The request made from inside the run succeeds but does not fetch a page of its own.
  window.on_update = [&](Context& c) { EXPECT_TRUE(odbc_xml_files_request(c).ok()); };
  out.str("");
  start_stop_db_processing(ctx);
  EXPECT_EQ(times_printed("count-files-in-response: "), 1u) << out.str();
  EXPECT_EQ(statuses(), (Rows{"1|success", "2|success", "3|success"}));

  // The hook is removed so the count below runs without it.
  window.on_update = nullptr;
  Result<std::optional<std::int64_t>> count = odbc_count_request(ctx);
  ASSERT_TRUE(count);
  // The window receives the count as text, "0" once every row is marked.
  EXPECT_EQ(window.count_text, "0");
  ctx.window = nullptr;
}

// The same run with both sides on PostgreSQL: a BIGINT id reads as a text of
// digits and still marks its row.
TEST(BatchRunPostgres, RunsAndMarksRows) {
  KORVANE_REQUIRE_PG(pg);
  test::TempFolder folder;
  auto write = [&](const std::string& relative, const std::string& text) {
    const std::filesystem::path path = folder.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  const std::string source = test::test_table("xml_files");
  const std::string orders = "orders_pg_batch";
  // A limit of 1 and a where entry for regions 3 and 4 select rows one page at a time and leave
  // out the region-5 row.
  write("projects/orders/job.txt", "job-number: 1 xml-table-name: \"" + source +
                                       "\" limit: 1 order_by: {id ASC} select-fields: [id xml_path] "
                                       "where-condition: [[region: [3 4]]]");
  write_number_and_customer_project(write, orders);
  write("xml/a.xml", order_xml("N-1"));
  write("xml/b.xml", order_xml("N-2"));
  // The folder ends in "/" here, and row 2's path begins with one; the two are joined as XmlPath
  // shows.
  write("projects/orders/config.txt",
        config_text({{"root-xml-folder", "\"" + folder.path().string() + "/xml/\""},
                     {"xml-filling-stat", "true"},
                     {"source-database", "\"PostgreSQL\""},
                     {"target-database", "\"PostgreSQL\""},
                     {"db-driver", mold(Value::string(pg.driver))},
                     {"db-server", mold(Value::string(pg.server))},
                     {"db-port", mold(Value::string(pg.port))},
                     {"db-name", mold(Value::string(pg.database))},
                     {"db-user", mold(Value::string(pg.user))},
                     {"db-pass", mold(Value::string(pg.password))}}));

  auto env = std::make_shared<OdbcEnvironment>();
  Statement check(Connection::open(env, test::pg_connection_string(pg)));
  check.execute("DROP TABLE IF EXISTS " + source);
  check.execute("DROP TABLE IF EXISTS " + orders);
  // A bigint id whose values exceed 2^32 (4294967296); the rows below start at 9000000001.
  check.execute("CREATE TABLE " + source + " (id bigint, xml_path varchar(200), region integer, parsing_status "
                "varchar(20), processed_date timestamp, filling_percent_stat integer)");
  check.execute("CREATE TABLE " + orders + " (number varchar(20), customer varchar(20))");
  check.execute("INSERT INTO " + source + " (id, xml_path, region) VALUES (9000000001, 'a.xml', 3), "
                "(9000000002, '/b.xml', 4), (9000000003, 'b.xml', 5)");

  std::ostringstream out;
  Context ctx(out);
  ctx.app_data_folder = folder.path().string() + "/";
  ctx.log_folder = folder.path().string() + "/logs";
  ctx.args = {"-proj=orders", "-noui"};
  open_project(ctx, std::string("orders"));
  ASSERT_TRUE(ctx.connections.is_source_db_connected) << out.str();

  Result<std::optional<std::int64_t>> count = odbc_count_request(ctx);
  ASSERT_TRUE(count);
  // Two rows match regions 3 and 4.
  EXPECT_EQ(count.value(), 2);
  ASSERT_TRUE(odbc_xml_files_request(ctx));
  EXPECT_NE(out.str().find("[ERROR] No files for processing\n"), std::string::npos) << out.str();
  check.execute("SELECT id, parsing_status, processed_date IS NOT NULL, filling_percent_stat FROM " + source +
                " ORDER BY id");
  const std::vector<Series> marks = check.fetch_all();
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(form(marks[0][1]), "success");
  EXPECT_EQ(form(marks[1][1]), "success");
  // The region-5 row stays unmarked.
  EXPECT_TRUE(marks[2][1].is_none());
  // a.xml fills every field of this template, giving 100.
  EXPECT_EQ(form(marks[0][3]), "100");
  check.execute("SELECT number, customer FROM " + orders + " ORDER BY number");
  const std::vector<Series> written = check.fetch_all();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(form(written[1][0]), "N-2");
  check.execute("DROP TABLE " + source);
  check.execute("DROP TABLE " + orders);
}


// A project whose source table is on the PostgreSQL server of the test run,
// and whose target is either the same database or a SQLite file.
class BatchRunOnPostgres : public ::testing::Test {
 protected:
  BatchRunOnPostgres() : ctx(out) {}

  void SetUp() override {
    const auto server = test::pg_server();
    // A skip in SetUp skips the test body and leaves pg_check_ null, which is why TearDown checks
    // it first.
    if (!server) GTEST_SKIP() << "no PostgreSQL server: KORVANE_PG_PORT is not set";
    pg_ = *server;
    source_ = test::test_table("xml_files");
    orders_ = test::test_table("orders");
    env_ = std::make_shared<OdbcEnvironment>();
    pg_check_ = std::make_unique<Statement>(Connection::open(env_, test::pg_connection_string(pg_)));
    pg_check_->execute("DROP TABLE IF EXISTS " + source_);
    pg_check_->execute("DROP TABLE IF EXISTS " + orders_);
    pg_check_->execute("CREATE TABLE " + source_ +
                       " (id integer, xml_path varchar(200), parsing_status varchar(20), processed_date varchar(20))");
    pg_check_->execute("INSERT INTO " + source_ + " (id, xml_path) VALUES (1, 'a.xml'), (2, 'b.xml'), (3, 'c.xml')");
    write("xml/a.xml", order_xml("N-1"));
    // With no customer, b.xml meets the NOT NULL column of the PostgreSQL target and is refused
    // there.
    write("xml/b.xml", "<Order><Number>N-2</Number></Order>\n");  // no customer
    write("xml/c.xml", order_xml("N-3"));
  }
  void TearDown() override {
    // Nothing to drop when SetUp skipped before connecting.
    if (!pg_check_) return;
    pg_check_->execute("DROP TABLE IF EXISTS " + source_);
    pg_check_->execute("DROP TABLE IF EXISTS " + orders_);
  }

  void write(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = folder_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // The project with its target on `target` ("PostgreSQL" or "SQLite").
  void project(const std::string& target, std::map<std::string, std::string> settings = {}) {
    const std::string root = folder_.path().string();
    write("projects/orders/job.txt", "job-number: 1 xml-table-name: \"" + source_ +
                                         "\" limit: 10 order_by: {id ASC} select-fields: [id xml_path] "
                                         "where-condition: [[]]");
    write_number_and_customer_project(
        [this](const std::string& relative, const std::string& text) { write(relative, text); }, orders_);
    // emplace lets the caller's settings win over these.
    settings.emplace("root-xml-folder", mold(Value::string(root + "/xml")));
    settings.emplace("source-database", "\"PostgreSQL\"");
    settings.emplace("target-database", mold(Value::string(target)));
    settings.emplace("sqlite-db-path", mold(Value::string(root + "/target.db")));
    for (const auto& [key, value] : std::map<std::string, std::string>{{"db-driver", pg_.driver},
                                                                       {"db-server", pg_.server},
                                                                       {"db-port", pg_.port},
                                                                       {"db-name", pg_.database},
                                                                       {"db-user", pg_.user},
                                                                       {"db-pass", pg_.password}})
      settings.emplace(key, mold(Value::string(value)));
    write("projects/orders/config.txt", config_text(settings));
    if (target == "SQLite") {
      // Creates an empty target.db file before the test connects to it.
      std::ofstream(root + "/target.db").close();
      sqlite_check_ = std::make_unique<Statement>(Connection::open(env_, test::sqlite_connection_string(root + "/target.db")));
      sqlite_check_->execute("CREATE TABLE " + orders_ + " (number varchar(20), customer varchar(20))");
    } else {
      // NOT NULL only on PostgreSQL, so b.xml is refused there, while a SQLite target accepts it.
      pg_check_->execute("CREATE TABLE " + orders_ + " (number varchar(20), customer varchar(20) NOT NULL)");
    }
  }
  void open() {
    ctx.app_data_folder = folder_.path().string() + "/";
    ctx.log_folder = folder_.path().string() + "/logs";
    ctx.args = {"-proj=orders", "-noui"};
    open_project(ctx, std::string("orders"));
    // Asserts the target connection, which these tests write through.
    ASSERT_TRUE(ctx.connections.is_target_db_connected) << out.str();
    out.str("");
  }
  std::vector<std::string> source_rows() {
    return test::result_rows(*pg_check_, "SELECT id, parsing_status FROM " + source_ + " ORDER BY id");
  }
  bool printed(const std::string& text) const { return out.str().find(text) != std::string::npos; }

  using Rows = std::vector<std::string>;
  test::PgServer pg_;
  test::TempFolder folder_;
  std::string source_, orders_;
  std::shared_ptr<OdbcEnvironment> env_;
  std::unique_ptr<Statement> pg_check_, sqlite_check_;
  std::ostringstream out;
  Context ctx;
};

// A document refused by the database goes back whole and its row is marked
// failure; the documents before it stay, with their marks.
TEST_F(BatchRunOnPostgres, RefusedDocumentIsMarkedFailure) {
  project("PostgreSQL");
  open();
  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
  EXPECT_TRUE(printed("null value in column \"customer\"")) << out.str();
  EXPECT_TRUE(printed("[Warning] Parsing was stopped!\n"));
  EXPECT_FALSE(ctx.run.is_process_active);
  // a.xml is stored, b.xml is refused and marked failure, and c.xml is never reached.
  EXPECT_EQ(source_rows(), (Rows{"1|success", "2|failure", "3|none"}));
  EXPECT_EQ(test::result_rows(*pg_check_, "SELECT number FROM " + orders_), Rows{"N-1"});
}

// A mark that changes no row among the documents of one transaction: none
// of the transaction's rows stays with it; the documents go again one by
// one, the one before it stored and marked, the run stopped at it.
TEST_F(BatchRunOnPostgres, MarkThatChangesNoRowKeepsItsTransactionOut) {
  // b.xml now has a customer, so only the trigger stands in the way.
  write("xml/b.xml", order_xml("N-2"));
  project("PostgreSQL");
  const std::string keep = source_ + "_keep";
  // Returning NULL from a BEFORE ROW trigger skips that row's update in PostgreSQL, so row 2's
  // mark changes nothing.
  pg_check_->execute("CREATE FUNCTION " + keep +
                     "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN IF OLD.id = 2 THEN RETURN NULL; END IF; "
                     "RETURN NEW; END$$");
  pg_check_->execute("CREATE TRIGGER keep BEFORE UPDATE ON " + source_ + " FOR EACH ROW EXECUTE FUNCTION " + keep +
                     "()");
  open();
  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
  EXPECT_TRUE(printed("--\nThe processed mark changed no row: no row of the source table has this id\n")) << out.str();
  EXPECT_EQ(source_rows(), (Rows{"1|success", "2|none", "3|none"}));
  EXPECT_EQ(test::result_rows(*pg_check_, "SELECT number FROM " + orders_), Rows{"N-1"});
  // The table is dropped first, which drops its trigger, so the function is no longer in use when
  // it is dropped.
  pg_check_->execute("DROP TABLE " + source_);
  pg_check_->execute("DROP FUNCTION " + keep + "()");
}

// The target's connection lost before a document: the document fails and
// its row is marked failure through the source's connection.
TEST_F(BatchRunOnPostgres, LostTargetConnectionMarksFailure) {
  project("PostgreSQL");
  open();
  // The target's statement. Its backend pid lets the hook end just that connection.
  Statement& target = *db_state(ctx).data_insert_statement;
  target.execute("SELECT pg_backend_pid()");
  const std::string pid = form(target.fetch_all().at(0).at(0));
  RecordingWindow window;
  window.on_update = [&](Context& c) {
    // Ends the target connection once, on the first update for a.xml, before that document is
    // written.
    if (c.run.file_full_path && c.run.file_full_path->find("a.xml") != std::string::npos && !window.updates_seen)
      pg_check_->execute("SELECT pg_terminate_backend(" + pid + ", 10000)"), window.updates_seen = true;
  };
  ctx.window = &window;
  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
  ctx.window = nullptr;
  EXPECT_FALSE(ctx.run.is_process_active);
  // Row 1 is marked failure through the source connection, which stays open, and nothing reaches
  // the orders table.
  EXPECT_EQ(source_rows(), (Rows{"1|failure", "2|none", "3|none"})) << out.str();
  EXPECT_EQ(test::result_rows(*pg_check_, "SELECT COUNT(*) FROM " + orders_), Rows{"0"});
}

// The server ends both connections in the middle of a run: the lost
// connections are said as such, once, and the document's account says that
// the server discards it, not that a rollback failed or that it was rolled
// back.
TEST_F(BatchRunOnPostgres, LostConnectionsAreSaid) {
  project("PostgreSQL");
  open();
  std::string pids;
  // The pids of both the target and the source connection, joined as "p1, p2" for the IN list.
  for (Statement* statement : {db_state(ctx).data_insert_statement.get(), db_state(ctx).xml_files_statement.get()}) {
    statement->execute("SELECT pg_backend_pid()");
    pids += (pids.empty() ? "" : ", ") + form(statement->fetch_all().at(0).at(0));
  }
  RecordingWindow window;
  window.on_update = [&](Context& c) {
    // Ends both connections once, on the first update for a.xml.
    if (c.run.file_full_path && c.run.file_full_path->find("a.xml") != std::string::npos && !window.updates_seen)
      pg_check_->execute("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE pid IN (" + pids + ")"),
          window.updates_seen = true;
  };
  ctx.window = &window;
  EXPECT_NE(batch_exit(odbc_xml_files_request(ctx)), BatchExit::Finished);
  ctx.window = nullptr;
  EXPECT_TRUE(printed("[ERROR] The connection to the database was lost: the row is not marked\n")) << out.str();
  EXPECT_FALSE(printed("Please check source XML table structure")) << out.str();
  const std::string lost =
      "[WARNING] The connection to the target database was lost: the server discards every statement not "
      "committed, this document's with them: nothing of it was written to the target database\n";
  EXPECT_NE(out.str().find(lost), std::string::npos) << out.str();
  // The first and last positions are equal, so the warning is printed exactly once.
  EXPECT_EQ(out.str().find(lost), out.str().rfind(lost)) << out.str();
  EXPECT_FALSE(printed("The rollback failed")) << out.str();
  EXPECT_FALSE(printed("were rolled back")) << out.str();
  // With the source connection gone as well, no row can be marked, not even as failure.
  EXPECT_EQ(source_rows(), (Rows{"1|none", "2|none", "3|none"}));
  EXPECT_EQ(test::result_rows(*pg_check_, "SELECT COUNT(*) FROM " + orders_), Rows{"0"});
}

// Source and target in two databases: rows that the target's table of
// loaded rows lists are marked without being loaded again, also after marks
// that failed.
TEST_F(BatchRunOnPostgres, TargetInAnotherDatabaseLoadsEveryDocumentOnce) {
  write("xml/b.xml", order_xml("N-2"));
  // A SQLite target with the fill statistic on, while the source table has no filling_percent_stat
  // column.
  project("SQLite", {{"xml-filling-stat", "true"}});
  // A run that ended between the target's commit and the marks: the target
  // holds row 2.
  sqlite_check_->execute(
      "CREATE TABLE korvane_loaded_rows (source_table varchar(200) NOT NULL, row_id varchar(200) NOT NULL, "
      "row_id_is_integer integer NOT NULL, processed_date varchar(20), filling_percent_stat integer, PRIMARY KEY "
      "(source_table, row_id))");
  // Row 2 is recorded as loaded, with its date and a percentage of 50, and its order is already in
  // the target.
  sqlite_check_->execute("INSERT INTO korvane_loaded_rows VALUES ('" + source_ + "', '2', 1, '2026-01-02 03:04', 50)");
  sqlite_check_->execute("INSERT INTO " + orders_ + " VALUES ('N-2', 'ACME')");
  open();

  // The source table lacks `filling_percent_stat`: every mark fails, after
  // the target committed the page's documents.
  ASSERT_EQ(batch_exit(odbc_xml_files_request(ctx)), BatchExit::OutputFailed);
  EXPECT_TRUE(printed("[ERROR] Please check source XML table structure\n")) << out.str();
  EXPECT_EQ(source_rows(), (Rows{"1|none", "2|none", "3|none"}));
  const auto orders = [&] { return test::result_rows(*sqlite_check_, "SELECT number FROM " + orders_ + " ORDER BY number"); };
  // The target still holds only N-2, the row put there before the run.
  EXPECT_EQ(orders(), Rows{"N-2"});

  // With the column added, marks can succeed.
  pg_check_->execute("ALTER TABLE " + source_ + " ADD COLUMN filling_percent_stat integer");
  out.str("");
  ASSERT_TRUE(odbc_xml_files_request(ctx));
  EXPECT_TRUE(printed("[INFO] Rows whose documents the target database already holds, marked now: 1\n")) << out.str();
  EXPECT_TRUE(printed("[ERROR] No files for processing\n"));
  EXPECT_EQ(source_rows(), (Rows{"1|success", "2|success", "3|success"}));
  // Row 2 takes the date and percentage recorded for it in korvane_loaded_rows, not new ones.
  EXPECT_EQ(test::result_rows(*pg_check_, "SELECT processed_date, filling_percent_stat FROM " + source_ + " WHERE id = 2"),
            Rows{"2026-01-02 03:04|50"});
  EXPECT_EQ(orders(), (Rows{"N-1", "N-2", "N-3"}));
  // Once marked, the recorded row is no longer listed.
  EXPECT_EQ(test::result_rows(*sqlite_check_, "SELECT COUNT(*) FROM korvane_loaded_rows"), Rows{"0"});
}
}  // namespace
}  // namespace korvane
