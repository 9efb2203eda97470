// The project list and the loaders of the open project's files.
//
// Every loader works on the project named by `project_name` of the project
// state. A missing file prints the loader's "[ERROR]" line with the path and
// keeps the previous value; a file that does not read, or whose content is
// not what the record takes, throws and leaves the previous value too.
#pragma once

#include <string>
#include <vector>

#include "context/context.h"
#include "project/project_files.h"

namespace korvane {

// The names of the entries of the data folder's `projects`, folders and plain
// files alike, in the order the file system gives them. Without a `projects`
// folder: two lines on the output and no names.
std::vector<std::string> read_names_of_all_projects_in_folder(Context& ctx);

// config.txt -> ctx.config (a new settings record); one "[WARNING]" line for
// each setting the file lacks, whose default the record holds.
void load_job_config(Context& ctx);
// job.txt -> job_content (loaded, not evaluated).
void load_project_job(Context& ctx);
// templates/data-templates.vel -> data_templates and data_templates_morphology
// (two independent maps); data_templates_file is set in every case.
void load_data_templates(Context& ctx);

// rules/<file> -> its rule map, replaced whole.
void load_rule_file(Context& ctx, const RuleFile& file);
// All seven, in the order of the table of rule files.
void load_all_rule_files(Context& ctx);
// Each one by name.
void load_matching_rules(Context& ctx);
void load_tag_casting_rules(Context& ctx);
void load_complex_extract_rules(Context& ctx);
void load_db_uniq_keys_constraints_rules(Context& ctx);
void load_grow_rules(Context& ctx);
void load_injection_rules_rules(Context& ctx);
void load_node_move_rules(Context& ctx);

}  // namespace korvane
