// dbconnect: the steps, their messages, the connection strings and the flags.
#include "db/dbconnect.h"
#include "context/config.h"
#include "db/odbc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "db_fixture.h"

namespace korvane {
namespace {

using test::TempFolder;

class DbconnectTest : public ::testing::Test {
 protected:
  // out_ is declared before ctx_ and so is built first; the folder and the file name are set in
  // the body, after every member exists.
  DbconnectTest() : ctx_(out_) {
    ctx_.project.project_name = "demo";
    db_file_ = folder_.file("xml.db");
    // The file must exist, because dbconnect checks the SQLite path before it tries to connect.
    std::ofstream(db_file_).flush();  // an empty file is an empty SQLite database
    set("source-database", "SQLite");
    set("target-database", "SQLite");
    set("sqlite-driver-name", test::kSqliteDriver);
    set("sqlite-db-path", db_file_);
    set("db-driver", "PostgreSQL Unicode");
    set("db-server", "127.0.0.1");
    set("db-port", "1");  // nothing listens there
    set("db-name", "korvane");
    set("db-user", "postgres");
    set("db-pass", kPassword);
  }

  // The settings as config.txt would give them, a key set again keeping its
  // last value.
  void set(const std::string& key, Value v) {
    // written_ only grows: every call rebuilds ctx_.config from the whole block, so any block
    // copied from it later carries every setting made so far.
    written_.items().push_back(Value::set_word(key));
    written_.items().push_back(std::move(v));
    ctx_.config = settings_from(written_);
  }
  // Text settings are stored as string values.
  void set(const std::string& key, const std::string& text) { set(key, Value::string(text)); }
  // Points every db-* setting at the server named by the environment, replacing the unused port 1
  // of the constructor.
  void use_pg(const test::PgServer& pg) {
    set("db-driver", pg.driver);
    set("db-server", pg.server);
    set("db-port", pg.port);
    set("db-name", pg.database);
    set("db-user", pg.user);
    set("db-pass", pg.password);
  }
  // The printed lines since the last call.
  std::vector<std::string> lines() {
    std::vector<std::string> result;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    // Emptying the stream makes the next call return only lines printed after this one.
    out_.str("");
    return result;
  }

