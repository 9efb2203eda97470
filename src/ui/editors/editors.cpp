/*
 * Runs the editors' refreshes for a project opening, or for an opening that failed, in a fixed
 * order. The job drop-down and job panels come before the active job is picked, and the rule
 * editors and section lists come last on both paths.
 */
#include "ui/editors/editors.h"

#include "project/job_editing.h"
#include "ui/editors/editors_internal.h"

namespace korvane::editors {

namespace {

// The rule editors, the Tags Matching panel and the section lists.
void build_rule_editors(Context& ctx) {
  build_grow_rules_settings_ui(ctx);
  build_db_uniq_keys_rules_ui(ctx);
  build_injection_rules_settings_ui(ctx);
  build_tag_casting_rules_ui(ctx);
  build_tag_matching_ui(ctx);
  load_sections_names_to_text_list(ctx);
}

}  // namespace

void project_opened(Context& ctx) {
  get_list_of_job_subconfigs(ctx);
  database_job_settings_build_function(ctx);
  change_active_job_config(ctx, active_job_number(ctx));
  set_settings_to_ui(ctx);
  build_rule_editors(ctx);
}

void project_closed(Context& ctx) {
  // The records are emptied first, so the panels below are rebuilt empty.
  clear_settings_and_job_fields();
  forget_shown_ignore_list();
  get_list_of_job_subconfigs(ctx);
  database_job_settings_build_function(ctx);
  build_rule_editors(ctx);
}

}  // namespace korvane::editors
