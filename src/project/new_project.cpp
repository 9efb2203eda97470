/*
 * Creates a project folder under the data folder's projects folder, with its default files, after
 * checking the name. It then refills the window's project list from a fresh listing of that
 * folder.
 */
#include "project/new_project.h"

#include <filesystem>

#include "context/helpers.h"
#include "context/window.h"
#include "project/loaders.h"
#include "project/project_files.h"

namespace korvane {

namespace fs = std::filesystem;

// A name that passes stays one folder deep, because with no separator and no ".." it cannot climb
// out of projects. For example, "a..b" is refused because find("..") matches it, while "a.b"
// passes.
bool project_name_allowed(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos &&
         name.front() != '.';
}

bool create_new_project(Context& ctx, const std::string& name) {
  if (!project_name_allowed(name)) {
    const std::string message = "Project name not allowed: " + name +
                                " (no \"/\", \"\\\" or \"..\" in it, and no \".\" first)";
    ctx.out << "[ERROR] " << message << "\n";
    set_status_line(ctx, message);
    return false;
  }
  const std::string projects = projects_folder(ctx.app_data_folder);
  // The projects folder is made on first use because create_directory does not make missing
  // parents for the project folder below it.
  if (!fs::exists(projects)) fs::create_directory(projects);

  const std::string folder = project_folder(ctx.app_data_folder, name);
  // An existing folder is left as it is, so none of its files are overwritten. The function still
  // returns true and refreshes the list.
  if (fs::exists(folder)) {
    ctx.out << "Project already exists: " << name << "\n";
  } else {
    fs::create_directory(folder);
    write_text_file(block_to_vel_file({folder, "job.txt"}), job_txt_template());
    // config.txt holds the database and store passwords and the bot token.
    write_owner_only_file(block_to_vel_file({folder, "config.txt"}), config_txt_template());
    fs::create_directory(block_to_vel_file({folder, "ignores"}));
    const std::string templates = block_to_vel_file({folder, "templates"});
    fs::create_directory(templates);
    write_text_file(block_to_vel_file({templates, "data-templates.vel"}), "");
    const std::string rules = block_to_vel_file({folder, "rules"});
    fs::create_directory(rules);
    // One empty file is written for each entry of kRuleFiles, so the rule files made here are the
    // same ones the loaders read.
    for (const RuleFile& file : kRuleFiles) write_text_file(block_to_vel_file({rules, file.name}), "");
    ctx.out << "Empty Project Created: " << name << "\n";
  }

  // The listing is read again in both branches, but it reaches the window only when the UI is
  // loaded.
  const std::vector<std::string> names = read_names_of_all_projects_in_folder(ctx);
  if (ctx.is_ui_loaded()) ctx.window->set_project_list(names);
  return true;
}

}  // namespace korvane
