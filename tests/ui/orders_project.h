// The project the window's batch tests run: an order's number and customer
// from <Order> files into the table `orders` of one SQLite database, which
// also holds the source table `xml_files`.
#pragma once

#include <filesystem>
#include <string>

#include "db/db_fixture.h"
#include "project/project_fixture.h"

namespace korvane::testing {

inline void write_orders_project(const std::filesystem::path& folder, const std::string& db_file,
                                 bool connect_at_opening, const std::filesystem::path& xml_folder) {
  write_file(folder / "config.txt",
             "source-database: \"SQLite\"\ntarget-database: \"SQLite\"\nsqlite-driver-name: \"" +
                 std::string(test::kSqliteDriver) + "\"\nsqlite-db-path: \"" + db_file +
                 "\"\nconnect-to-db-at-project-opening: " + (connect_at_opening ? "true" : "false") +
                 "\nroot-xml-folder: \"" + xml_folder.string() + "\"\ntelegram-notifications: none\n");
  write_file(folder / "job.txt",
             "job-number: 1 xml-table-name: \"xml_files\" limit: 50 order_by: {id ASC} "
             "select-fields: [id xml_path] where-condition: [[]]");
  write_file(folder / "templates" / "data-templates.vel", "#[order: #[orders: #[number: none customer: none]]]");
  write_file(folder / "rules" / "tags-matching-rules.vel",
             "order: #[number: [\"Order Number\"] customer: [\"Order Customer\"]]");
  write_file(folder / "ignores" / "order.txt", "");
}

}  // namespace korvane::testing
