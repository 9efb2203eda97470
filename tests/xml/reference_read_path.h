// The read path written plainly, step for step as the system's reading rules
// describe it: every value walks the tree from its start, every unmatched
// value reads the ignore list from disk, every chain is built and compared as
// text. It is slow on purpose and kept only in the tests, where the program's
// own read path is checked against it on random templates and documents.
//
// It works on the same Context and uses the same evaluator of acceptor
// bodies (their expression language), the same pair accessors and the same
// node metrics records as the program; everything else that decides what a
// value is and where it goes (stripping tags, trimming, casting, the
// acceptors' look-up, paths in the template) is written out here again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "xml/tag_reader.h"

namespace korvane::reference {

// The handler of text values in the first pass of template detection, as the
// reference calls it: the tag stack and the value as read.
using FirstPassHandler =
    std::function<void(Context& ctx, const std::vector<std::string>& tags_tree, std::string&& tag_value)>;

// One pass over the text (tokeniser, tag handler, attributes, dispatch), with
// the pass record `pass`, made by the caller with the pass's mode, cleared
// but for the mode at the start and left as the pass ended it.
void run_parser(Context& ctx, std::string_view text, PassState& pass, const FirstPassHandler& first_pass = {});

// The first-pass handler of template detection.
void fill_all_subsections_with_rules(Context& ctx, const std::vector<std::string>& tags_tree,
                                     const std::string& tag_value);

// Slot filling: the walk from `start`, and the placement of waiting Tilda
// word values after the read pass.
void data_walk(Context& ctx, const Value& start, std::string_view key, Value value);
void post_walk(Context& ctx);
void string_cleanup(std::string& text);

// Node growth and the Search start block.
std::optional<std::vector<int>> grow_data_by_node_name(Context& ctx, std::string_view node_name);
Value path_to_latest_block_in_data(Context& ctx, const PassState& pass);

// The ignore-list test, reading the file at every call.
bool tree_is_in_ignore_list(Context& ctx, const std::vector<std::string>& tags_stack, std::string_view value);

// Chain matching: the chain text compared with every rule text.
std::optional<std::string> check_if_section_rule_have_tag_tree(Context& ctx, std::string_view section,
                                                               const std::vector<std::string>& tags_stack);

}  // namespace korvane::reference
