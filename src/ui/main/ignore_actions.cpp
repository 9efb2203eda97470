/*
 * Both actions read the row picked in the window through picked_row and check it against
 * ctx.doc.unknown_tag_list before touching anything. Adding removes that chain from the unknown
 * list and appends it, one line, to the ignore file of the current section; copying only hands the
 * chain to the window's clipboard.
 */
#include "ui/main/ignore_actions.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "project/unknown_chains.h"

namespace korvane {

namespace {

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// No picked row when the window is not loaded or the list reports -1 (nothing picked).
std::optional<std::size_t> picked_row(Context& ctx) {
  if (!ctx.is_ui_loaded()) return std::nullopt;
  int row = ctx.window->picked_unknown_chain();
  if (row < 0) return std::nullopt;
  return static_cast<std::size_t>(row);
}

}  // namespace

void add_chain_to_ignore(Context& ctx) {
  ctx.out << "add-chain-to-ignore\n";
  if (!ctx.project.project_name) {
    ctx.out << "Calling add-chain-to-ignore. Project not openned\n";
    return;
  }
  std::optional<std::size_t> row = picked_row(ctx);
  // A row past the end of the document's list is ignored, as is no pick.
  if (!row || *row >= ctx.doc.unknown_tag_list.size()) return;
  // Copied rather than referenced, so the text written below does not depend on what the removal
  // does to the list.
  const std::string chain = ctx.doc.unknown_tag_list[*row];
  const std::string path = ignore_list_path(ctx, ctx.doc.section_name ? *ctx.doc.section_name : "none");
  // A missing file is only reported; the append below still opens it and may create it.
  if (!file_exists(path)) ctx.out << "[ERROR] full path for ignore file do not exists: " << path << "\n";
  // The row is passed plus one: picked row 0 goes as 1.
  remove_from_unknow_list(ctx, static_cast<int>(*row) + 1);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << chain << "\n";
  if (!out) ctx.out << "[ERROR] Chain not written to the ignore file: " << path << "\n";
}

void copy_ignore_chain_as_string(Context& ctx) {
  std::optional<std::size_t> row = picked_row(ctx);
  if (!row || *row >= ctx.doc.unknown_tag_list.size()) return;
  ctx.window->copy_to_clipboard(ctx.doc.unknown_tag_list[*row]);
}

}  // namespace korvane
