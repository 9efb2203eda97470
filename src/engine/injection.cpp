// Injection rules: after the read pass, values are copied into the rows below
// them, nodes are numbered and chosen values are replaced, in the tree itself.
#include <algorithm>
#include <array>
#include <string>

#include "context/helpers.h"
#include "base/text.h"
#include "engine/engine_util.h"
#include "engine/rules.h"
#include "notation/notation.h"

namespace korvane {

namespace {

using engine::names;

bool is_row(const Value& block) { return is_any_except_block_inside(block.items()); }

// Puts key: value at the head of a block.
void insert_at_head(const Value& block, Value key, Value value) {
  Series& items = block.items();
  key.set_new_line(!items.empty() && items.front().new_line());
  value.set_new_line(false);
  // Exactly the room of one more pair: every row of a large document gets one.
  if (items.capacity() < items.size() + 2) items.reserve(items.size() + 2);
  items.insert(items.begin(), {std::move(key), std::move(value)});
}

// ---------------------------------------------------------------- inject-tags

struct InjectWalk {
  std::ostream& out;
  std::string_view needle;
  InjectMode mode;
  const std::vector<std::string>& tags;
  Value carried;  // the needle's value, none until a needle pair is met
  // The key every injected pair gets: one word shared by all of them (a
  // word's text is copied before it is ever changed).
  Value injected_key = Value::set_word(std::string(needle));

  bool chosen(const Value& key, const Value& block) {
    if (mode == InjectMode::to_each_below) return is_row(block);
    if (tags.empty()) {
      out << "WARNING: Injections tags list is empty\n";
      return false;
    }
    bool named = std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return names(key, t); });
    return named && is_row(block);
  }

  void walk(const Value& block) {
    Series& items = block.items();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      // Only the blocks below change; this block's items stay where they are.
      const Value& key = items[i];
      const Value& value = items[i + 1];
      if (!value.is_block()) {
        if (names(key, needle)) carried = value;
        continue;
      }
      if (!carried.is_none_like() && chosen(key, value))
        insert_at_head(value, injected_key, carried);
      walk(value);
    }
  }
};

// ---------------------------------------------------------------- enumerate-data

struct EnumerateWalk {
  std::string_view node_name;
  std::int32_t counter = 1;
  const Value number_key = Value::set_word("item_number");  // shared by every numbered node
  // The keys of the copies of one template node share its text: the texts
  // last found to bear the name and not to bear it are told by their address.
  const std::string* named_text = nullptr;
  std::array<const std::string*, 8> other_texts{};
  std::size_t next_other = 0;

  bool numbered(const Value& key) {
    if (!key.is_any_word()) return names(key, node_name);
    const std::string* text = &key.text();
    if (text == named_text) return true;
    if (std::find(other_texts.begin(), other_texts.end(), text) != other_texts.end()) return false;
    const bool named = names(key, node_name);
    if (named) named_text = text;
    else other_texts[next_other++ % other_texts.size()] = text;
    return named;
  }

  void walk(const Value& block) {
    Series& items = block.items();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      // Only the blocks below change; this block's items stay where they are.
      const Value& key = items[i];
      const Value& value = items[i + 1];
      if (!value.is_block()) continue;
      if (numbered(key)) {
        insert_at_head(value, number_key, Value::integer(counter));
        ++counter;
      } else {
        counter = 1;
      }
      walk(value);
    }
  }
};

// ---------------------------------------------------------------- change-value-to-value

// A rule or tree value read as a value: the words none, true and false stand
// for none and the logic values.
Value read_as_value(const Value& v) {
  if (v.is(Kind::Word)) {
    if (equal_ci(v.text(), "none")) return Value::none();
    if (equal_ci(v.text(), "true")) return Value::logic(true);
    if (equal_ci(v.text(), "false")) return Value::logic(false);
  }
  return v;
}

struct ChangeWalk {
  std::optional<std::string> node_name;
  std::string tag_name;
  Value what;
  Value to;
  std::optional<std::string> last_node;  // the node most recently entered

  void walk(const Value& block) {
    Series& items = block.items();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      Value& value = items[i + 1];
      if (value.is_block()) {
        auto name = engine::name_of(items[i]);
        last_node = name ? std::optional<std::string>(*name) : std::nullopt;
        Value inner = value;
        walk(inner);
        continue;
      }
      if (!names(items[i], tag_name)) continue;
      if (node_name && !(last_node && equal_ci(*last_node, *node_name))) continue;
      if (!equal(read_as_value(value), what)) continue;
      bool line = value.new_line();
      value = to.with_new_line(line);
    }
  }
};

