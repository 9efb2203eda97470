/*
 * Opens a named project, or the bare window when there is no name, and every path ends with
 * actions_after_startup.
 */
#include "project/open_project.h"

#include <filesystem>

#include "app/command_line.h"
#include "app/helpers.h"
#include "app/startup.h"
#include "app/window.h"

namespace korvane {

void open_project(Context& ctx, const std::optional<std::string>& name) {
  // Only this nameless path runs the event loop, and only when the UI is to be shown.
  if (!name) {
    ctx.out << "Project name not specified. Opening with Empty Windows\n";
    if (ctx.parser.show_ui) {
      open_main_window(ctx);
      run_event_loop(ctx);
    }
    actions_after_startup(ctx);
    return;
  }
  // The name is stored before the folder check, so it stays set even when the folder is missing.
  ctx.project.project_name = name;
  ctx.out << "Opening project: " << *name << "\n";
  const std::string folder = block_to_vel_file({ctx.app_data_folder, "projects", *name});
  if (!std::filesystem::exists(folder)) {
    ctx.out << "[ERROR] project folder do not exists: " << folder << "\n";
  } else {
    // Command-line settings are applied only when the folder exists, and before the window is told
    // of the project.
    redefine_config_by_cmd_args(ctx);
    if (ctx.parser.show_ui) open_main_window(ctx);
    if (ctx.is_ui_loaded()) ctx.window->project_opened(ctx);
  }
  actions_after_startup(ctx);
}

}  // namespace korvane
