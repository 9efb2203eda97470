/*
 * Edits the project's data templates, a map of sections that each hold a map of sub-section
 * templates. Text typed for a template is read as a block of pairs, and its values are cleared
 * except those of issue-bearing keys and of tag; the result is then stored as a map under its
 * section. Section edits go through sections_of, which throws when the templates are not a map.
 * Adding or deleting a whole section also updates the rule files, and deleting removes its ignore
 * list. Changes stay in memory until write_and_reload_data_templates stores and reloads them.
 */
#include "ui/main/template_editor.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/errors.h"
#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"
#include "project/loaders.h"
#include "project/rule_writers.h"
#include "project/unknown_chains.h"

namespace korvane::ui {

namespace fs = std::filesystem;

namespace {

// The match is case-insensitive, so "GUID" and "guid" count as one key.
bool has_key(const Value& keys, const Value& key) {
  for (const Value& k : keys.items())
    if (equal_ci(k.text(), key.text())) return true;
  return false;
}

void collect_issue_keys(const Value& block, Value& keys) {
  const Series& pairs = block.items();
  // Steps over key/value pairs; an odd trailing item has no value and is skipped.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const Value& value = pairs[i + 1];
    // Nested blocks are searched too, and a key is added once even when several places hold an
    // issue under it.
    if (value.is_block())
      collect_issue_keys(value, keys);
    else if (value.is_issue() && pairs[i].has_text() && !has_key(keys, pairs[i]))
      keys.items().push_back(Value::word(pairs[i].text()));
  }
}

void clear_values(Value& block, const Value& kept) {
  Series& pairs = block.items();
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    Value& value = pairs[i + 1];
    if (value.is_block()) {
      clear_values(value, kept);
      continue;
    }
    const Value& key = pairs[i];
    // The kept list holds names from every depth, so a name kept in one nested block is kept
    // wherever it appears; a key without text is cleared.
    if (key.has_text() && (has_key(kept, key) || equal_ci(key.text(), "tag"))) continue;
    // The value is replaced by a default Value that keeps the old new-line mark, so the template's
    // layout survives.
    value = Value().with_new_line(value.new_line());
  }
}

std::string key_name(const Value& key) { return key.has_text() ? key.text() : form(key); }

}  // namespace

Value get_list_of_words_with_hashes_for_subsection(const Value& block) {
  Value keys = Value::block();
  if (block.is_block()) collect_issue_keys(block, keys);
  return keys;
}

Value& set_all_values_to_none_for_data(Value& block) {
  if (!block.is_block()) return block;
  // The kept keys are gathered before any clearing, because once values are cleared their issues
  // are gone and nothing would be kept.
  const Value kept = get_list_of_words_with_hashes_for_subsection(block);
  clear_values(block, kept);
  return block;
}

Value template_text_to_map(std::string_view text) { return to_map(to_block(text)); }

std::string template_text(const Value& data_template) {
  // Checked first, so an absent template yields "" rather than the written form of none.
  if (data_template.is_none()) return "";
  return form(data_template);
}

bool same_template(const Value& a, const Value& b) {
  // Two non-map values, even two nones, are never the same template.
  if (!a.is_map() || !b.is_map()) return false;
  const MapData& ma = a.map_data();
  const MapData& mb = b.map_data();
  // With equal sizes, finding every key of a in b with an equal value also rules out extra keys in
  // b.
  if (ma.size() != mb.size()) return false;
  for (const auto& [key, value] : ma.entries()) {
    const Value* other = mb.find(key);
    if (!other || !equal(value, *other)) return false;
  }
  return true;
}

Value find_template(const Value& templates, std::string_view section, std::string_view sub_section) {
  if (!templates.is_map()) return Value();
  const Value* sections = templates.map_data().find(section);
  if (!sections || !sections->is_map()) return Value();
  const Value* found = sections->map_data().find(sub_section);
  return found ? *found : Value();
}

