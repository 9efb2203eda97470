// The ignore lists of a project's sections, as files, and the list of
// unknown tag chains kept in the run state and shown in the window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"

namespace korvane {

// The ignore list of a section: projects/<project>/ignores/<section>.txt in
// the data folder.
std::string ignore_list_path(Context& ctx, std::string_view section);
// The same in the named project.
std::string ignore_list_path(const std::string& app_data_folder, const std::optional<std::string>& project_name,
                             std::string_view section);

// Removes entry `index` (from 1) of `unknown_tag_list` and its row in the
// window.
void remove_from_unknow_list(Context& ctx, int index);

// The Ignored Tags editor's "Save": rewrites the ignore list of the section
// picked in the editor (`alias_section_name`) with the edited chains (a block
// of chains, each a block of strings).
void save_changed_ignores_files(Context& ctx, const Value& ignore_file_content);
// Writes the ignore list of `section` in the named project with the chains.
void write_ignore_list(Context& ctx, const std::optional<std::string>& project_name, const std::string& section,
                       const Value& ignore_file_content);

}  // namespace korvane
