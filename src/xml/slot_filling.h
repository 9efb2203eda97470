// Slot filling: placing one value into the first empty slot of its key,
// searched depth-first from a start block, and the value clean-up.
#pragma once

#include <string>
#include <string_view>

#include "context/context.h"
#include "xml/read_pass.h"

namespace korvane {

// Places the value in at most one empty slot of the key, searching `start`
// (a map or block of the tree or template) depth-first. On its way it
// replaces GUID markers and removes key marks. In a normal parse the value is
// first cleaned, extracted and cast; the values complex extraction yields for
// other keys are placed afterwards from the Search start block. The pass
// keeps what the walks of one pass over a text share (the key's rules, the
// slot index, the template summaries).
void data_walk(Context& ctx, ReadPass& pass, const Value& start, std::string_view key, Value value);

// Places a value read from the document for the key while the document is
// read: like `data_walk` from the Search start block, except that when an
// open node instance holds a Slot of the key (`newest_open_instance`), only
// a Slot of that instance may take the value (the walk starts at the
// instance when the Search start block does not hold it). The values that
// complex extraction yields for other keys are placed the same way.
void place_read_value(Context& ctx, ReadPass& pass, std::string_view key, Value value);
void place_read_value(Context& ctx, ReadPass& pass, const ReadPass::KeyRules& key, Value value);

// Empties a filled Slot of the data tree again, so that the next value for
// its key may fill it, when it is a Slot of the key.
void empty_slot_again(Context& ctx, ReadPass& pass, const ReadPass::FilledSlot& slot, const ReadPass::KeyRules& key);

// True when, without a window, a `data_walk` from `start` with that key would
// change nothing at all: a walk of a template in template detection that can
// fill no slot, replace no marker and remove no mark, for a key that is no
// Tilda word. Callers may then leave the walk out.
bool data_walk_changes_nothing(Context& ctx, ReadPass& pass, const Value& start, std::string_view key);

// The same with the key's rules at hand: `key.key` is the key.
void data_walk(Context& ctx, ReadPass& pass, const Value& start, const ReadPass::KeyRules& key, Value value);
bool data_walk_changes_nothing(Context& ctx, ReadPass& pass, const Value& start, const ReadPass::KeyRules& key);

// The summary that template detection keeps of a template it walks, made
// again after a walk that may have changed the template; nullptr outside
// detection, in a pass with a slot index, and for a start that is no map or
// block.
TemplateSummary* template_summary(ReadPass& pass, const Value& start);
// `data_walk_changes_nothing` for a template whose summary is at hand.
bool data_walk_changes_nothing(Context& ctx, const Value& start, TemplateSummary& summary,
                               const ReadPass::KeyRules& key);

// The rules of a key in the current section, looked up once per pass.
const ReadPass::KeyRules& key_rules(ReadPass& pass, Context& ctx, std::string_view key);
// The key that the rules of section slot `slot` give a chain node, with its
// rules; nullptr when they give none. Looked up once per node and slot.
const ReadPass::KeyRules* first_matched_key(ReadPass& pass, Context& ctx, int slot, int match);
inline const ReadPass::KeyRules* matched_key(ReadPass& pass, Context& ctx, ChainNode& node, int slot) {
  const int match = node_match(pass, node, slot);
  if (match < 0) return nullptr;
  const ReadPass::SectionRules& section = pass.sections[static_cast<std::size_t>(slot)];
  const auto at = static_cast<std::size_t>(match);
  if (at < section.key_rules.size() && section.key_rules[at]) return section.key_rules[at];
  return first_matched_key(pass, ctx, slot, match);
}

// After the read pass: places every waiting Tilda word value into the whole
// data tree, then clears the waiting values and the Tilda words.
void post_walk(Context& ctx);

// A text or attribute value as the document means it: the references
// "&amp;", "&lt;", "&gt;", "&apos;" and "&quot;" (in any letter case) and the
// decimal and hexadecimal character references of Unicode scalar values
// other than U+0000 are replaced by their characters, once, from left to
// right; any other "&" stays as written.
std::string decode_references(std::string_view text);

// The value clean-up, in place: white space is trimmed, a value that begins
// and ends with an apostrophe has those two turned into double quotes,
// blanks are fixed and one pair of enclosing double quotes is removed.
void string_cleanup(std::string& text);
// False when the clean-up would leave the text as it is.
bool needs_cleanup(std::string_view text);
// True when the clean-up of the text leaves one that needs none: neither end
// of it, white space trimmed, is a double quote or an apostrophe (only taking
// off enclosing quotes can uncover more to clean).
bool cleanup_settles(std::string_view text);
// The text without white space at both ends: blank, tab, line feed, carriage
// return, vertical tab and form feed.
std::string trim_white_space(std::string_view text);
// Removes leading and trailing blanks (U+0020) and reduces every run of
// blanks inside to one.
void fix_spaces(std::string& text);
// A text of a double quote, one or more characters none of which is a double
// quote, and a double quote loses both quotes.
void remove_quotes(std::string& text);

}  // namespace korvane
