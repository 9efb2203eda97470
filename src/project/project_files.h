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

// How the writer of a rule file marks the section content it writes.
enum class RuleMarks {
  Keep,       // the content keeps its own marks
  Keys,       // every key of the content on a line of its own
  Injection,  // every key, and every key of the two pair blocks of the section
};

// When a write of a rule file clears the parse checksum (so that the next
// parse of the same file reads it again): before or after saving.
enum class ChecksumReset { BeforeSave, AfterSave };

// One of the seven rule files of a project.
struct RuleFile {
  const char* name;             // the file in rules/
  Value ProjectState::*rules;   // the rule map it is loaded into
  RuleMarks marks;              // how its writer marks a section
  bool prints_message;          // its writer prints "Rule added: ..."
  ChecksumReset reset;
};

// The seven rule files, in the order opening loads them (and project
// creation makes them).
inline constexpr RuleFile kRuleFiles[] = {
    {"tags-matching-rules.vel", &ProjectState::tags_matching_rules, RuleMarks::Keep, true, ChecksumReset::AfterSave},
    {"tags-casting-rules.vel", &ProjectState::tag_casting_rules, RuleMarks::Keys, true, ChecksumReset::AfterSave},
    {"complex-extract-rules.vel", &ProjectState::complex_extract_rules, RuleMarks::Keep, true,
     ChecksumReset::AfterSave},
    {"db-uniq-keys-constraints-rules.vel", &ProjectState::db_uniq_keys_constraints_rules, RuleMarks::Keys, true,
     ChecksumReset::AfterSave},
    {"grow-rules.vel", &ProjectState::grow_rules, RuleMarks::Keys, false, ChecksumReset::BeforeSave},
    {"injection-rules.vel", &ProjectState::injection_rules, RuleMarks::Injection, true, ChecksumReset::AfterSave},
    {"node-move-rules.vel", &ProjectState::node_move_rules, RuleMarks::Keys, true, ChecksumReset::AfterSave},
};
inline constexpr const RuleFile& kTagsMatchingRules = kRuleFiles[0];
inline constexpr const RuleFile& kTagsCastingRules = kRuleFiles[1];
inline constexpr const RuleFile& kComplexExtractRules = kRuleFiles[2];
inline constexpr const RuleFile& kDbUniqKeysRules = kRuleFiles[3];
inline constexpr const RuleFile& kGrowRules = kRuleFiles[4];
inline constexpr const RuleFile& kInjectionRules = kRuleFiles[5];
inline constexpr const RuleFile& kNodeMoveRules = kRuleFiles[6];

// data folder / "projects"
std::string projects_folder(const std::string& app_data_folder);
// data folder / "projects" / name
std::string project_folder(const std::string& app_data_folder, const std::string& name);
// The folder of the open project (its name is "none" when no project is set).
std::string open_project_folder(const Context& ctx);
// True when a project is open: its name is set and its folder is there;
// otherwise prints "[ERROR] Project not open".
// Every writer of a project file asks it first, so that no path is built
// from a missing project name.
bool project_is_open(Context& ctx);
// data folder / "projects" / name / "rules" / file
std::string rule_file_path(const std::string& app_data_folder, const std::string& project_name,
                           std::string_view file);

// Writes the text to the file, replacing it, readable and writable by its
// owner only (also when the file existed with wider permissions).
void write_owner_only_file(const std::string& path, std::string_view text);
// Writes the text to the file, replacing it.
void write_text_file(const std::string& path, std::string_view text);

}  // namespace korvane