  // The ';' would end a value in a connection string, so this password must come out braced, as
  // pwd={pa55-Geheim;x}.
  static constexpr const char* kPassword = "pa55-Geheim;x";
  std::ostringstream out_;
  Context ctx_;
  Value written_ = Value::block();
  TempFolder folder_;
  std::string db_file_;
};

using Lines = std::vector<std::string>;

TEST_F(DbconnectTest, NoProjectOpensNothing) {
  ctx_.project.project_name.reset();
  dbconnect(ctx_);
  // Without a project, dbconnect prints one line and stops before reading any database settings.
  EXPECT_EQ(lines(), Lines{"Can't connect to database. Project should be open!"});
  EXPECT_FALSE(ctx_.connections.is_source_db_connected);
  EXPECT_EQ(xml_files_statement(ctx_), nullptr);
}

TEST_F(DbconnectTest, SqliteOnBothSidesInAnyLetterCase) {
  // Kinds are matched ignoring letter case, and the success lines repeat the kind as it was
  // written.
  for (const char* kind : {"SQLite", "sqlite", "SQLITE"}) {
    SCOPED_TRACE(kind);
    set("source-database", kind);
    set("target-database", kind);
    dbconnect(ctx_);
    EXPECT_EQ(lines(), (Lines{std::string("[SUCCESS] Source Database connected: ") + kind,
                              std::string("[SUCCESS] Target Database connected: ") + kind}));
    EXPECT_TRUE(ctx_.connections.is_source_db_connected);
    EXPECT_TRUE(ctx_.connections.is_target_db_connected);
  }
  DbState& db = db_state(ctx_);
  // Both sides get the same string, built from sqlite-driver-name and sqlite-db-path.
  const std::string expected = "driver={SQLite3};database=" + db_file_ + ";";
  EXPECT_EQ(db.source_db_odbc_connection_string, expected);
  EXPECT_EQ(db.target_db_odbc_connection_string, expected);
  EXPECT_EQ(db.db_file, db_file_);
  // Two connections to the one file; the earlier attempts stay open.
  ASSERT_TRUE(db.sourcedb_connection && db.targetdb_connection);
  EXPECT_NE(db.sourcedb_connection, db.targetdb_connection);
  // Three runs made two statements each; the current two are in place, and the four of the first
  // two runs are kept here.
  EXPECT_EQ(db.earlier_statements.size(), 4u);
  // Source and target statements get different timeouts, 7200 and 0.
  EXPECT_EQ(xml_files_statement(ctx_)->query_timeout(), 7200u);
  EXPECT_EQ(data_insert_statement(ctx_)->query_timeout(), 0u);

  // What the target writes, the source reads.
  data_insert_statement(ctx_)->execute("CREATE TABLE shared (a INTEGER)");
  // The integer 5 is bound to the ? placeholder.
  data_insert_statement(ctx_)->execute_values("INSERT INTO shared VALUES (?)", {Value::integer(5)});
  xml_files_statement(ctx_)->execute("SELECT a FROM shared");
  // Reading the row through the source connection shows that both sides opened the same file.
  EXPECT_EQ(xml_files_statement(ctx_)->fetch_all().at(0).at(0).as_integer(), 5);
}

TEST_F(DbconnectTest, NoSqlTargetMakesNoTargetConnection) {
  for (bool before : {false, true}) {
    // The target flag is set to each value beforehand, to show that a NoSQL target leaves it as it
    // was.
    ctx_.connections.is_target_db_connected = before;
    set("target-database", before ? "NoSQL" : "nosql");
    dbconnect(ctx_);
    EXPECT_EQ(lines(), (Lines{"[SUCCESS] Source Database connected: SQLite",
                              "Target is NoSQL. No connection installation is required. Working via http"}));
    EXPECT_EQ(ctx_.connections.is_target_db_connected, before);
  }
  // No target statement is made and no target connection string is written.
  EXPECT_EQ(data_insert_statement(ctx_), nullptr);
  EXPECT_TRUE(db_state(ctx_).target_db_odbc_connection_string.empty());
}

TEST_F(DbconnectTest, StopsBeforeAnAttempt) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> settings;
    Lines printed;
  };
  // A file in a folder that does not exist, so the path check fails.
  const std::string missing = folder_.file("nowhere/xml.db");
  // Every case stops before any attempt to connect. For PostgreSQL, none, an empty string and the
  // word none all count as empty credentials; an unknown kind is printed as written, and a none
  // kind as "none".
  const Case cases[] = {
      {"SQLite driver none", {{"sqlite-driver-name", Value::none()}}, {"[ERROR] SQLite credentials are empty"}},
      {"SQLite path empty", {{"sqlite-db-path", Value::string("")}}, {"[ERROR] SQLite credentials are empty"}},
      {"SQLite file missing",
       {{"sqlite-db-path", Value::string(missing)}},
       {"[ERROR] Source SQLite path do not exists: " + missing}},
      {"source kind unknown", {{"source-database", Value::string("Oracle")}}, {"Unkonow DB: Oracle"}},
      {"source kind none", {{"source-database", Value::none()}}, {"Unkonow DB: none"}},
      {"PostgreSQL password none",
       {{"source-database", Value::string("PostgreSQL")}, {"db-pass", Value::none()}},
       {"[ERROR] PostgreSQL credentials are empty"}},
      {"PostgreSQL server empty",
       {{"source-database", Value::string("postgresql")}, {"db-server", Value::string("")}},
       {"[ERROR] PostgreSQL credentials are empty"}},
      {"PostgreSQL driver word none",
       {{"source-database", Value::string("POSTGRESQL")}, {"db-driver", Value::word("none")}},
       {"[ERROR] PostgreSQL credentials are empty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Context per case, so no connection from an earlier case can answer the checks.
    Context ctx(out_);
    ctx.project.project_name = "demo";
    // Copied deeply, so the pairs added here stay out of the fixture's own block.
    Value written = deep_copy(written_);
    for (const auto& [key, value] : c.settings) {
      written.items().push_back(Value::set_word(key));
      written.items().push_back(value);
    }
    ctx.config = settings_from(written);
    // Set beforehand to show that a stop on the source side leaves the target flag alone.
    ctx.connections.is_target_db_connected = true;
    dbconnect(ctx);
    EXPECT_EQ(lines(), c.printed);
    EXPECT_FALSE(ctx.connections.is_source_db_connected);
    EXPECT_TRUE(ctx.connections.is_target_db_connected);
    EXPECT_EQ(xml_files_statement(ctx), nullptr);
  }

  // After a success, a stop before an attempt changes nothing.
  dbconnect(ctx_);
  lines();
  Statement* source = xml_files_statement(ctx_);
  set("source-database", "DB2");
  dbconnect(ctx_);
  // After a success, an unknown kind prints one line and keeps the earlier source connection and
  // its statement.
  EXPECT_EQ(lines(), Lines{"Unkonow DB: DB2"});
  EXPECT_TRUE(ctx_.connections.is_source_db_connected);
  EXPECT_EQ(xml_files_statement(ctx_), source);

  // An unknown target kind is reported after the source connected.
  set("source-database", "SQLite");
  set("target-database", "MySQL");
  dbconnect(ctx_);
  // The target kind is looked at only after the source has connected.
  EXPECT_EQ(lines(), (Lines{"[SUCCESS] Source Database connected: SQLite", "Unkonow DB: MySQL"}));
}

TEST_F(DbconnectTest, APathNamingAFolderPassesTheCheck) {
  set("sqlite-db-path", folder_.path().string());
  // Only the existence check is under test here; whether the driver can open a folder is not
  // checked.
  dbconnect(ctx_);
  const Lines printed = lines();
  ASSERT_FALSE(printed.empty());
  // Only the first line is checked, since what follows depends on the driver.
  EXPECT_EQ(printed[0].find("path do not exists"), std::string::npos) << printed[0];
  EXPECT_EQ(db_state(ctx_).db_file, folder_.path().string());
}

TEST_F(DbconnectTest, AFailedSourceLeavesTheTargetUntouched) {
  dbconnect(ctx_);
  lines();
  Statement* earlier = xml_files_statement(ctx_);
  ctx_.connections.is_target_db_connected = true;

  set("sqlite-driver-name", "No Such Driver");
  // The driver name is unknown, so the connection attempt itself fails after the checks pass.
  dbconnect(ctx_);
  const Lines printed = lines();
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0], "[ERROR] Source Database connection: SQLite");
  EXPECT_NE(printed[1].find("No Such Driver"), std::string::npos) << printed[1];
  // The second line is the driver's own message, which names the driver and begins with "01000 ".
  EXPECT_EQ(printed[1].substr(0, 6), "01000 ") << printed[1];
  EXPECT_FALSE(ctx_.connections.is_source_db_connected);
  EXPECT_TRUE(ctx_.connections.is_target_db_connected);
  DbState& db = db_state(ctx_);
  ASSERT_TRUE(db.sourcedb_error.has_value());
  EXPECT_EQ(db.sourcedb_error->kind(), "ODBC");
  // The connection is cleared and the error kept, but the flags of the other side are not touched.
  EXPECT_EQ(db.sourcedb_connection, nullptr);
  // The statement of the earlier attempt stays open.
  EXPECT_EQ(xml_files_statement(ctx_), earlier);
  earlier->execute("SELECT 1");
  EXPECT_EQ(earlier->fetch_all().size(), 1u);
}

