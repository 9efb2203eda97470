// The project folder: its paths, the built-in `config.txt` and `job.txt`
// texts, the settings record made from `config.txt`, and owner-only writing
// of the files that hold secrets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "notation/value.h"

namespace korvane {

// The text project creation writes as `config.txt` (33 lines).
std::string_view config_txt_template();
// The text project creation writes as `job.txt` (19 lines, no final line feed).
std::string_view job_txt_template();

// The seven rule files, in the order project creation writes them.
inline constexpr const char* kRuleFileNames[] = {
    "tags-matching-rules.vel", "complex-extract-rules.vel", "db-uniq-keys-constraints-rules.vel",
    "grow-rules.vel",          "injection-rules.vel",       "tags-casting-rules.vel",
    "node-move-rules.vel",
};

// data folder / "projects"
std::string projects_folder(const Context& ctx);
// data folder / "projects" / name
std::string project_folder(const Context& ctx, const std::string& name);
// The folder of the open project (its name is "none" when no project is set).
std::string open_project_folder(const Context& ctx);
// rules/<file> of the named project.
std::string rule_file_path(const Context& ctx, const std::string& project_name, std::string_view file);

// The settings record of a loaded `config.txt`: a map with one entry per key
// in file order, a key given twice keeping its last value. The words true,
// false and none become the logic values and none; strings and integers stay
// as they are. Anything else throws Failure naming the key (never the value:
// the file holds passwords).
Value settings_record_from(const Value& loaded);

// Writes the text to the file, replacing it, readable and writable by its
// owner only (also when the file existed with wider permissions).
void write_owner_only_file(const std::string& path, std::string_view text);
// Writes the text to the file, replacing it.
void write_text_file(const std::string& path, std::string_view text);

}  // namespace korvane
