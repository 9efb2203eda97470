#include "project/rule_writers.h"

#include <array>
#include <iterator>
#include <optional>
#include <vector>

#include "context/helpers.h"
#include "notation/notation.h"
#include "project/loaders.h"
#include "project/project_files.h"
#include "notation/pairs.h"

namespace korvane {

namespace {

void mark_keys(Series& pairs) { new_line_all_skip(pairs, 0, true, 2); }

// `content` is nullptr for the tags-matching file, whose sections are maps.
void run_generator(Context& ctx, const RuleFile& g, const std::string& project_name, const std::string& section,
                   const Value* content, RuleWriteOptions options) {
  const std::string path = rule_file_path(ctx.app_data_folder, project_name, g.name);
  Value rules = to_map(load_file(path));
  MapData& sections = rules.map_data();
  const Value key = Value::set_word(section);

  if (!sections.find(key)) {
    sections.append(key, content ? Value::block() : Value::map());
  } else if (options.prevent_overwrite) {
    return;
  }

  if (options.remove_section) {
    sections.remove(key);
  } else if (!content) {
    *sections.find(key) = Value::map();
  } else {
    // The section's content is replaced by the given values, in a block of
    // its own so that the caller's block keeps its marks.
    Series values = content->is_series() ? content->items() : Series{*content};
    if (g.marks != RuleMarks::Keep) mark_keys(values);
    Value block = Value::block(std::move(values));
    if (g.marks == RuleMarks::Injection && !block.items().empty()) {
      for (const char* name : {"injection-tag-and-recipients", "change-value-for-this-tag"}) {
        Value* inner = value_of_key(block.items(), name, word_key_named);
        if (inner && inner->is_series()) mark_keys(inner->items());
      }
    }
    *sections.find(key) = block;
  }

  if (g.reset == ChecksumReset::BeforeSave) ctx.doc.file_checksum.reset();
  save(path, map_to_block(rules));
  // The open project's rules are read from the files once, at its opening:
  // what a writer changes in them is taken in at once. The tag-matching map
  // is the window's own (its edits write it whole); a section this writer
  // adds there is empty, one it removes leaves the templates too, so the map
  // in memory reads the same for detection.
  if (ctx.project.project_name == project_name && g.rules != &ProjectState::tags_matching_rules)
    load_rule_file(ctx, g);
  if (g.reset == ChecksumReset::AfterSave) ctx.doc.file_checksum.reset();
  if (g.prints_message) ctx.out << "Rule added: " << g.name << " section-name: " << section << "\n";
}

const std::string& open_project_name(const ProjectState& project) {
  static const std::string none = "none";
  return project.project_name ? *project.project_name : none;
}

// The text of a data-templates section key.
std::string section_text(const Value& key) { return key.has_text() ? key.text() : form(key); }

// Whether a template key can be written back as a set-word (`name:`), as
// the rule files and the templates' editor write it.
bool writes_as_set_word(const Value& key) {
  if (!key.has_text()) return false;
  try {
    return to_set_word(key.text()).text() == key.text();
  } catch (const Failure&) {
    return false;
  }
}

// The first section or sub-section key of the templates that cannot be
// written back as a set-word.
std::optional<Value> unwritable_template_key(const Value& templates) {
  for (const auto& [key, value] : templates.map_data().entries()) {
    if (!writes_as_set_word(key)) return key;
    if (value.is_map()) {
      for (const auto& [sub_key, sub_value] : value.map_data().entries())
        if (!writes_as_set_word(sub_key)) return sub_key;
    } else if (value.is_block()) {
      const Series& pairs = value.items();
      for (std::size_t i = 0; i < pairs.size(); i += 2)
        if (!writes_as_set_word(pairs[i])) return pairs[i];
    }
  }
  return std::nullopt;
}

}  // namespace

void complex_extract_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                                     const Value& content, RuleWriteOptions options) {
  run_generator(ctx, kComplexExtractRules, project_name, section, &content, options);
}

void db_uniq_keys_constraints_rules_generator(Context& ctx, const std::string& project_name,
                                              const std::string& section, const Value& content,
                                              RuleWriteOptions options) {
  run_generator(ctx, kDbUniqKeysRules, project_name, section, &content, options);
}

void grow_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                          const Value& content, RuleWriteOptions options) {
  run_generator(ctx, kGrowRules, project_name, section, &content, options);
}

void injection_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                               const Value& content, RuleWriteOptions options) {
  run_generator(ctx, kInjectionRules, project_name, section, &content, options);
}

void tag_casting_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                                 const Value& content, RuleWriteOptions options) {
  run_generator(ctx, kTagsCastingRules, project_name, section, &content, options);
}

void node_move_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                               const Value& content, RuleWriteOptions options) {
  run_generator(ctx, kNodeMoveRules, project_name, section, &content, options);
}

