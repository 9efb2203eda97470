/*
 * Adds a chain picked from the document's unknown tag list to the tag-matching map in memory,
 * under a typed target key, and writes the whole map to the project's tags-matching-rules.vel.
 * add_tag_chain_to_rules changes ctx.project.tags_matching_rules, drops the picked entry from the
 * unknown list and then calls save_tags_matching_rules to rewrite the file.
 */
#include "project/tags_matching.h"

#include "base/errors.h"
#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"
#include "project/project_files.h"
#include "project/unknown_chains.h"

namespace korvane {

namespace {

// A text of only whitespace gives "".
std::string trim(const std::string& text) {
  constexpr const char* kWhite = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(kWhite);
  return text.substr(first, last - first + 1);
}

// ["notice" "number"] -> notice number
std::string chain_text(std::string bracketed) {
  // Only the first `[` and the first `]` are removed, but every double quote is.
  if (auto pos = bracketed.find('['); pos != std::string::npos) bracketed.erase(pos, 1);
  if (auto pos = bracketed.find(']'); pos != std::string::npos) bracketed.erase(pos, 1);
  std::erase(bracketed, '"');
  return bracketed;
}

// Every chain of every list of every section on a line of its own.
void mark_every_chain(const Value& rules) {
  for (auto& [section, keys] : rules.map_data().entries()) {
    // Sections that are not maps are skipped.
    if (!keys.is_map()) continue;
    for (auto& [key, chains] : keys.map_data().entries())
      if (chains.is_series()) new_line_all(chains.items(), 0, true);
  }
}

}  // namespace

// Gives the trimmed key back when nothing is added, so the field can keep it. Gives nullopt when
// no key was typed or when a chain was added.
std::optional<std::string> add_tag_chain_to_rules(Context& ctx, const std::optional<std::string>& typed_key,
                                                  std::optional<std::size_t> picked) {
  if (!typed_key) return std::nullopt;
  const std::string field = trim(*typed_key);
  // A key of one character or less, counted in UTF-8 characters, or no pick, adds nothing.
  if (utf8_length(field) <= 1 || !picked) return field;

  std::string key_text = field;
  // One leading `-`, then one leading `~`, are stripped. So "-~name" becomes `name`, while
  // "~-name" keeps `-name`.
  if (key_text.starts_with('-')) key_text.erase(0, 1);
  if (key_text.starts_with('~')) key_text.erase(0, 1);
  const Value key = to_word(key_text);

  std::vector<std::string>& unknown = ctx.doc.unknown_tag_list;
  // A pick past the end of the unknown list, or no section name, adds nothing.
  if (*picked >= unknown.size() || !ctx.doc.section_name) return field;
  const std::string chain = chain_text(unknown[*picked]);
  const std::string& section = *ctx.doc.section_name;

  MapData& sections = ctx.project.tags_matching_rules.map_data();
  // A missing section is created as an empty map; the message is printed only in that case.
  if (!sections.find(section)) {
    sections.append(Value::set_word(section), Value::map());
    ctx.out << "Chain was added to tags-matching-rules: " << chain << "\n";
  }
  Value& keys = *sections.find(section);
  if (!keys.is_map()) throw Failure("The tags-matching-rules section " + section + " is not a map of keys");
  Value* list = keys.map_data().find(key);
  // A missing, none-like or empty list is replaced by a fresh block.
  if (!list || list->is_none_like() || (list->is_series() && list->items().empty())) {
    keys.map_data().put(key, Value::block());
    list = keys.map_data().find(key);
  }
  if (!list->is_series())
    throw Failure("The tags-matching-rules key " + key.text() + " of section " + section + " is not a list of chains");
  list->items().push_back(Value::string(chain));
  mark_every_chain(ctx.project.tags_matching_rules);

  // The unknown list is given the position counted from 1, hence the +1.
  remove_from_unknow_list(ctx, static_cast<int>(*picked) + 1);
  save_tags_matching_rules(ctx);
  return std::nullopt;
}

void save_tags_matching_rules(Context& ctx) {
  if (!project_is_open(ctx)) return;
  const std::string path = block_to_vel_file(
      {ctx.app_data_folder, "projects", ctx.project.project_name, "rules", "tags-matching-rules.vel"});
  // The file receives the map's form() text.
  write(path, Value::string(form(ctx.project.tags_matching_rules)));
}

}  // namespace korvane
