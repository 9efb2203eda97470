/*
 * Turns the rows typed in the rule editors into rule section content, and turns stored sections
 * back into rows. The readers (pair_rows, injection_texts, tag_casting_rows) build display texts,
 * and the *_section_content builders go the other way, skipping incomplete rows. save_rule_section
 * is the step that writes: it checks the project, builds the content, calls the file's generator
 * and reloads that rule map. IgnoreListEdit keeps the list together with the project and section
 * it was loaded for, so load must run before save.
 */
#include "project/rule_editing.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/errors.h"
#include "base/text.h"
#include "notation/notation.h"
#include "project/typed_text.h"
#include "project/loaders.h"
#include "project/project_files.h"
#include "project/rule_writers.h"
#include "project/unknown_chains.h"
#include "notation/pairs.h"

namespace korvane {

namespace {

// Neither empty nor a single blank.
bool filled(const std::string& text) { return !text.empty() && text != " "; }

// The value of a key in a block of pairs, or nullptr.
const Value* pair_value(const Value& pairs, std::string_view key) {
  // A value that is not a block has no pairs, so the caller gets nullptr just as for a missing
  // key.
  if (!pairs.is_block()) return nullptr;
  return value_of_key(pairs, key, text_key_named);
}

// A value shown as text: a list as its items joined by blanks.
std::string shown(const Value* v) { return v ? form(*v) : std::string(); }

// A typed word, refused unless it reads back as the whole text: a ";"
// would start a comment and drop the rest of it.
Value typed_word(const std::string& text) {
  Value word = to_word(text);
  // Reading back through form is the check: any text that does not load as exactly this one word
  // fails it.
  if (form(word) != text) throw Failure("script", "Not a word: " + text);
  return word;
}

// Grow and Database Constraints: a row with a key and a value enters the
// section; a later row with the same key replaces the earlier value.
Value pairs_content(const std::vector<PairRow>& rows, bool trim_key, Value (*piece)(const std::string&)) {
  // A map is used so that a repeated key overwrites its value in place. map_to_block then gives
  // the block of pairs the generators take.
  Value pairs = Value::map();
  for (const PairRow& row : rows) {
    const std::string key_text = trim_key ? trim_typed(row.key) : row.key;
    // A key with a blank in it would read as two words, so the row is skipped instead of refused.
    if (key_text.empty() || has_blank(key_text)) continue;
    const Value key = typed_word(key_text);
    const std::string value_text = trim_typed(row.value);
    if (value_text.empty()) continue;
    Series pieces;
    // Each blank-separated piece becomes one item. For example, "a b" gives two strings for Grow
    // and two words for constraints, where typed_word throws on a piece that does not read back.
    for (const std::string& p : split_at_blanks(value_text)) pieces.push_back(piece(p));
    pairs.map_data().put(key, Value::block(std::move(pieces)));
  }
  return map_to_block(pairs);
}

// The typed text read as a number; nothing when it reads as another value
// or does not read at all.
std::optional<Value> typed_number(const std::string& text) {
  try {
    const Value v = load(text);
    if (v.is_integer() || v.is_float()) return v.with_new_line(false);
  } catch (const Failure&) {
    return std::nullopt;  // no value of the notation: a word or a text
  }
  return std::nullopt;
}

// A value of a change-value row: integer, float, none, logic or string.
std::optional<Value> change_value(const std::string& typed) {
  const std::string text = trim_typed(typed);
  if (text.empty()) return std::nullopt;
  // A number is tried first, so "1" stays an integer. Then none, true and false match in any case,
  // so "TRUE" gives logic true and "yes" gives a string.
  if (std::optional<Value> number = typed_number(text)) return number;
  if (equal_ci(text, "none")) return Value::none();
  if (equal_ci(text, "true")) return Value::logic(true);
  if (equal_ci(text, "false")) return Value::logic(false);
  return Value::string(text);
}

struct CastingKind {
  const char* kind;
  const char* action;
};
constexpr CastingKind kCastingKinds[] = {
    {"integer-list", "[to-integer to-float]"},
    {"float-list", "[to-float]"},
    {"bool-list", "[reduce to-word]"},
};

}  // namespace

std::vector<PairRow> pair_rows(const Value& section_rules) {
  std::vector<PairRow> rows;
  if (!section_rules.is_block()) return rows;
  const Series& items = section_rules.items();
  // Items are taken two at a time as key and value, and an odd last item is left out. For example,
  // [a 1 b] gives one row: a and 1.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) rows.push_back({form(items[i]), form(items[i + 1])});
  return rows;
}

Value grow_section_content(const std::vector<PairRow>& rows) {
  return pairs_content(rows, false, [](const std::string& p) { return Value::string(p); });
}

Value db_uniq_keys_section_content(const std::vector<PairRow>& rows) {
  return pairs_content(rows, true, [](const std::string& p) { return typed_word(p); });
}

InjectionTexts injection_texts(const Value& section_rules) {
  InjectionTexts texts;
  texts.inject_tag_to_every_children = shown(pair_value(section_rules, "inject-tag-to-every-children"));
  texts.enumerate_nodes = shown(pair_value(section_rules, "enumerate-nodes"));
  if (const Value* changes = pair_value(section_rules, "change-value-for-this-tag")) {
    texts.has_change_value = true;
    if (changes->is_block()) {
      const Series& items = changes->items();
      for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const Value& pair = items[i + 1];
        // A stored value with at least two items gives what and to-what from its first two items.
        // Any other value is shown whole as what, with an empty to-what.
        const bool two = pair.is_block() && pair.items().size() >= 2;
        texts.change_value.push_back(
            {form(items[i]), two ? form(pair.items()[0]) : form(pair), two ? form(pair.items()[1]) : std::string()});
      }
    }
  }
  if (const Value* recipients = pair_value(section_rules, "injection-tag-and-recipients"))
    texts.recipients = pair_rows(*recipients);
  return texts;
}

