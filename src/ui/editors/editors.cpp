#include "ui/editors/editors.h"

#include "project/job_editing.h"

namespace korvane::editors {

void project_opened(Context& ctx) {
  get_list_of_job_subconfigs(ctx);
  database_job_settings_build_function(ctx);
  change_active_job_config(ctx, active_job_number(ctx));
  set_settings_to_ui(ctx);
  build_grow_rules_settings_ui(ctx);
  build_db_uniq_keys_rules_ui(ctx);
  build_injection_rules_settings_ui(ctx);
  build_tag_casting_rules_ui(ctx);
  build_tag_matching_ui(ctx);
  load_sections_names_to_text_list(ctx);
}

}  // namespace korvane::editors
