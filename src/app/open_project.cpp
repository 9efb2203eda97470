#include "app/open_project.h"

#include <filesystem>

#include "app/command_line.h"
#include "context/config.h"
#include "context/helpers.h"
#include "app/startup.h"
#include "context/window.h"
#include "db/dbconnect.h"
#include "project/loaders.h"
#include "project/project_files.h"
#include "project/rule_writers.h"

namespace korvane {

namespace {

// The records of the project opened before, dropped before the next one is
// loaded: a file the next one lacks leaves its record as a first opening
// does (empty), never holding the other project's values, which a save or
// the section fan-out would write into the wrong project's files. The
// document parsed under it goes too, and the templates remembered for file
// names and folders: they name that project's templates, and the same file
// read again under the next project is a new document of that project, not
// "already parsed".
void drop_project_records(Context& ctx) {
  const std::optional<std::string> name = ctx.project.project_name;
  ctx.doc = DocumentState{};
  ctx.run.files_pattern_names_map = Value::map();
  ctx.run.folders_morphology = Value::map();
  ctx.project = ProjectState{};
  ctx.project.project_name = name;
  ctx.config.reset();
  ctx.data_templates_file.clear();
}

// A failed opening leaves no project open: neither the previous project's
// records nor the half-loaded new ones stay, so that no later save writes
// one project's values into another's files, and the window shows no
// project.
void close_project(Context& ctx) {
  drop_project_records(ctx);
  ctx.project.project_name.reset();
  // The connections made for the project before are no project's now: they
  // are closed, and none is used until an opening connects again.
  close_connections(ctx);
  // The section picked names a section of the project no longer open.
  ctx.project.alias_section_name.reset();
  if (ctx.is_ui_loaded()) ctx.window->project_closed(ctx);
}

}  // namespace

bool open_project(Context& ctx, const std::optional<std::string>& name) {
  if (!name) {
    ctx.out << "Project name not specified. Opening with Empty Windows\n";
    if (ctx.options.show_ui) {
      open_main_window(ctx);
      run_event_loop(ctx);
    }
    actions_after_startup(ctx);
    return false;
  }
  const bool was_open = ctx.project.project_name.has_value();
  ctx.project.project_name = name;
  ctx.out << "Opening project: " << *name << "\n";
  const std::string folder = project_folder(ctx.app_data_folder, *name);
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    ctx.out << "[ERROR] project folder do not exists: " << folder << "\n";
    // Nothing of a project opened before stays: this opening failed as one
    // whose file does not read. (With none open before, only the name is
    // taken, as it always was.)
    if (was_open) {
      close_project(ctx);
      set_status_line(ctx, "project folder do not exists: " + folder);
    }
    // At start-up no window is open yet, and none will be: the process ends
    // with a status that says the project did not open.
    if (!ctx.is_ui_loaded() && ctx.exit_status == 0) ctx.exit_status = kExitProjectNotOpened;
  } else {
    drop_project_records(ctx);
    try {
      load_job_config(ctx);
      load_project_job(ctx);
      load_data_templates(ctx);
      add_section_to_all_rules_that_exists_in_data_templates(ctx);
      load_all_rule_files(ctx);
    } catch (const Failure&) {
      close_project(ctx);
      throw;
    }

    keep_or_close_connections(ctx);
    if (redefine_config_by_cmd_args(ctx)) return true;
    if (settings(ctx).connect_to_db_at_project_opening.on()) dbconnect(ctx);

    if (ctx.options.show_ui && !ctx.is_ui_loaded()) open_main_window(ctx);
    if (ctx.is_ui_loaded()) ctx.window->project_opened(ctx);
  }
  actions_after_startup(ctx);
  return false;
}

}  // namespace korvane
