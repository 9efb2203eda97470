// The rule editors of the "Rules" tab, apart from their widgets: what each
// section panel shows, the section content read back from the typed texts,
// and the save of one section (rule generator, then reload of the map).
//
// Grow, Database Constraints, Injection and Tag Casting edit one section of
// their rule file at a time; Tags Matching and Ignored Tags prune the
// tag-matching map in memory and the ignore list of a section.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "notation/value.h"

namespace korvane {

// ---- Grow, Database Constraints, Injection, Tag Casting ----

enum class RuleEditor { Grow, DbUniqKeys, Injection, TagCasting };

// A row of two fields.
struct PairRow {
  std::string key;
  std::string value;
};

// The rows of a Grow or Database Constraints panel: per pair of the
// section's rules, the key and its items joined by blanks.
std::vector<PairRow> pair_rows(const Value& section_rules);

// The section content read back from the rows of a Grow panel: a node name
// and the list of its tag names (strings) per row that has both; a later row
// with the same key replaces the earlier one in its place. A key that is not
// a word throws.
Value grow_section_content(const std::vector<PairRow>& rows);
// The same for Database Constraints: the key trimmed, the column names words
// (an empty piece, from two blanks in a row, throws).
Value db_uniq_keys_section_content(const std::vector<PairRow>& rows);

// A change-value row of the Injection panel: tag, value to replace and its
// replacement.
struct ChangeValueRow {
  std::string key;
  std::string what;
  std::string to_what;
};

// The texts of an Injection panel.
struct InjectionTexts {
  std::string inject_tag_to_every_children;
  std::string enumerate_nodes;
  // Whether the section's rule holds `change-value-for-this-tag`: without it
  // the change-value sub-panel shows no rows, not even an empty one.
  bool has_change_value = false;
  std::vector<ChangeValueRow> change_value;
  std::vector<PairRow> recipients;
};
InjectionTexts injection_texts(const Value& section_rules);
// The four keys, in their order, from the typed texts.
Value injection_section_content(const InjectionTexts& texts);

// A row of the Tag Casting panel: the kind's text ("integer-list:"), the tag
// names typed and the kind's cast action.
struct CastingRow {
  std::string kind;
  std::string tags;
  Value action;
};
// The three fixed rows, integer-list, float-list and bool-list, with the tag
// names the section gives each kind.
std::vector<CastingRow> tag_casting_rows(const Value& section_rules);
Value tag_casting_section_content(const std::vector<CastingRow>& rows);

// The "Save" of a section panel: prints "extract-key-value section-name:"
// and the section, builds the content, hands it to the editor's rule
// generator for the open project, and reloads that rule map. An error while
// building leaves the file and the map as they were; with no project open it
// prints "[ERROR] Project not open" and writes nothing.
void save_rule_section(Context& ctx, RuleEditor editor, const std::string& section,
                       const std::function<Value()>& build_content);

// The colours of the section panels of the rule editors, in their order.
inline constexpr std::array<Constants::Rgb, 3> kRulePanelColours{{{216, 226, 231}, {231, 225, 216}, {216, 224, 231}}};

// The panel colours: each call gives the first of the three colours and
// moves it to the end, so that consecutive panels of all four editors, and
// successive rebuilds, continue the rotation.
class ColorRotation {
 public:
  Constants::Rgb next();

 private:
  std::array<Constants::Rgb, 3> colors_ = kRulePanelColours;
};

// ---- Tags Matching ----

// The names of the sections of the data templates, in key order.
std::vector<std::string> section_names(const ProjectState& project);

// The target keys of a section of the tag-matching map, with their chains.
struct MatchingKey {
  Value key;  // the target key (a word)
  std::vector<std::string> chains;
};
std::vector<MatchingKey> matching_keys(const ProjectState& project, const std::string& section);

// "Remove selected" of a target key's panel: prints the picked position
// (from 1; none when nothing is picked) and removes that chain from the
// key's list in the map in memory. True when a chain was removed.
bool remove_matching_chain(Context& ctx, const std::string& section, const Value& key, std::optional<int> picked);

// ---- Ignored Tags ----

// The working copy of the ignore list shown in the Ignored Tags tab, tied to
// the project and section it was loaded from.
class IgnoreListEdit {
 public:
  // Loads the ignore list of `alias_section_name` of the open project and
  // gives the rows to show, one per entry: its names joined by blanks. A
  // missing file gives no rows; a file that does not read gives no rows and
  // leaves nothing to save.
  std::vector<std::string> load(Context& ctx);
  // Removes entry `index` (from 0).
  void remove(std::size_t index);
  // Writes the entries to the ignore file they were loaded from; nothing when
  // no project is open ("[ERROR] Project not open"), no list was loaded or it
  // was loaded for no section.
  void save(Context& ctx) const;

  const Value& content() const { return content_; }

 private:
  bool loaded_ = false;
  std::optional<std::string> project_name_;
  std::optional<std::string> section_;
  Value content_ = Value::block();
};

}  // namespace korvane