bool replace_template_from_text(Context& ctx, std::string_view section, std::string_view sub_section,
                                std::string_view text) {
  Value templates = ctx.project.data_templates;
  if (!templates.is_map()) return false;
  Value* sections = templates.map_data().find(section);
  if (!sections || !sections->is_map()) return false;
  Value made;
  // Reading and clearing are both inside the try, so a text that fails either step returns false
  // before anything is put.
  try {
    Value block = to_block(text);
    made = to_map(set_all_values_to_none_for_data(block));
  } catch (const Failure&) {
    return false;
  }
  sections->map_data().put(sub_section, made);
  return true;
}

void write_and_reload_data_templates(Context& ctx) {
  write(ctx.data_templates_file, ctx.project.data_templates);
  ctx.doc.file_checksum.reset();
  load_data_templates(ctx);
}

void create_missing_ignore_lists(Context& ctx) {
  if (!ctx.project.data_templates.is_map()) return;
  const std::string folder = block_to_vel_file({ctx.app_data_folder, "projects", ctx.project.project_name, "ignores"});
  std::error_code ec;
  // Errors land in ec and are ignored; if the folder cannot be made or read, the iterator below
  // yields nothing and each section is treated as having no list.
  fs::create_directories(folder, ec);
  std::vector<std::string> have;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // A name is cut at its first ".txt", so "Orders.txt" counts for section Orders; a name without
    // it counts whole.
    const auto dot = name.find(".txt");
    have.push_back(dot == std::string::npos ? name : name.substr(0, dot));
  }
  for (const auto& [key, value] : ctx.project.data_templates.map_data().entries()) {
    const std::string section = key_name(key);
    bool found = false;
    // Compared case-insensitively, so "orders.txt" also covers a section named Orders.
    for (const std::string& name : have) found = found || equal_ci(name, section);
    if (found) continue;
    const std::string path = ignore_list_path(ctx, section);
    ctx.out << "File created:  " << path << "\n";
    // Opening with trunc creates the empty file; nothing is written to it.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) ctx.out << "[ERROR] Ignore list not created: " << path << "\n";
    // Recorded, so a later section name differing only in case is not created again.
    have.push_back(section);
  }
}

Value word_from_field(const std::string& text) { return to_word(text); }

static MapData& sections_of(Context& ctx) {
  // Each section edit below throws here first, before any file or rule is touched.
  if (!ctx.project.data_templates.is_map()) throw Failure("data-templates have wrong structure");
  return ctx.project.data_templates.map_data();
}

bool add_section_to_data_templates(Context& ctx, const Value& section) {
  MapData& sections = sections_of(ctx);
  // A duplicate name returns false and leaves the rule files unchanged.
  if (sections.find(section.text())) return false;
  sections.append(MapData::normalize_key(section), Value::map());
  // The rules are updated only after the section is in the templates.
  add_section_to_all_rules(ctx, section.text());
  return true;
}

bool add_sub_section_to_data_templates(Context& ctx, std::string_view section, const Value& sub_section) {
  Value* subs = sections_of(ctx).find(section);
  if (!subs || !subs->is_map() || subs->map_data().find(sub_section.text())) return false;
  subs->map_data().append(MapData::normalize_key(sub_section), Value::map());
  return true;
}

void delete_sub_section(Context& ctx, std::string_view section, std::string_view sub_section) {
  Value* subs = sections_of(ctx).find(section);
  // A missing section or sub-section is ignored.
  if (subs && subs->is_map()) subs->map_data().remove(sub_section);
}

void delete_section(Context& ctx, std::string_view section) {
  sections_of(ctx).remove(section);
  std::error_code ec;
  // A failed removal is ignored through ec, so a section without an ignore list is deleted all the
  // same.
  fs::remove(ignore_list_path(ctx, section), ec);
  remove_section_from_all_rules(ctx, std::string(section));
}

}  // namespace korvane::ui