void base_rules_generator(Context& ctx, const std::string& project_name, const std::string& section,
                          RuleWriteOptions options) {
  run_generator(ctx, kTagsMatchingRules, project_name, section, nullptr, options);
}

void add_section_to_all_rules(Context& ctx, const std::string& section) {
  const std::string& project = open_project_name(ctx.project);
  const RuleWriteOptions keep{.prevent_overwrite = true};
  const Value empty = Value::block();
  Series injection_keys;
  for (const char* name :
       {"inject-tag-to-every-children", "enumerate-nodes", "change-value-for-this-tag", "injection-tag-and-recipients"}) {
    injection_keys.push_back(Value::set_word(name));
    injection_keys.push_back(Value::block());
  }
  const Value injection = Value::block(std::move(injection_keys));

  complex_extract_rules_generator(ctx, project, section, empty, keep);
  grow_rules_generator(ctx, project, section, empty, keep);
  db_uniq_keys_constraints_rules_generator(ctx, project, section, empty, keep);
  injection_rules_generator(ctx, project, section, injection, keep);
  tag_casting_rules_generator(ctx, project, section, empty, keep);
  node_move_rules_generator(ctx, project, section, empty, keep);
  base_rules_generator(ctx, project, section, keep);

  load_tag_casting_rules(ctx);
  load_complex_extract_rules(ctx);
  load_db_uniq_keys_constraints_rules(ctx);
  load_grow_rules(ctx);
  load_injection_rules_rules(ctx);
  load_node_move_rules(ctx);
}

void add_section_to_all_rules_that_exists_in_data_templates(Context& ctx) {
  const std::string path =
      block_to_vel_file({ctx.app_data_folder, "projects", ctx.project.project_name, "templates", "data-templates.vel"});
  Value templates;
  try {
    templates = to_map(load_file(path));
  } catch (const std::exception&) {
    templates = Value::none();
  }
  if (!templates.is_map()) {
    ctx.out << "[ERROR] data-templates have wrong structure\n";
    return;
  }
  // A key that the rule files could not hold as a key would make all of
  // them unreadable: no rule file is touched then.
  if (const std::optional<Value> key = unwritable_template_key(templates)) {
    ctx.out << "[ERROR] data-templates key can not be written as a set-word: " << mold(key->with_new_line(false))
            << "\n";
    return;
  }
  // Each rule file is read once, takes every section it lacks and is written
  // once (whatever the number of sections); the messages come section by
  // section, in the order of the files below.
  std::vector<std::string> sections;
  for (const auto& [key, value] : templates.map_data().entries()) sections.push_back(section_text(key));
  if (sections.empty()) return;  // nothing to add: the loaders read the files
  const RuleFile* const files[] = {&kComplexExtractRules, &kGrowRules,        &kDbUniqKeysRules, &kInjectionRules,
                                   &kTagsCastingRules,    &kNodeMoveRules,    &kTagsMatchingRules};
  constexpr std::size_t kFiles = std::size(files);
  std::vector<std::array<bool, kFiles>> added(sections.size(), std::array<bool, kFiles>{});
  const std::string& project = open_project_name(ctx.project);
  for (std::size_t f = 0; f < kFiles; ++f) {
    const RuleFile& file = *files[f];
    const std::string path = rule_file_path(ctx.app_data_folder, project, file.name);
    Value rules = to_map(load_file(path));
    MapData& present = rules.map_data();
    bool changed = false;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const Value key = Value::set_word(sections[i]);
      if (present.find(key)) continue;
      present.append(key, &file == &kTagsMatchingRules ? Value::map() : Value::block());
      added[i][f] = changed = true;
    }
    if (!changed) continue;
    if (file.reset == ChecksumReset::BeforeSave) ctx.doc.file_checksum.reset();
    save(path, map_to_block(rules));
    if (file.reset == ChecksumReset::AfterSave) ctx.doc.file_checksum.reset();
  }
  for (std::size_t i = 0; i < sections.size(); ++i)
    for (std::size_t f = 0; f < kFiles; ++f)
      if (added[i][f] && files[f]->prints_message)
        ctx.out << "Rule added: " << files[f]->name << " section-name: " << sections[i] << "\n";
}

void remove_section_from_all_rules(Context& ctx, const std::string& section) {
  const std::string& project = open_project_name(ctx.project);
  const RuleWriteOptions remove{.remove_section = true};
  const Value empty = Value::block();
  complex_extract_rules_generator(ctx, project, section, empty, remove);
  db_uniq_keys_constraints_rules_generator(ctx, project, section, empty, remove);
  grow_rules_generator(ctx, project, section, empty, remove);
  injection_rules_generator(ctx, project, section, empty, remove);
  tag_casting_rules_generator(ctx, project, section, empty, remove);
  node_move_rules_generator(ctx, project, section, empty, remove);
  base_rules_generator(ctx, project, section, remove);
}

}  // namespace korvane