Value injection_section_content(const InjectionTexts& texts) {
  Series content;
  auto list_key = [&](const char* key, const std::string& text) {
    content.push_back(Value::set_word(key));
    // An empty or single-blank text still writes the key, with an empty block.
    content.push_back(filled(text) ? to_block(text) : Value::block());
  };
  list_key("inject-tag-to-every-children", texts.inject_tag_to_every_children);
  list_key("enumerate-nodes", texts.enumerate_nodes);

  Series changes;
  for (const ChangeValueRow& row : texts.change_value) {
    const std::string key_text = trim_typed(row.key);
    std::optional<Value> key;
    if (!key_text.empty() && !has_blank(key_text)) key = to_set_word(key_text);
    const std::optional<Value> what = change_value(row.what);
    const std::optional<Value> to_what = change_value(row.to_what);
    // A change is written only when the key and both values are present and neither value is none,
    // so a row typed as none is dropped.
    if (key && what && to_what && !what->is_none() && !to_what->is_none()) {
      changes.push_back(*key);
      changes.push_back(Value::block({*what, *to_what}));
    }
  }
  content.push_back(Value::set_word("change-value-for-this-tag"));
  content.push_back(Value::block(std::move(changes)));

  Value recipients = Value::map();
  for (const PairRow& row : texts.recipients) {
    // Recipient rows are not trimmed here. Only an empty key or value skips a row, and a repeated
    // key keeps its last value.
    if (row.key.empty() || row.value.empty()) continue;
    recipients.map_data().put(to_set_word(row.key), to_block(row.value));
  }
  content.push_back(Value::set_word("injection-tag-and-recipients"));
  content.push_back(map_to_block(recipients));
  return Value::block(std::move(content));
}

std::vector<CastingRow> tag_casting_rows(const Value& section_rules) {
  std::vector<CastingRow> rows;
  // One row is made for every kind in kCastingKinds, whether the section has it or not, so all
  // three always appear in the table's order.
  for (const CastingKind& kind : kCastingKinds) {
    std::string tags;
    if (const Value* entry = pair_value(section_rules, kind.kind);
        entry && entry->is_block() && entry->items().size() >= 2)
      tags = form(entry->items()[1]);
    // The action always comes from the table, not from the file.
    rows.push_back({std::string(kind.kind) + ":", tags, load(kind.action)});
  }
  return rows;
}

Value tag_casting_section_content(const std::vector<CastingRow>& rows) {
  Series content;
  for (const CastingRow& row : rows) {
    content.push_back(to_set_word(row.kind));
    Series tags;
    // A kind with empty tags still writes its key, with the action and an empty tag block.
    if (filled(row.kind) && filled(row.tags))
      for (const std::string& p : split_at_blanks(row.tags)) tags.push_back(Value::string(p));
    content.push_back(Value::block({deep_copy(row.action), Value::block(std::move(tags))}));
  }
  return Value::block(std::move(content));
}

