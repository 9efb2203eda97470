// Shared pieces of the database tests: temporary folders, the PostgreSQL
// server named by the environment (scripts/with-postgres.sh sets it), and
// the connection strings of both drivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "db/odbc.h"

namespace korvane::test {

inline constexpr const char* kSqliteDriver = "SQLite3";

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("korvane-db-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The PostgreSQL server of this test run, when the environment names one.
struct PgServer {
  std::string driver, server, port, database, user, password;
};

inline std::optional<PgServer> pg_server() {
  const char* port = std::getenv("KORVANE_PG_PORT");
  const char* driver = std::getenv("KORVANE_PG_DRIVER");
  if (!port || !driver || !*port || !*driver) return std::nullopt;
  auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return std::string(v && *v ? v : fallback);
  };
  return PgServer{driver,
                  env("KORVANE_PG_SERVER", "127.0.0.1"),
                  port,
                  env("KORVANE_PG_DB", "korvane_test"),
                  env("KORVANE_PG_USER", "postgres"),
                  env("KORVANE_PG_PASS", "")};
}

#define KORVANE_REQUIRE_PG(var)                                                       \
  const auto var##_opt = ::korvane::test::pg_server();                                \
  if (!var##_opt) GTEST_SKIP() << "no PostgreSQL server: KORVANE_PG_PORT is not set"; \
  const ::korvane::test::PgServer& var = *var##_opt

inline std::string sqlite_connection_string(const std::string& file) {
  return std::string("driver={") + kSqliteDriver + "};database=" + file + ";";
}

inline std::string pg_connection_string(const PgServer& pg) {
  return "driver={" + pg.driver + "};server=" + pg.server + ";port=" + pg.port + ";database=" + pg.database +
         ";uid=" + pg.user + ";pwd=" + connection_string_value(pg.password);
}

// A table name of its own for the running test, so that tests sharing one
// PostgreSQL database may run side by side.
inline std::string test_table(const std::string& stem) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = stem + "_" + info->name();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

}  // namespace korvane::test