TEST_F(DbconnectTest, AFailedTargetConnectionShowsNoCredentials) {
  set("target-database", "PostgreSQL");
  // The target is PostgreSQL on port 1, where nothing listens, so its attempt fails after the
  // source has connected.
  ctx_.connections.is_target_db_connected = true;
  dbconnect(ctx_);
  const std::string all = out_.str();
  const Lines printed = lines();
  ASSERT_GE(printed.size(), 3u) << all;  // the driver's message may span lines
  EXPECT_EQ(printed[0], "[SUCCESS] Source Database connected: SQLite");
  EXPECT_EQ(printed[1], "[ERROR] Target Database connection: PostgreSQL");
  // The driver's message begins with "08001 101 "; it may continue over more lines.
  EXPECT_EQ(printed[2].substr(0, 10), "08001 101 ") << printed[2];
  EXPECT_FALSE(ctx_.connections.is_target_db_connected);
  EXPECT_TRUE(ctx_.connections.is_source_db_connected);
  EXPECT_EQ(db_state(ctx_).target_db_odbc_connection_string,
            "driver={PostgreSQL Unicode};server=127.0.0.1;port=1;database=korvane;uid=postgres;pwd={pa55-Geheim;x}");
  EXPECT_EQ(all.find("Geheim"), std::string::npos);
  EXPECT_EQ(all.find("pwd="), std::string::npos);
  EXPECT_EQ(std::string(db_state(ctx_).targetdb_error->what()).find("Geheim"), std::string::npos);
}

