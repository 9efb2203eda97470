#include "xml/ignore_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "app/helpers.h"
#include "app/text.h"
#include "app/window.h"
#include "notation/notation.h"
#include "xml/tag_reader.h"

namespace korvane {

namespace {

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The first `count` characters (code points) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

// A listed chain equals the stack: same number of names, names equal
// pairwise without regard to letter case.
bool chain_equals(const Value& chain, const std::vector<std::string>& stack) {
  if (!chain.is_block() || chain.items().size() != stack.size()) return false;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    const Value& name = chain.items()[i];
    if (!name.has_text() || !equal_ci(name.text(), stack[i])) return false;
  }
  return true;
}

// The chains of an ignore list, one per line; nothing when the file does not
// read as the notation (reported once per parse).
std::optional<Value> read_ignore_list(Context& ctx, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return to_block(text.str());
  } catch (const Failure&) {
    auto& reported = ctx.parser.reported_ignore_lists;
    if (std::find(reported.begin(), reported.end(), path) == reported.end()) {
      reported.push_back(path);
      ctx.out << "[WARNING] Ignore list can not be read, its chains are not ignored: " << path << "\n";
    }
    return std::nullopt;
  }
}

std::optional<std::size_t> picked_row(Context& ctx) {
  if (!ctx.is_ui_loaded()) return std::nullopt;
  int row = ctx.window->picked_unknown_chain();
  if (row < 0) return std::nullopt;
  return static_cast<std::size_t>(row);
}

}  // namespace

std::string ignore_list_path(Context& ctx, std::string_view section) {
  return block_to_vel_file(
      {ctx.app_data_folder, "projects", ctx.project.project_name, "ignores", std::string(section) + ".txt"});
}

void begin_ignore_list_pass(Context& ctx, std::string_view text) {
  const bool detection = ctx.parser.check_morphology_mode.value_or(false);
  const std::size_t text_hash = std::hash<std::string_view>{}(text);
  const bool continues_detection = !detection && ctx.parser.reported_ignore_lists_text == text_hash;
  if (!continues_detection) ctx.parser.reported_ignore_lists.clear();
  if (detection && !ctx.parser.check_morphology_mode_first_pass)
    ctx.parser.reported_ignore_lists_text = text_hash;
  else
    ctx.parser.reported_ignore_lists_text.reset();
}

bool tree_is_in_ignore_list(Context& ctx, const std::vector<std::string>& tags_stack, std::string_view value) {
  const std::string path = ignore_list_path(ctx, ctx.parser.section_name ? *ctx.parser.section_name : "none");
  if (!file_exists(path)) {
    ctx.out << "[ERROR] Path do not exits: " << path << "\n";
    return false;
  }
  if (std::optional<Value> chains = read_ignore_list(ctx, path)) {
    for (const Value& chain : chains->items())
      if (chain_equals(chain, tags_stack)) return true;
  }
  if (ctx.parser.skip_unknown_tags) return true;

  std::string chain = bracketed_chain(tags_stack);
  auto& unknown = ctx.parser.unknown_tag_list;
  for (const std::string& known : unknown)
    if (equal_ci(known, chain)) return false;
  if (ctx.is_ui_loaded()) ctx.window->add_unknown_chain(chain + ": " + first_characters(value, 45));
  unknown.push_back(std::move(chain));
  return false;
}

void remove_from_unknow_list(Context& ctx, int index) {
  auto& unknown = ctx.parser.unknown_tag_list;
  if (index < 1 || static_cast<std::size_t>(index) > unknown.size()) return;
  unknown.erase(unknown.begin() + (index - 1));
  if (ctx.is_ui_loaded()) {
    ctx.window->remove_unknown_chain(index - 1);
    // The row that moved into the removed row's place is picked; past the
    // end no row is.
    if (!unknown.empty())
      ctx.window->select_unknown_chain(static_cast<std::size_t>(index) <= unknown.size() ? index - 1 : -1);
  }
  if (unknown.empty()) set_status_line(ctx, "");
}

void add_chain_to_ignore(Context& ctx) {
  ctx.out << "add-chain-to-ignore\n";
  if (!ctx.project.project_name) {
    ctx.out << "Calling add-chain-to-ignore. Project not openned\n";
    return;
  }
  std::optional<std::size_t> row = picked_row(ctx);
  if (!row || *row >= ctx.parser.unknown_tag_list.size()) return;
  const std::string chain = ctx.parser.unknown_tag_list[*row];
  const std::string path = ignore_list_path(ctx, ctx.parser.section_name ? *ctx.parser.section_name : "none");
  if (!file_exists(path)) ctx.out << "[ERROR] full path for ignore file do not exists: " << path << "\n";
  remove_from_unknow_list(ctx, static_cast<int>(*row) + 1);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << chain << "\n";
  if (!out) ctx.out << "[ERROR] Chain not written to the ignore file: " << path << "\n";
}

void copy_ignore_chain_as_string(Context& ctx) {
  std::optional<std::size_t> row = picked_row(ctx);
  if (!row || *row >= ctx.parser.unknown_tag_list.size()) return;
  ctx.window->copy_to_clipboard(ctx.parser.unknown_tag_list[*row]);
}

void save_changed_ignores_files(Context& ctx, const Value& ignore_file_content) {
  if (!ctx.parser.alias_section_name || !ctx.project.project_name) return;
  const std::string path = ignore_list_path(ctx, *ctx.parser.alias_section_name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (ignore_file_content.is_block()) {
    for (const Value& chain : ignore_file_content.items()) out << mold(chain.with_new_line(false)) << "\n";
  }
  if (!out) ctx.out << "[ERROR] Ignore file not written: " << path << "\n";
}

void write_unknown_chains_log(Context& ctx) {
  if (ctx.parser.unknown_tag_list.empty() || !ctx.parser.log_unknown_tags) return;
  const std::string folder = block_to_vel_file({ctx.app_data_folder, "logs"});
  const std::string path =
      block_to_vel_file({folder, (ctx.project.project_name ? *ctx.project.project_name : "none") + "_unknown_tags.txt"});
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    ctx.out << "[ERROR] Folder for the unknown tags log do not exists: " << path << "\n";
    return;
  }
  std::filesystem::remove(path, ec);
  for (const std::string& entry : ctx.parser.unknown_tag_list) {
    // Each entry is a bracketed chain; its line is the chain's names joined
    // by blanks, written as a string.
    std::vector<std::string> names;
    try {
      Value chain = load(entry);
      if (chain.is_block())
        for (const Value& name : chain.items()) names.push_back(name.has_text() ? name.text() : form(name));
    } catch (const Failure&) {
      names = {entry};
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << mold(Value::string(join_with(names, " "))) << "\n";
  }
}

}  // namespace korvane