// ---------------------------------------------------------------- the rule entries

void warn_malformed(std::ostream& out, std::string_view entry, const Value& what) {
  out << "[WARNING] Malformed injection rule skipped: " << entry << " " << mold(what) << '\n';
}

// The names of a name list; items that are not names are reported and left out.
std::optional<std::vector<std::string>> name_list(std::ostream& out, std::string_view entry, const Value& list) {
  if (!list.is_block()) {
    warn_malformed(out, entry, list);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const Value& item : list.items()) {
    if (auto name = engine::name_of(item))
      names.emplace_back(*name);
    else
      warn_malformed(out, entry, item);
  }
  return names;
}

// Applies `apply` to each pair of a pair list, in order. A pair whose key is
// no name, that lacks its value, or whose value `apply` refuses (by returning
// false) is reported.
template <class Apply>
void for_each_rule_pair(std::ostream& out, std::string_view entry, const Value& list, Apply apply) {
  if (!list.is_block()) {
    warn_malformed(out, entry, list);
    return;
  }
  for (const auto& [key, value] : engine::pairs_of(list)) {
    auto name = engine::name_of(key);
    if (name && value && apply(std::string(*name), *value)) continue;
    warn_malformed(out, entry, value ? Value::block({key, *value}) : key);
  }
}

}  // namespace

void inject_tags(Context& ctx, std::string_view needle_tag, InjectMode mode, const std::vector<std::string>& tags) {
  if (!ctx.doc.data.is_block()) return;
  InjectWalk walk{ctx.out, needle_tag, mode, tags, Value::none()};
  walk.walk(ctx.doc.data);
}

void enumerate_data(DocumentState& doc, std::string_view node_name) {
  if (!doc.data.is_block()) return;
  EnumerateWalk walk{node_name};
  walk.walk(doc.data);
}

void change_value_to_value(DocumentState& doc, std::string_view key, const Value& what, const Value& to) {
  if (!doc.data.is_block()) return;
  ChangeWalk walk;
  std::size_t first = key.find('>');
  if (first == std::string_view::npos) {
    walk.tag_name = std::string(key);
  } else {
    walk.node_name = std::string(key.substr(0, first));
    std::string_view rest = key.substr(first + 1);
    walk.tag_name = std::string(rest.substr(0, rest.find('>')));
  }
  walk.what = read_as_value(what);
  walk.to = to;
  walk.walk(doc.data);
}

void apply_injection(Context& ctx) {
  const std::optional<std::string>& section = ctx.doc.section_name;
  const Value* rules = engine::section_entry(ctx.project.injection_rules, section);
  if (!rules) {
    ctx.out << "[WARNING] No rule in project-state/injection-rules.vel for injection for section name: "
            << (section ? *section : std::string("none")) << '\n';
    return;
  }
  if (!rules->is_block() && !rules->is_map()) {
    warn_malformed(ctx.out, *section, *rules);
    return;
  }

  if (const Value* list = engine::find_pair_value(*rules, "inject-tag-to-every-children"))
    if (auto needles = name_list(ctx.out, "inject-tag-to-every-children", *list))
      for (const std::string& needle : *needles) inject_tags(ctx, needle, InjectMode::to_each_below);

  if (const Value* list = engine::find_pair_value(*rules, "enumerate-nodes"))
    if (auto nodes = name_list(ctx.out, "enumerate-nodes", *list))
      for (const std::string& node : *nodes) enumerate_data(ctx.doc, node);

  if (const Value* list = engine::find_pair_value(*rules, "change-value-for-this-tag"))
    for_each_rule_pair(ctx.out, "change-value-for-this-tag", *list, [&](const std::string& key, const Value& what_to) {
      if (!what_to.is_block() || what_to.items().size() != 2) return false;
      const Value& what = what_to.items()[0];
      const Value& to = what_to.items()[1];
      if (what.is_series() || what.is_map() || to.is_series() || to.is_map()) return false;
      change_value_to_value(ctx.doc, key, what, to);
      return true;
    });

  if (const Value* list = engine::find_pair_value(*rules, "injection-tag-and-recipients"))
    for_each_rule_pair(ctx.out, "injection-tag-and-recipients", *list, [&](const std::string& needle, const Value& recipients) {
      if (!recipients.is_block()) return false;
      if (auto tags = name_list(ctx.out, "injection-tag-and-recipients", recipients))
        inject_tags(ctx, needle, InjectMode::in_names, *tags);
      return true;
    });
}

}  // namespace korvane
