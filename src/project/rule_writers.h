// The writers of the rule files: the seven generators, each rewriting one
// section of one rule file, and the three fan-outs that keep every section
// of `data-templates.vel` present in all seven files.
//
// A generator reads its file (a missing or unreadable file throws and nothing
// is written), changes one section and writes the whole file back as a
// sequence of `section: content` pairs. Generators do not reload the rule
// maps of the project state; their callers do.
#pragma once

#include <string>

#include "context/context.h"
#include "notation/value.h"

namespace korvane {

struct RuleWriteOptions {
  // A section the file already has is left as it is: nothing is written or
  // printed.
  bool prevent_overwrite = false;
  // The section is deleted instead of being filled.
  bool remove_section = false;
};

// Each generator: the project's rule file gets section `section` with the
// values of `content` (a block), its keys put one per line.
void complex_extract_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                                     const Value& content, RuleWriteOptions options = {});
void db_uniq_keys_constraints_rules_generator(Context& ctx, const std::string& project_name,
                                              const std::string& section, const Value& content,
                                              RuleWriteOptions options = {});
void grow_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                          const Value& content, RuleWriteOptions options = {});
void injection_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                               const Value& content, RuleWriteOptions options = {});
void tag_casting_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                                 const Value& content, RuleWriteOptions options = {});
void node_move_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                               const Value& content, RuleWriteOptions options = {});
// tags-matching-rules.vel: the section's map is emptied (or the section
// removed); a new section gets an empty map.
void base_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                          RuleWriteOptions options = {});

// The fan-outs, on the open project.
// A new section in all seven files (existing ones untouched); then the six
// rule maps other than tags_matching_rules are loaded again.
void add_section_to_all_rules(Context& ctx, const std::string& section);
// Every section of the project's data-templates.vel, in map order, in all
// seven files. A data-templates.vel that is missing or is not a map prints
// "[ERROR] data-templates have wrong structure" and changes nothing.
void add_section_to_all_rules_that_exists_in_data_templates(Context& ctx);
// The section out of all seven files.
void remove_section_from_all_rules(Context& ctx, const std::string& section);

}  // namespace korvane