TEST_F(DbconnectTest, ValuesAreBracedWhenADriverWouldMisreadThem) {
  // Values holding ';', braces, space or tab at either end, or nothing at all are braced, and each
  // '}' inside is doubled: "{x}" becomes "{" + "{x}}" + "}". Other punctuation, such as =, @, !
  // and parentheses, stays plain.
  const std::pair<const char*, const char*> cases[] = {
      {"s3cret", "s3cret"},          {"a=b@c!(x)", "a=b@c!(x)"},  {"pa;ss", "{pa;ss}"},
      {"{x}", "{{x}}}"},             {"a}}b", "{a}}}}b}"},         {" lead", "{ lead}"},
      {"trail\t", "{trail\t}"},     {"", "{}"},
  };
  for (const auto& [value, written] : cases) EXPECT_EQ(connection_string_value(value), written) << value;

  set("sqlite-driver-name", "SQLite}3");
  dbconnect(ctx_);
  // The driver name is always written inside driver={...}, so only its '}' is doubled.
  EXPECT_EQ(db_state(ctx_).source_db_odbc_connection_string, "driver={SQLite}}3};database=" + db_file_ + ";");

  // The SQLite driver reads braces as part of the path.
  std::filesystem::create_directories(folder_.path() / "b{x}");
  const std::string braced_path = folder_.file("b{x}/xml.db");
  // The braced path is written into the string as it stands; connecting shows the driver takes the
  // braces literally.
  std::ofstream(braced_path).flush();
  set("sqlite-driver-name", test::kSqliteDriver);
  set("sqlite-db-path", braced_path);
  lines();
  dbconnect(ctx_);
  EXPECT_EQ(lines(), (Lines{"[SUCCESS] Source Database connected: SQLite", "[SUCCESS] Target Database connected: SQLite"}));
}