void save_rule_section(Context& ctx, RuleEditor editor, const std::string& section,
                       const std::function<Value()>& build_content) {
  // The section name is printed before the project check, so it appears even when nothing is
  // saved.
  ctx.out << "extract-key-value section-name: " << section << "\n";
  if (!project_is_open(ctx)) return;
  // The content is built only after the check, so a builder that throws on a typed text leaves the
  // file unwritten.
  const Value content = build_content();
  const std::string& project = *ctx.project.project_name;
  switch (editor) {
    case RuleEditor::Grow:
      grow_rules_generator(ctx, project, section, content);
      // Each write is followed by a reload of that file, so the rule map in memory matches what
      // was just written.
      load_grow_rules(ctx);
      break;
    case RuleEditor::DbUniqKeys:
      db_uniq_keys_constraints_rules_generator(ctx, project, section, content);
      load_db_uniq_keys_constraints_rules(ctx);
      break;
    case RuleEditor::Injection:
      injection_rules_generator(ctx, project, section, content);
      load_injection_rules_rules(ctx);
      break;
    case RuleEditor::TagCasting:
      tag_casting_rules_generator(ctx, project, section, content);
      load_tag_casting_rules(ctx);
      break;
  }
}

Constants::Rgb ColorRotation::next() {
  const Constants::Rgb first = colors_.front();
  // The first color moves to the back. For example, with colors A B C, successive calls return A,
  // B, C, A.
  std::rotate(colors_.begin(), colors_.begin() + 1, colors_.end());
  return first;
}

std::vector<std::string> section_names(const ProjectState& project) {
  std::vector<std::string> names;
  if (!project.data_templates.is_map()) return names;
  // Section names are the keys of the data templates map, in the map's order.
  for (const auto& [key, value] : project.data_templates.map_data().entries()) names.push_back(form(key));
  return names;
}

std::vector<MatchingKey> matching_keys(const ProjectState& project, const std::string& section) {
  std::vector<MatchingKey> keys;
  const Value* rules =
      project.tags_matching_rules.is_map() ? project.tags_matching_rules.map_data().find(section) : nullptr;
  // A missing section, or one that is not a map, gives no keys.
  if (!rules || !rules->is_map()) return keys;
  for (const auto& [key, chains] : rules->map_data().entries()) {
    MatchingKey entry{key.as_word_kind(Kind::Word), {}};
    if (chains.is_series())
      for (const Value& chain : chains.items()) entry.chains.push_back(form(chain));
    keys.push_back(std::move(entry));
  }
  return keys;
}

bool remove_matching_chain(Context& ctx, const std::string& section, const Value& key, std::optional<int> picked) {
  // The picked number, or none, is printed before anything is checked.
  ctx.out << (picked ? mold(Value::integer(*picked)) : "none") << "\n";
  if (!picked) return false;
  Value* rules = ctx.project.tags_matching_rules.map_data().find(section);
  Value* chains = rules && rules->is_map() ? rules->map_data().find(key) : nullptr;
  // picked counts from 1, so 0, negatives and numbers past the last chain remove nothing and give
  // false. For example, 2 with three chains erases the second chain.
  if (!chains || !chains->is_series() || *picked < 1 || static_cast<std::size_t>(*picked) > chains->items().size())
    return false;
  chains->items().erase(chains->items().begin() + (*picked - 1));
  return true;
}

std::vector<std::string> IgnoreListEdit::load(Context& ctx) {
  ctx.out << "load-ignores-to-text-list-for-selected-section\n";
  // The project and section are captured here, so save writes back to the same file even if they
  // change later. loaded_ stays false until the file has been read.
  loaded_ = false;
  project_name_ = ctx.project.project_name;
  section_ = ctx.project.alias_section_name;
  content_ = Value::block();

  // With no section the path is built for the name none.
  const std::string path = ignore_list_path(ctx, section_ ? *section_ : "none");
  std::error_code ec;
  // A missing file gives an empty list and still counts as loaded.
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    try {
      content_ = to_block(text.str());
    } catch (const Failure& e) {
      // Saving an empty list over a file that holds chains would lose them.
      ctx.out << "[ERROR] Ignore list can not be read: " << path << " " << e.what() << "\n";
      return {};
    }
  }
  loaded_ = true;
  std::vector<std::string> rows;
  for (const Value& entry : content_.items()) rows.push_back(form(entry));
  return rows;
}

void IgnoreListEdit::remove(std::size_t index) {
  Series& entries = content_.items();
  // An index past the end is ignored.
  if (index < entries.size()) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
}

void IgnoreListEdit::save(Context& ctx) const {
  // Nothing is written unless load succeeded, so a list that failed to read is never replaced by
  // an empty one.
  if (!project_is_open(ctx) || !loaded_ || !section_ || !project_name_) return;
  // The list goes back to the file it came from, whatever project and
  // section are current now.
  write_ignore_list(ctx, project_name_, *section_, content_);
}

}  // namespace korvane
