// Opening a project connects the databases when its settings ask for it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "app/open_project.h"
#include "context/context.h"
#include "db/dbconnect.h"
#include "db/db_fixture.h"
#include "project/new_project.h"

namespace korvane {
namespace {

// Reads the whole file in binary mode, so the text written back differs only where replace_line
// changed it.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the first occurrence only. A failed ASSERT returns from this helper alone: the test is
// marked failed while the caller goes on.
void replace_line(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Runs the program in `folder` and gives its standard output and exit status.
std::pair<std::string, int> run_program(const std::string& folder, const std::string& args) {
  // The program runs from inside the folder, so a relative database path in the config resolves
  // there. 2>&1 brings error output into the captured text.
  const std::string command = "cd '" + folder + "' && '" KORVANE_BINARY "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string output;
  std::array<char, 4096> buf;
  // Reads in chunks until fread returns 0, at end of output.
  for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;) output.append(buf.data(), n);
  const int status = pclose(pipe);
  // A program ended by a signal, rather than exiting, gives -1.
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(OpenProject, ConnectsSqliteOnBothSidesWhenAskedTo) {
  // The same project is opened headless with the connect setting on and then off.
  for (bool connect : {true, false}) {
    SCOPED_TRACE(connect ? "connect on" : "connect off");
    test::TempFolder folder;
    std::ostringstream out;
    Context ctx(out);
    ctx.app_data_folder = folder.path().string() + "/";
    create_new_project(ctx, "demo");
    // Creates an empty xml.db, so the database path in the config names an existing file.
    std::ofstream(folder.file("xml.db")).flush();

    const std::string config_file = folder.file("projects/demo/config.txt");
    std::string config = read_text(config_file);
    replace_line(config, "connect-to-db-at-project-opening: false",
                 std::string("connect-to-db-at-project-opening: ") + (connect ? "true" : "false"));
    replace_line(config, "sqlite-driver-name: none", std::string("sqlite-driver-name: \"") + test::kSqliteDriver + "\"");
    // The relative "xml.db" works because run_program changes into the folder first.
    replace_line(config, "sqlite-db-path: none", "sqlite-db-path: \"xml.db\"");
    // trunc replaces the config instead of appending to it.
    std::ofstream(config_file, std::ios::binary | std::ios::trunc) << config;

    const auto [output, status] = run_program(folder.path().string(), "-proj=demo -noui");
    EXPECT_EQ(status, 0) << output;
    const std::string both =
        "[SUCCESS] Source Database connected: SQLite\n[SUCCESS] Target Database connected: SQLite\n";
    if (connect) {
      EXPECT_NE(output.find(both), std::string::npos) << output;
    } else {
      EXPECT_EQ(output.find("Database connect"), std::string::npos) << output;
    }
  }
}

// A project opened after one whose connections are open keeps them only
// when its connection settings are the ones they were made with; otherwise,
// and when the opening fails, they are closed, and only its own setting
// connects again.
TEST(OpenProject, KeepsConnectionsOnlyForTheSameConnectionSettings) {
  // kept means the second opening keeps project a's connection and insert statement; b_connects is
  // b's own connect setting.
  struct Case {
    const char* name;
    const char* b_path;  // none: B's folder is missing
    bool b_connects;
    bool kept;
  };
  const Case cases[] = {
      {"same path", "a.db", false, true},
      {"other path", "b.db", false, false},
      {"other path, connecting", "b.db", true, false},
      {"missing folder", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    std::ostringstream out;
    Context ctx(out);
    ctx.app_data_folder = folder.path().string() + "/";
    // Unlike the test above, the database path here is absolute, because open_project runs in this
    // process rather than in the project folder.
    auto make = [&](const std::string& name, const std::string& db, bool connect) {
      create_new_project(ctx, name);
      std::ofstream(folder.file(db)).flush();
      const std::string config_file = folder.file("projects/" + name + "/config.txt");
      std::string config = read_text(config_file);
      replace_line(config, "connect-to-db-at-project-opening: false",
                   std::string("connect-to-db-at-project-opening: ") + (connect ? "true" : "false"));
      replace_line(config, "sqlite-driver-name: none", std::string("sqlite-driver-name: \"") + test::kSqliteDriver + "\"");
      replace_line(config, "sqlite-db-path: none", "sqlite-db-path: \"" + folder.file(db) + "\"");
      std::ofstream(config_file, std::ios::binary | std::ios::trunc) << config;
    };
    make("a", "a.db", true);
    // With no b_path, project b is never created, so opening it fails.
    if (c.b_path) make("b", c.b_path, c.b_connects);
    open_project(ctx, std::string("a"));
    ASSERT_TRUE(ctx.connections.is_source_db_connected) << out.str();
    // Held here, so that no new connection or statement takes their place
    // in memory.
    const std::shared_ptr<Connection> a_source = db_state(ctx).sourcedb_connection;
    const std::shared_ptr<Statement> a_target = db_state(ctx).data_insert_statement;

    open_project(ctx, std::string("b"));
    const DbState& db = db_state(ctx);
    // kept is tested by pointer identity: a reopened or replaced connection would compare unequal.
    EXPECT_EQ(db.sourcedb_connection == a_source, c.kept);
    EXPECT_EQ(data_insert_statement(ctx) == a_target.get(), c.kept);
    // The connected flags stay up when the connections were kept or when b connects itself.
    EXPECT_EQ(ctx.connections.is_source_db_connected, c.kept || c.b_connects);
    EXPECT_EQ(ctx.connections.is_target_db_connected, c.kept || c.b_connects);
    // When b neither keeps a's connections nor connects, both statements are gone, not left over
    // from project a.
    if (!c.kept && !c.b_connects) {
      EXPECT_EQ(xml_files_statement(ctx), nullptr);
      EXPECT_EQ(data_insert_statement(ctx), nullptr);
    }
  }
}

}  // namespace
}  // namespace korvane
