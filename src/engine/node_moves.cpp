// Node moves: after the read pass, named nodes are taken out of the place
// where they grew and appended to another block of the tree.
#include <string>

#include "base/text.h"
#include "engine/engine_util.h"
#include "engine/rules.h"
#include "notation/notation.h"

namespace korvane {

namespace {

using engine::names;

std::optional<NodeOffset> find_node(const Value& block, std::string_view needle) {
  const Series& items = block.items();
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (!items[i + 1].is_block()) continue;
    if (names(items[i], needle)) return NodeOffset{block, i};
    if (auto found = find_node(items[i + 1], needle)) return found;
  }
  return std::nullopt;
}

// True when `target` is `block` itself or a block anywhere inside it.
bool holds_block(const Value& block, const Value& target) {
  if (block.same_storage(target)) return true;
  for (const Value& v : block.items())
    if (v.is_block() && holds_block(v, target)) return true;
  return false;
}

// The block a destination names: the word `data` (the whole tree), or a path
// `data/a/b...` whose every step takes the value of the first pair of that
// name in the block reached so far. Nothing when it names no block.
std::optional<Value> resolve_destination(const DocumentState& doc, const Value& destination) {
  if (!doc.data.is_block()) return std::nullopt;
  if (destination.is(Kind::Word)) {
    if (equal_ci(destination.text(), "data")) return doc.data;
    return std::nullopt;
  }
  if (!destination.is(Kind::Path)) return std::nullopt;
  const Series& steps = destination.items();
  if (steps.empty() || !steps[0].is(Kind::Word) || !equal_ci(steps[0].text(), "data")) return std::nullopt;
  Value current = doc.data;
  for (std::size_t s = 1; s < steps.size(); ++s) {
    auto step = engine::name_of(steps[s]);
    if (!step) return std::nullopt;
    const Value* next = engine::find_pair_value(current, *step);
    if (!next || !next->is_block()) return std::nullopt;
    current = *next;
  }
  return current;
}

std::string rule_text(const Value& name, const std::optional<Value>& destination) {
  std::string text = mold(name.is_any_word() ? name.as_word_kind(Kind::SetWord) : name);
  if (destination) text += " " + mold(*destination);
  return text;
}

}  // namespace

std::optional<NodeOffset> find_offset_of_block(const DocumentState& doc, std::string_view needle) {
  if (!doc.data.is_block()) return std::nullopt;
  return find_node(doc.data, needle);
}

PopUpResult pop_up_tag(Context& ctx, std::string_view tag, const Value& new_position) {
  auto offset = find_offset_of_block(ctx.doc, tag);
  if (!offset) {
    ctx.out << "[ERROR] Can't find tag that you are trying to pop-up:  " << tag << '\n';
    return PopUpResult::not_found;
  }
  Series& holder = offset->holder.items();
  Value key = holder[offset->index];
  Value node = holder[offset->index + 1];
  if (holds_block(node, new_position)) return PopUpResult::destination_inside_node;

  auto at = holder.begin() + static_cast<std::ptrdiff_t>(offset->index);
  holder.erase(at, at + 2);
  Series& target = new_position.items();
  target.push_back(std::move(key));
  target.push_back(std::move(node));
  return PopUpResult::moved;
}

void move_tag_by_move_node_rules(Context& ctx) {
  const Value* rules = engine::section_entry(ctx.project.node_move_rules, ctx.doc.section_name);
  if (!rules) return;
  for (const auto& [name, destination] : engine::pairs_of(*rules)) {
    auto node_name = engine::name_of(name);
    if (!node_name) {
      ctx.out << "[ERROR] Node move rule skipped, not a node name: " << rule_text(name, destination) << '\n';
      continue;
    }
    std::optional<Value> target = destination ? resolve_destination(ctx.doc, *destination) : std::nullopt;
    if (!target) {
      ctx.out << "[ERROR] Node move rule skipped, its destination is not a block of the data tree: "
              << rule_text(name, destination) << '\n';
      continue;
    }
    if (pop_up_tag(ctx, *node_name, *target) == PopUpResult::destination_inside_node)
      ctx.out << "[ERROR] Node move rule skipped, its destination lies inside the node to move: "
              << rule_text(name, destination) << '\n';
  }
}

}  // namespace korvane