// A password with every character that ends or opens a value connects; a
// wrong one, however short, shows no part of itself in the message.
TEST_F(DbconnectTest, AnyPasswordConnectsAndNoneIsShown) {
  // Skips the test unless the environment names a PostgreSQL server.
  KORVANE_REQUIRE_PG(pg);
  use_pg(pg);
  // The process id keeps the role name apart from that of any other run sharing the server.
  const std::string role = "korvane_secret_" + std::to_string(::getpid());
  // Holds ';', braces, a single quote, '=' and a space, every character that can end or open a
  // connection-string value.
  const std::string password = "p;w{x}}y}'z= ;";
  std::string literal;
  // Doubles each single quote so the password can stand inside a quoted SQL literal.
  for (char c : password) literal += c == '\'' ? std::string("''") : std::string(1, c);
  {
    // The admin connection lives only in this block and is closed before dbconnect runs.
    auto admin = Connection::open(std::make_shared<OdbcEnvironment>(), test::pg_connection_string(pg));
    Statement statement(admin);
    statement.execute("DROP ROLE IF EXISTS " + role);
    statement.execute("CREATE ROLE " + role + " LOGIN");
    statement.execute("ALTER USER " + role + " PASSWORD '" + literal + "'");
  }
  set("db-user", role);
  set("db-pass", password);
  set("source-database", "PostgreSQL");
  set("target-database", "PostgreSQL");
  dbconnect(ctx_);
  EXPECT_EQ(lines(), (Lines{"[SUCCESS] Source Database connected: PostgreSQL",
                            "[SUCCESS] Target Database connected: PostgreSQL"}));
  xml_files_statement(ctx_)->execute("SELECT current_user");
  // current_user shows that the login really was as the new role.
  EXPECT_EQ(xml_files_statement(ctx_)->fetch_all().at(0).at(0).text(), role);

  // The expected line shows the driver's message held each of these short passwords, so it is
  // replaced as a whole; no '*' appears, so nothing is masked in place.
  for (const char* wrong : {"o", "e", "ai", "tion", "\""}) {
    SCOPED_TRACE(wrong);
    set("db-pass", wrong);
    dbconnect(ctx_);
    const std::string all = out_.str();
    const Lines printed = lines();
    ASSERT_EQ(printed.size(), 2u) << all;
    EXPECT_EQ(printed[0], "[ERROR] Source Database connection: PostgreSQL");
    EXPECT_EQ(printed[1], "08001 101 (the driver's message is not shown: it holds text of the password)");
    EXPECT_EQ(all.find('*'), std::string::npos) << all;
  }
  // A password the message does not hold leaves the message as it is.
  set("db-pass", "Zq7-Zq7-Zq7");
  dbconnect(ctx_);
  const Lines printed = lines();
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_NE(printed[1].find("password authentication failed for user \"" + role + "\""), std::string::npos)
      << printed[1];
}

// Another field of the connection string that shares text with the
// password (a port value that begins like it) brings that text into the
// driver's message: the message is withheld as a whole.
TEST_F(DbconnectTest, FieldsSharingTextWithThePasswordShowNoneOfIt) {
  KORVANE_REQUIRE_PG(pg);
  use_pg(pg);
  set("source-database", "PostgreSQL");
  set("target-database", "PostgreSQL");
  struct Case {
    const char* port;
    const char* password;
  };
  // Each port shares a run of at least four characters with its password: "5432hunter" opens the
  // first, "hun5" is in both of the second, and "9x7q" lies inside "ab9x7qcd".
  for (const Case& c : {Case{"5432hunter", "5432hunter2!x"}, Case{"hun5432", "xhun5"}, Case{"9x7q", "ab9x7qcd"}}) {
    SCOPED_TRACE(c.port);
    set("db-port", c.port);
    set("db-pass", c.password);
    lines();
    dbconnect(ctx_);
    const Lines printed = lines();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], "[ERROR] Source Database connection: PostgreSQL");
    EXPECT_NE(printed[1].find("(the driver's message is not shown: it holds text of the password)"), std::string::npos)
        << printed[1];
  }
  // A port that shares fewer than 4 characters with the password is shown.
  set("db-port", "54x");
  set("db-pass", "54yz54wq");
  dbconnect(ctx_);
  const Lines printed = lines();
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_NE(printed[1].find("54x"), std::string::npos) << printed[1];
}

