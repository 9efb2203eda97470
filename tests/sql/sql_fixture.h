// A context with an open project, a chosen section and sub-section, a log
// folder of its own and data trees read from the value notation.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "context/context.h"
#include "context/config.h"
#include "notation/notation.h"

namespace korvane::testing {

// Gives each test its own temporary folder, named after its suite and test, holding the logs. The
// context writes its output to the out stream.
class SqlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              (std::string("korvane-sql-") + info->test_suite_name() + "-" + info->name());
    // Clears what an earlier run of the same test left in the folder, so log_exists checks start
    // from nothing.
    std::filesystem::remove_all(folder_);
    ctx.log_folder = (folder_ / "logs").string();
    ctx.project.project_name = "demo";
    ctx.doc.section_name = "orders";
    ctx.doc.sub_section_name = "notice";
    // Sets the default config with SQLite on both sides; a test can call settings again to replace
    // the whole config.
    settings("delete-data-before-insert: false source-database: \"SQLite\" target-database: \"SQLite\"");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void settings(const std::string& text) { ctx.config = settings_from(load(text)); }
  void choose_template(const std::string& text) { ctx.doc.data_pointer = to_map(load(text)); }
  void set_data(const std::string& text) { ctx.doc.data = to_block(text); }
  // Wraps the rules under "orders", the section name that SetUp chooses.
  void key_lists(const std::string& section_rules) {
    ctx.project.db_uniq_keys_constraints_rules = to_map(load("orders: [" + section_rules + "]"));
  }

  // Query logs are read from logs/queries under the log folder given to the context.
  std::string log_path(const std::string& name) const { return (folder_ / "logs" / "queries" / name).string(); }
  std::string read_log(const std::string& name) const {
    std::ifstream file(log_path(name), std::ios::binary);
    // A missing file reads as an empty string.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  bool log_exists(const std::string& name) const { return std::filesystem::exists(log_path(name)); }
  // Writes "old" into three query logs so a test can see whether each one was rewritten or kept.
  void plant_logs() {
    std::filesystem::create_directories(folder_ / "logs" / "queries");
    for (const char* name : {"last-insert-query.txt", "error-query.txt", "last-query.txt"})
      std::ofstream(log_path(name)) << "old";
  }

  std::ostringstream out;
  // Declared after out, so out is built first and can be handed to the context.
  Context ctx{out};

 private:
  std::filesystem::path folder_;
};

// The template and document of the notice / parcels / items example.
inline const char* kNoticeTemplate =
    "number: none published: none "
    "parcels: [parcel: [parcel_number: none price: none items: [item: [sku: none qty: none]]]]";
// The second parcel has no price, and the first holds two items.
inline const char* kNoticeData =
    "number: \"0042\" published: \"2024-03-01\" "
    "parcels: ["
    "  parcel: [parcel_number: \"1\" price: \"100.50\" items: [item: [sku: \"A1\" qty: 2] item: [sku: \"B7\" qty: 1]]]"
    "  parcel: [parcel_number: \"2\" price: none items: [item: [sku: \"C3\" qty: 5]]]"
    "]";

}  // namespace korvane::testing
