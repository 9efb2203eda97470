/*
 * Holds the built-in texts that project creation writes, together with the path builders and file
 * writers the other project code uses. Every path is joined with block_to_vel_file under the data
 * folder's projects folder. project_is_open checks both the name and the folder on disk, and the
 * writers are meant to run only after it returns true.
 */
#include "project/project_files.h"

#include "base/errors.h"
#include "base/file_output.h"
#include "context/helpers.h"
#include "base/text.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace korvane {

namespace {

// create_new_project writes this text unchanged as config.txt, and load_job_config reads those
// settings back.
constexpr std::string_view kConfigTemplate =
    "\n"
    "; allowed combinations: true false \"...\" none\n"
    "\n"
    "root-xml-folder: \"\"\n"
    "xml-filling-stat: false ; table: filling_percent_stat should exists\n"
    "ignore-namespaces: true\n"
    "ignore-tag-attributes: true\n"
    "use-same-morphology-for-same-file-name-pattern: true\n"
    "skip-schema-version-tag: true\n"
    "use-same-morphology-for-all-files-in-folder: false\n"
    "delete-data-before-insert: false\n"
    "connect-to-db-at-project-opening: false\n"
    "source-database: \"SQLite\" ; available values: PostgreSQL/SQLite\n"
    "target-database: \"SQLite\" ; available values: PostgreSQL/SQLite/NoSQL\n"
    "\n"
    "bot-chatID: \"\"\n"
    "bot-token: \"\"\n"
    "telegram-notifications: none\n"
    "\n"
    "db-driver: \"\"\n"
    "db-server: \"127.0.0.1\"\n"
    "db-port: \"5432\"\n"
    "db-name: \"\"\n"
    "db-user: \"postgres\"\n"
    "db-pass: \"\"\n"
    "\n"
    "sqlite-driver-name: none\n"
    "sqlite-db-path: none\n"
    "\n"
    "nosql-url: \"\"\n"
    "append-subsection-name-to-nosql-url: true\n"
    "no-sql-login: \"root\"\n"
    "no-sql-pass: \"\"\n";

// Written unchanged as job.txt. Its where-condition list starts with exactly one entry, an empty
// block, and job-number is 1.
constexpr std::string_view kJobTemplate =
    "\n"
    "job-number: 1 ; default job number\n"
    "xml-table-name: \"xml_files\"\n"
    "limit: 1000 \n"
    "order_by: {id ASC} \n"
    "\n"
    "; without quotation marks any case\n"
    "; id and xml_path required! Other columns are optional\n"
    "select-fields: [ \n"
    " id xml_path \n"
    "]\n"
    "\n"
    "where-condition: [       \n"
    "[\n"
    " \n"
    "]           \n"
    "\n"
    "]\n"
    " ";

}  // namespace

std::string_view config_txt_template() { return kConfigTemplate; }
std::string_view job_txt_template() { return kJobTemplate; }

bool project_is_open(Context& ctx) {
  // A name whose folder is gone (an opening of a folder removed since the
  // projects were listed, or since the project opened) names no project.
  struct stat folder {};
  // Both the name and a directory at its path are needed. A plain file with the project's name
  // fails S_ISDIR, and a failed stat fails too.
  if (ctx.project.project_name &&
      ::stat(project_folder(ctx.app_data_folder, *ctx.project.project_name).c_str(), &folder) == 0 &&
      S_ISDIR(folder.st_mode))
    return true;
  // Every failing case prints this same line, whether the name is unset or the folder is missing.
  ctx.out << "[ERROR] Project not open\n";
  return false;
}

std::string projects_folder(const std::string& app_data_folder) {
  return block_to_vel_file({app_data_folder, "projects"});
}

// Takes the name as given, unlike open_project_folder, which joins the context's optional name.
std::string project_folder(const std::string& app_data_folder, const std::string& name) {
  return block_to_vel_file({app_data_folder, "projects", name});
}

std::string open_project_folder(const Context& ctx) {
  return block_to_vel_file({ctx.app_data_folder, "projects", ctx.project.project_name});
}

std::string rule_file_path(const std::string& app_data_folder, const std::string& project_name,
                           std::string_view file) {
  return block_to_vel_file({app_data_folder, "projects", project_name, "rules", file});
}

// Both writers replace the whole file through replace_file, and only the access argument differs.
void write_owner_only_file(const std::string& path, std::string_view text) {
  replace_file(path, text, FileAccess::OwnerOnly);
}

void write_text_file(const std::string& path, std::string_view text) { replace_file(path, text); }

}  // namespace korvane
