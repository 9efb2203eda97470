// Maps made from blocks and back, and the line-break marks of a block.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "notation/notation.h"

namespace korvane {

namespace {

// A map key may be any value except none, a series or a map. to_map checks every key with this
// before it builds a single entry, so a bad key leaves nothing behind.
bool is_key_kind(const Value& v) {
  return !(v.is_none() || v.is_series() || v.is_map());
}

// Keys identical letter for letter (after word keys became set-words).
bool identical_key(const Value& a, const Value& b) {
  // Two keys that both hold a text match only when their kind and their text are both equal, so a
  // word key and a string key spelled alike stay apart. Any other pair of keys falls back to
  // strict_equal.
  if (a.has_text() && b.has_text()) return a.kind() == b.kind() && a.text() == b.text();
  return strict_equal(a, b);
}

}  // namespace

// A map given as input is copied through its map data. Any value other than a block, a paren or a
// map is refused.
Value to_map(const Value& block_or_map) {
  if (block_or_map.is_map()) {
    return Value::map(block_or_map.map_data());
  }
  if (!block_or_map.is(Kind::Block) && !block_or_map.is(Kind::Paren))
    throw Failure("script", std::string("to-map needs a block, not a ") + kind_name(block_or_map.kind()));
  const Series& items = block_or_map.items();
  // Both the count and the key kinds are checked before the map exists, so a failure never gives a
  // half-built map.
  if (items.size() % 2 != 0)
    throw Failure("script", "to-map needs an even number of values, got " + std::to_string(items.size()));
  for (std::size_t i = 0; i < items.size(); i += 2)
    if (!is_key_kind(items[i]))
      throw Failure("script", std::string("to-map: a map key cannot be a ") + kind_name(items[i].kind()));

  MapData map;
  auto& entries = map.entries();
  entries.reserve(items.size() / 2);
  // Keys with a text (words, issues, strings) are found by kind and text, so
  // a large map reads in linear time; the few other keys are compared one by
  // one.
  std::unordered_map<std::string, std::size_t> text_keys;
  text_keys.reserve(items.size() / 2);
  std::vector<std::size_t> other_keys;
  for (std::size_t i = 0; i < items.size(); i += 2) {
    // The key is normalized before it is looked up, so duplicates are found in their normalized
    // form. The value's line-break mark is cleared.
    Value key = MapData::normalize_key(items[i]);
    Value value = items[i + 1].with_new_line(false);
    if (key.has_text()) {
      // The index string is the kind as one byte followed by the text. A set-word "a" and a string
      // "a" therefore get different index strings and never merge.
      std::string index_key(1, static_cast<char>(key.kind()));
      index_key += key.text();
      // The entry's future position is recorded before it is added. On a duplicate, the first
      // entry keeps its place and takes the later value, so [a: 1 b: 2 a: 3] gives a: 3 b: 2 in
      // that order.
      auto [at, added] = text_keys.try_emplace(std::move(index_key), entries.size());
      if (!added) {
        entries[at->second].second = std::move(value);
        continue;
      }
    } else {
      // Keys without a text are searched linearly, which costs time quadratic only in the number
      // of such keys.
      auto same = std::find_if(other_keys.begin(), other_keys.end(),
                               [&](std::size_t at) { return identical_key(entries[at].first, key); });
      if (same != other_keys.end()) {
        entries[*same].second = std::move(value);
        continue;
      }
      other_keys.push_back(entries.size());
    }
    entries.emplace_back(std::move(key), std::move(value));
  }
  return Value::map(std::move(map));
}

// Each key gets the line-break mark and each value loses it, so every pair starts on a new line.
Value map_to_block(const Value& map) {
  if (!map.is_map()) throw Failure("script", std::string("to-block of a map needs a map, not a ") + kind_name(map.kind()));
  Series out;
  out.reserve(map.map_data().size() * 2);
  for (const auto& [key, value] : map.map_data().entries()) {
    out.push_back(MapData::normalize_key(key).with_new_line(true));
    out.push_back(value.with_new_line(false));
  }
  return Value::block(std::move(out));
}

void new_line(Series& block, std::size_t index, bool on) {
  // An index past the end is ignored without an error.
  if (index < block.size()) block[index].set_new_line(on);
}

void new_line_all(Series& block, std::size_t index, bool on) {
  for (std::size_t i = index; i < block.size(); ++i) block[i].set_new_line(on);
}

void new_line_all_skip(Series& block, std::size_t index, bool on, std::size_t skip) {
  // A skip of 0 would divide by zero in the modulo below.
  if (skip == 0) throw Failure("script", "new-line/skip needs a count of at least 1");
  // Example: index 2, skip 3, on true. Values 2, 5 and 8 get true, and values 3, 4, 6 and 7 get
  // false. Values before the index are left as they are.
  for (std::size_t i = index; i < block.size(); ++i) block[i].set_new_line((i - index) % skip == 0 ? on : !on);
}

}  // namespace korvane
