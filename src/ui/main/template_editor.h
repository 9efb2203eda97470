// The data-template editor's work on the project's data templates: reading
// a template typed in the block view, clearing its values, adding and
// deleting sections and sub-sections, and storing the templates (the file,
// the reload and the ignore lists each section needs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"
#include "notation/value.h"

namespace korvane::ui {

// The keys (words), at any depth of the block of pairs, whose value is an
// issue such as #guid.
Value get_list_of_words_with_hashes_for_subsection(const Value& block);

// Sets every value of the block of pairs to none, depth first, except the
// values of keys that hold an issue somewhere in the block and of `tag`;
// nested blocks are walked into. Changes the block in place and returns it.
Value& set_all_values_to_none_for_data(Value& block);

// The block view's text read as a block of pairs and made a map; throws when
// it does not read or is not pairs.
Value template_text_to_map(std::string_view text);

// The text form of a template, one `key: value` pair per line; none gives
// the empty text.
std::string template_text(const Value& data_template);

// Same keys with equal values, in any order.
bool same_template(const Value& a, const Value& b);

// Template S/SS of a section map (none when missing).
Value find_template(const Value& templates, std::string_view section, std::string_view sub_section);

// Replaces template S/SS by the text's template with its values cleared.
// False, and nothing changed, when the text does not read as pairs.
bool replace_template_from_text(Context& ctx, std::string_view section, std::string_view sub_section,
                                std::string_view text);

// Writes the data templates to the project's file, makes the next parse of
// an unchanged file run again and loads both copies of the templates back.
void write_and_reload_data_templates(Context& ctx);

// Creates an empty ignore list for every section of the data templates that
// has none, printing "File created: " and its path.
void create_missing_ignore_lists(Context& ctx);

// The name typed for a section or sub-section as a word of the notation;
// throws for a text that is not one word.
Value word_from_field(const std::string& text);

// Appends the section with no sub-sections and adds it to all rule files;
// false when the templates have it already.
bool add_section_to_data_templates(Context& ctx, const Value& section);
// Appends an empty template SS to section S; false when S lacks or has SS.
bool add_sub_section_to_data_templates(Context& ctx, std::string_view section, const Value& sub_section);

// Removes sub-section SS of section S from the data templates.
void delete_sub_section(Context& ctx, std::string_view section, std::string_view sub_section);
// Removes section S, its ignore list and its entries in all rule files.
void delete_section(Context& ctx, std::string_view section);

}  // namespace korvane::ui
