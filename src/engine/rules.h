// Per-value rules (casting, complex extraction) and the post-pass rules
// (node moves, injection) applied to the data tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/context.h"

namespace korvane {

// ---- casting
// True when the casting rules have an entry for the current section (even an
// empty one).
bool section_has_casting_rules(Context& ctx);
// The value cast by the first casting entry that lists the key; unchanged
// when none does; none after a failed cast (with an "[ERROR]" line).
Value cast_by_rules(Context& ctx, std::string_view tag_name, const Value& tag_value);
// The two halves of it: the casting entry ([action [keys]]) of the first
// casting list of the current section that lists the key, or nullptr; and the
// cast by such an entry (nullptr: the value unchanged).
const Value* casting_entry_for(Context& ctx, std::string_view tag_name);
Value cast_by_entry(std::ostream& out, const Value* entry, const Value& tag_value);
// The conversion that the action of a casting entry names, found once for
// many values; `unknown` fails every cast.
enum class CastAction : std::uint8_t { integer, decimal, logic, unknown };
CastAction cast_action_of(const Value& entry);
// `cast_by_entry` by an entry whose action is `action`.
Value cast_by_action(std::ostream& out, CastAction action, const Value& tag_value);

// ---- complex extraction
bool is_complex_extract_rule_exists_for_tag(Context& ctx, std::string_view tag);
// A new map: acceptor name -> extracted value, in acceptor order.
Value complete_complex_extract_for_tag(Context& ctx, std::string_view tag_name, const Value& tag_value);
// Runs one acceptor body with `tag-value` bound to the value (see
// docs/acceptors.md). The result when it is a string, integer, float or logic
// value; none otherwise, also when the body fails or exceeds its step budget.
// Nothing is printed and no program state is reachable from the body.
Value evaluate_acceptor_as_function(const Value& body, const Value& tag_value);

// An acceptor body made ready to run on many values: what each of its words
// stands for is found once. It holds the body (sharing its storage); the body
// must not change while it is in use, so a pass over a document makes its
// own (the window may edit the rules between two passes).
class PreparedAcceptor {
 public:
  explicit PreparedAcceptor(const Value& body);
  PreparedAcceptor(PreparedAcceptor&&) noexcept;
  PreparedAcceptor& operator=(PreparedAcceptor&&) noexcept;
  ~PreparedAcceptor();
  // What `evaluate_acceptor_as_function` gives for the body and the value.
  Value operator()(const Value& tag_value) const;

  struct Plan;

 private:
  std::unique_ptr<const Plan> plan_;
};

// The complex extraction of one key in the current section, its acceptors
// found and made ready once (for one pass, as `PreparedAcceptor`).
class PreparedExtraction {
 public:
  PreparedExtraction(Context& ctx, std::string_view tag_name);
  // What `complete_complex_extract_for_tag` gives for the key and the value.
  Value run(const Value& tag_value) const;

 private:
  std::vector<std::pair<Value, PreparedAcceptor>> acceptors_;  // name: body
};

// ---- after the read pass
void move_tag_by_move_node_rules(Context& ctx);
void apply_injection(Context& ctx);

// Where a node stands: the block that holds it and the 0-based index of its
// key in that block.
struct NodeOffset {
  Value holder;
  std::size_t index = 0;
};
// The first node (a pair whose value is a block) of that name in `data`,
// depth-first in document order.
std::optional<NodeOffset> find_offset_of_block(const DocumentState& doc, std::string_view needle);

enum class PopUpResult { moved, not_found, destination_inside_node };
// Moves the first node named `tag` (key and block) to the end of the
// destination block. Prints the not-found line itself; refuses, without a
// message, a destination that is the node's own block or lies inside it.
PopUpResult pop_up_tag(Context& ctx, std::string_view tag, const Value& new_position);

enum class InjectMode { to_each_below, in_names };
// One walk of `data` that copies the needle's value to the head of the Row
// nodes met after it (every one, or those named in `tags`).
void inject_tags(Context& ctx, std::string_view needle_tag, InjectMode mode, const std::vector<std::string>& tags = {});
// One walk of `data` that numbers the nodes of that name with `item_number`.
void enumerate_data(DocumentState& doc, std::string_view node_name);
// One walk of `data` for one rule pair: `key` is "tag" or "node>tag"; every
// matching pair whose value equals `what` gets `to`.
void change_value_to_value(DocumentState& doc, std::string_view key, const Value& what, const Value& to);

}  // namespace korvane
