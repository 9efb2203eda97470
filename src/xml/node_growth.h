// Node growth: grow tags append a fresh copy of their template node to the
// data tree, at the place the latest instances of its enclosing nodes hold,
// and move the block from which values are searched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "xml/read_pass.h"

namespace korvane {

// The node whose grow-rule tag list, in the current section, first holds an
// entry for the tag name where it stands, or nothing. An entry is a tag name
// (whole texts, without regard to letter case) or an element path: names
// separated by blanks, which the chain of open elements (the pass's element
// stack, then the name unless `name_on_stack`: it is already its top) ends
// with, compared without regard to letter case.
std::optional<std::string> find_tag_for_growing(Context& ctx, ReadPass& pass, std::string_view tag_name,
                                                bool name_on_stack = false);
// The node the tag name grows wherever it stands, remembered by the pass for
// the rest of the pass; `by_chain` when an element path ending with the name
// may decide, and `find_tag_for_growing` is to be asked where it stands.
const ReadPass::GrowTag& remembered_grow_tag(Context& ctx, ReadPass& pass, std::string_view tag_name);

// Grows the node of the tag name when it is a grow tag where it stands;
// nothing otherwise. The result is the node that grew, if one did.
std::optional<std::string> section_appender(Context& ctx, ReadPass& pass, std::string_view tag_name,
                                            bool name_on_stack = false);

// Appends one copy of the node (its enclosing nodes first when none has grown
// yet) and makes its block the Search start block. The result is the index
// path of the new block (1-based positions from `data`), or nothing when the
// chosen template has no such node.
std::optional<std::vector<int>> grow_data_by_node_name(Context& ctx, ReadPass& pass, std::string_view node_name);

// As `grow_data_by_node_name`, for the tag reader: the
// node's growth plan is kept in `plan_cache` (nullptr at first) between calls.
// True when the node grew.
bool grow_node_of_plan(Context& ctx, ReadPass& pass, const void*& plan_cache, std::string_view node_name);

// ---- instances of open elements
//
// A node instance grown by an opening name stays open while the name is on
// the tag stack (`open_instances` of the parser state); a value whose key
// has a Slot in an open instance goes to the innermost such instance.

// The opening name that will stand at `depth` on the tag stack has just grown
// `node`, whose new block the Search start block still is. An instance of the
// node that was never closed stops being open.
void open_instance(Context& ctx, ReadPass& pass, std::string_view node, std::size_t depth);
// The element of the instance just opened is self-closing.
void instance_never_closed(ReadPass& pass);
// After the tag stack lost its top: instances of names no longer on it close.
void close_instances(ReadPass& pass);
// After the stack of open elements was cut to `size`: instances of elements
// no longer on it close too, whatever the tag stack holds (a comment inside
// an element keeps its name on the tag stack), except a self-closing
// element's, which stays open as on the tag stack.
void close_instances_of_elements(ReadPass& pass, std::size_t size);
// Every instance closes (at the start and the end of a read pass).
void clear_open_instances(ReadPass& pass);
// The innermost open instance whose node holds a Slot of the key (in itself
// or in a node inside it in the template), or nullptr. `rules`, when given,
// are the key's.
const PassState::OpenInstance* newest_open_instance(const DocumentState& doc, ReadPass& pass,
                                                      std::string_view key, const ReadPass::KeyRules* rules);

// The sum of the counts of all nodes of that level.
std::int32_t get_count_for_level(const DocumentState& doc, std::int32_t node_level);

}  // namespace korvane
