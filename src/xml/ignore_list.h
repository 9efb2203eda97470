// Ignore lists and unknown tag chains.
//
// A text value whose tag chain matches no tag-matching rule is ignored when
// the section's ignore list holds the chain (or unknown chains are skipped),
// and otherwise recorded once in `unknown_tag_list`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"

namespace korvane {

// The ignore list of a section: projects/<project>/ignores/<section>.txt in
// the data folder.
std::string ignore_list_path(Context& ctx, std::string_view section);

// The ignore-list test of an unmatched value: true when the chain is ignored
// or skipped; otherwise the chain is recorded as unknown (once) and the
// result is false. Callers use only the effects.
bool tree_is_in_ignore_list(Context& ctx, const std::vector<std::string>& tags_stack, std::string_view value);

// Called by the tag reader at the start of every read pass: an unreadable
// ignore list is reported once per parse, and the read pass that follows the
// detection passes over the same text belongs to the same parse.
void begin_ignore_list_pass(Context& ctx, std::string_view text);

// "Add to Ignore": moves the unknown chain picked in the window into the
// current section's ignore list.
void add_chain_to_ignore(Context& ctx);

// Removes entry `index` (from 1) of `unknown_tag_list` and its row in the
// window.
void remove_from_unknow_list(Context& ctx, int index);

// "Copy Tags Chain": the picked unknown chain goes to the clipboard.
void copy_ignore_chain_as_string(Context& ctx);

// The Ignored Tags editor's "Save": rewrites the ignore list of the section
// picked in the editor (`alias_section_name`) with the edited chains (a block
// of chains, each a block of strings).
void save_changed_ignores_files(Context& ctx, const Value& ignore_file_content);

// With "-lu", after the read pass: writes the unknown chains of the file to
// logs/<project>_unknown_tags.txt in the data folder, one chain per line as a
// quoted string. Nothing happens when there are none.
void write_unknown_chains_log(Context& ctx);

}  // namespace korvane
