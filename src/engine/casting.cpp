// Casting of placed values by the section's casting lists.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "engine/engine_util.h"
#include "engine/rules.h"
#include "notation/notation.h"

namespace korvane {

namespace {

using engine::names;
using engine::section_entry;

using Cast = CastAction;

// The conversion an action block names. Only the three actions the casting
// editor writes are known; anything else fails when it is applied.
Cast cast_of_action(const Value& action) {
  if (!action.is_block()) return Cast::unknown;
  const Series& words = action.items();
  auto is = [&](std::initializer_list<std::string_view> expected) {
    if (words.size() != expected.size()) return false;
    std::size_t i = 0;
    for (std::string_view w : expected) {
      if (!words[i].is(Kind::Word)) return false;
      // The words as the casting editor writes them need no case folding.
      const std::string& word = words[i].text();
      if (word != w && !equal_ci(word, w)) return false;
      ++i;
    }
    return true;
  };
  if (is({"to-integer", "to-float"})) return Cast::integer;
  if (is({"to-float"})) return Cast::decimal;
  if (is({"reduce", "to-word"})) return Cast::logic;
  return Cast::unknown;
}

// A text as a decimal number: apostrophes dropped, commas read as decimal
// points, then the notation's number syntax.
std::optional<double> decimal_of_text(const std::string& text) {
  // The usual short number is rewritten on the stack.
  char buffer[64];
  std::string long_text;
  char* out = buffer;
  if (text.size() > sizeof buffer) {
    long_text.resize(text.size());
    out = long_text.data();
  }
  std::size_t n = 0;
  for (const char c : text) {
    if (c == '\'') continue;
    out[n++] = (c == ',') ? '.' : c;
  }
  return engine::read_decimal(std::string_view(out, n));
}

std::optional<double> decimal_of(const Value& v) {
  if (v.is_number()) return v.as_number();
  if (v.is_string()) return decimal_of_text(v.text());
  return std::nullopt;  // logic values and other kinds are not numbers
}

// The cast value, or nothing when the cast fails.
std::optional<Value> apply(Cast cast, const Value& v) {
  switch (cast) {
    case Cast::decimal: {
      auto d = decimal_of(v);
      if (!d) return std::nullopt;
      return Value::floating(*d);
    }
    case Cast::integer: {
      if (v.is_integer()) return v;
      auto d = decimal_of(v);
      if (!d) return std::nullopt;
      auto i = engine::truncate_to_int32(*d);
      if (!i) return std::nullopt;
      return Value::integer(*i);
    }
    case Cast::logic: {
      if (v.is_logic()) return v;  // a value placed again keeps its cast
      if (!v.is_string()) return std::nullopt;
      const std::string& t = v.text();
      for (std::string_view yes : {"true", "yes", "on"})
        if (equal_ci(t, yes)) return Value::logic(true);
      for (std::string_view no : {"false", "no", "off"})
        if (equal_ci(t, no)) return Value::logic(false);
      if (equal_ci(t, "none")) return Value::none();
      return std::nullopt;
    }
    case Cast::unknown: break;
  }
  return std::nullopt;
}

bool lists_key(const Value& keys, std::string_view tag_name) {
  if (!keys.is_block()) return false;
  const Series& items = keys.items();
  return std::any_of(items.begin(), items.end(), [&](const Value& k) { return names(k, tag_name); });
}

}  // namespace

bool section_has_casting_rules(Context& ctx) {
  return section_entry(ctx.project.tag_casting_rules, ctx.doc.section_name) != nullptr;
}

const Value* casting_entry_for(Context& ctx, std::string_view tag_name) {
  const Value* entries = section_entry(ctx.project.tag_casting_rules, ctx.doc.section_name);
  if (!entries || !entries->is_block()) return nullptr;
  const Series& pairs = entries->items();
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const Value& entry = pairs[i + 1];  // [action [keys]]
    if (!entry.is_block() || entry.items().size() < 2) continue;
    if (lists_key(entry.items()[1], tag_name)) return &entry;
  }
  return nullptr;
}

CastAction cast_action_of(const Value& entry) { return cast_of_action(entry.items()[0]); }

Value cast_by_action(std::ostream& out, CastAction action, const Value& tag_value) {
  // Nothing to convert: an empty value stays empty, without a message.
  if (tag_value.is_none()) return tag_value;
  if (auto cast = apply(action, tag_value)) return *cast;
  out << "[ERROR] During casting: " << form(tag_value) << '\n';
  return Value::none();
}

Value cast_by_entry(std::ostream& out, const Value* entry, const Value& tag_value) {
  if (!entry || tag_value.is_none()) return tag_value;
  return cast_by_action(out, cast_action_of(*entry), tag_value);
}

Value cast_by_rules(Context& ctx, std::string_view tag_name, const Value& tag_value) {
  if (tag_value.is_none()) return tag_value;
  return cast_by_entry(ctx.out, casting_entry_for(ctx, tag_name), tag_value);
}

}  // namespace korvane
