/*
 * Locates and rewrites the per-section ignore-list files of a project. It also removes entries
 * from the document's list of unknown tag chains, together with their rows in the window. Both
 * path overloads build the path from the data folder, the project name and the section. The
 * editor's save writes only when a project and a section are both set, and a failed write is
 * printed to the context output, not returned.
 */
#include "project/unknown_chains.h"

#include <string>

#include "base/file_output.h"
#include "context/helpers.h"
#include "context/window.h"
#include "notation/notation.h"

namespace korvane {

std::string ignore_list_path(Context& ctx, std::string_view section) {
  return ignore_list_path(ctx.app_data_folder, ctx.project.project_name, section);
}

std::string ignore_list_path(const std::string& app_data_folder, const std::optional<std::string>& project_name,
                             std::string_view section) {
  return block_to_vel_file({app_data_folder, "projects", project_name, "ignores", std::string(section) + ".txt"});
}

void remove_from_unknow_list(Context& ctx, int index) {
  auto& unknown = ctx.doc.unknown_tag_list;
  // Indexes count from 1: zero, negatives and indexes past the end change nothing.
  if (index < 1 || static_cast<std::size_t>(index) > unknown.size()) return;
  unknown.erase(unknown.begin() + (index - 1));
  if (ctx.is_ui_loaded()) {
    ctx.window->remove_unknown_chain(index - 1);
    // The row that moved into the removed row's place is picked; past the
    // end no row is.
    if (!unknown.empty())
      ctx.window->select_unknown_chain(static_cast<std::size_t>(index) <= unknown.size() ? index - 1 : -1);
  }
  // Once the last chain is gone the status line is cleared, whether or not the window is loaded.
  if (unknown.empty()) set_status_line(ctx, "");
}

void save_changed_ignores_files(Context& ctx, const Value& ignore_file_content) {
  if (!ctx.project.alias_section_name || !ctx.project.project_name) return;
  write_ignore_list(ctx, ctx.project.project_name, *ctx.project.alias_section_name, ignore_file_content);
}

void write_ignore_list(Context& ctx, const std::optional<std::string>& project_name, const std::string& section,
                       const Value& ignore_file_content) {
  const std::string path = ignore_list_path(ctx.app_data_folder, project_name, section);
  std::string text;
  // Content that is not a block writes an empty file; each chain goes on its own line in its
  // molded form.
  if (ignore_file_content.is_block()) {
    for (const Value& chain : ignore_file_content.items()) text += mold(chain.with_new_line(false)) + "\n";
  }
  if (const Status written = write_file_whole(path, text); !written)
    ctx.out << "[ERROR] Can't write file: " << written.error().message << "\n";
}

}  // namespace korvane
