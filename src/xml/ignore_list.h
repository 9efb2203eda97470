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
#include "project/unknown_chains.h"

namespace korvane {

struct ReadPass;

// The ignore-list test of an unmatched value: true when the chain is ignored
// or skipped; otherwise the chain is recorded as unknown (once) and the
// result is false. Callers use only the effects.
bool tree_is_in_ignore_list(Context& ctx, ReadPass& pass, const std::vector<std::string>& tags_stack,
                            std::string_view value);

// Called by the tag reader at the start of every read pass: an unreadable
// ignore list is reported once per parse, and the read pass that follows the
// detection passes over the same text belongs to the same parse.
void begin_ignore_list_pass(Context& ctx, const PassState& pass, std::string_view text);

// With "-lu", after the read pass: writes the unknown chains of the file to
// logs/<project>_unknown_tags.txt in the data folder, one chain per line as a
// quoted string, then the chains whose values matched a rule but found no
// slot to go to, each with the count of such values after it as a comment
// (";"). Nothing happens when there are neither.
void write_unknown_chains_log(Context& ctx);

}  // namespace korvane