TEST(PasswordText, AnyRunOfFourCharactersOrTheWholeShortPassword) {
  struct Case {
    const char* message;
    const char* password;
    bool holds;
  };
  // holds_password_text is true when the message holds any run of four characters of the password,
  // or the whole of a shorter one, and is never true for an empty password. Letters are compared
  // as they are, and characters are counted rather than bytes: "étés" is four characters in six
  // bytes.
  const Case cases[] = {
      {"invalid integer value \"hunter22x\" for connection option \"port\"", "hunter2secret", true},
      {"... \"ecre\" ...", "hunter2secret", true},      // a run from the middle
      {"... \"cret\" ...", "hunter2secret", true},      // the last run
      {"... \"ret\" ...", "hunter2secret", false},      // three characters only
      {"... \"HUNTER\" ...", "hunter2secret", false},   // other letters
      {"pw is ab", "ab", true},                          // short: the whole password
      {"pw is a-b", "ab", false},
      {"a", "abc", false},
      {"", "", false},
      {"any text", "", false},
      {"x \u00e9t\u00e9s y", "\u00e9t\u00e9s!", true},          // four characters, six bytes
      {"x \u00e9t\u00e9 y", "\u00e9t\u00e9s!", false},          // three characters, five bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " / " + c.password);
    EXPECT_EQ(holds_password_text(c.message, c.password), c.holds);
  }
}

TEST_F(DbconnectTest, PostgresqlOnBothSides) {
  KORVANE_REQUIRE_PG(pg);
  use_pg(pg);
  set("source-database", "postgresql");
  set("target-database", "PostgreSQL");
  // Kinds are again matched ignoring case, and the source string is exactly the one the fixture
  // builds for the server.
  dbconnect(ctx_);
  EXPECT_EQ(lines(), (Lines{"[SUCCESS] Source Database connected: postgresql",
                            "[SUCCESS] Target Database connected: PostgreSQL"}));
  EXPECT_TRUE(ctx_.connections.is_source_db_connected && ctx_.connections.is_target_db_connected);
  EXPECT_EQ(db_state(ctx_).source_db_odbc_connection_string, test::pg_connection_string(pg));
  // COUNT(*) is a BIGINT: a text of digits.
  xml_files_statement(ctx_)->execute("SELECT COUNT(*) FROM (VALUES (1), (2), (3)) AS v(x)");
  // The BIGINT comes back as a string value, not an integer.
  const Value count = xml_files_statement(ctx_)->fetch_all().at(0).at(0);
  ASSERT_TRUE(count.is_string());
  EXPECT_EQ(count.text(), "3");
}

TEST_F(DbconnectTest, MixedSidesAndAMissingTargetFile) {
  KORVANE_REQUIRE_PG(pg);
  use_pg(pg);
  set("source-database", "PostgreSQL");
  dbconnect(ctx_);
  EXPECT_EQ(lines(), (Lines{"[SUCCESS] Source Database connected: PostgreSQL",
                            "[SUCCESS] Target Database connected: SQLite"}));

  const std::string missing = folder_.file("gone.db");
  set("sqlite-db-path", missing);
  // The flag is set beforehand to show that a failed path check leaves it as it was.
  ctx_.connections.is_target_db_connected = true;
  dbconnect(ctx_);
  EXPECT_EQ(lines(), (Lines{"[SUCCESS] Source Database connected: PostgreSQL",
                            "[ERROR] Target SQLite path do not exists: " + missing}));
  EXPECT_TRUE(ctx_.connections.is_target_db_connected);
  // The new path is recorded even though the check on it failed.
  EXPECT_EQ(db_state(ctx_).db_file, missing);
}

TEST_F(DbconnectTest, AWrongPostgresqlPasswordIsNotShown) {
  KORVANE_REQUIRE_PG(pg);
  use_pg(pg);
  set("db-pass", kPassword);
  set("source-database", "PostgreSQL");
  dbconnect(ctx_);
  const std::string all = out_.str();
  const Lines printed = lines();
  ASSERT_EQ(printed.size(), 2u) << all;
  EXPECT_EQ(printed[0], "[ERROR] Source Database connection: PostgreSQL");
  // The fixture password does not appear in this message, so the driver's message is shown, and
  // the password is still absent from the output.
  EXPECT_NE(printed[1].find("password authentication failed"), std::string::npos) << printed[1];
  EXPECT_EQ(all.find("Geheim"), std::string::npos);
  EXPECT_FALSE(ctx_.connections.is_source_db_connected);
}

}  // namespace
}  // namespace korvane
