// Walking the key/value pairs of a data tree or template level, whether it
// is held as a block (key, value, key, value ...) or as a map.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notation/value.h"

namespace korvane {

// Calls fn(key, value) for every pair of the level, in order. A block with an
// odd number of values leaves its last value out; other values have no pairs.
template <class Fn>
void for_each_pair(const Value& level, Fn&& fn) {
  if (level.is_map()) {
    for (const auto& [key, value] : level.map_data().entries()) fn(key, value);
  } else if (level.is_block()) {
    const Series& items = level.items();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) fn(items[i], items[i + 1]);
  }
}

// The rules by which a key matches a name. Letter case counts in none.
// A word of any kind.
bool word_key_named(const Value& key, std::string_view name);
// A word of any kind, or a string.
bool word_or_string_key_named(const Value& key, std::string_view name);
// Any value with a text: a word, an issue or a string.
bool text_key_named(const Value& key, std::string_view name);
// Any key by its name without its leading marks (column_name below): the
// key of a column or a JSON member.
bool column_key_named(const Value& key, std::string_view name);

// The value of the first pair of the level whose key matches `name` by the
// rule; nullptr when none does. A level is a block or a map as above.
template <class Rule>
const Value* value_of_key(const Value& level, std::string_view name, Rule&& rule) {
  if (level.is_map()) {
    for (const auto& [key, value] : level.map_data().entries())
      if (rule(key, name)) return &value;
  } else if (level.is_block()) {
    const Series& items = level.items();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      if (rule(items[i], name)) return &items[i + 1];
  }
  return nullptr;
}
// The same in a block's pairs, for a change of the value.
template <class Rule>
Value* value_of_key(Series& pairs, std::string_view name, Rule&& rule) {
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
    if (rule(pairs[i], name)) return &pairs[i + 1];
  return nullptr;
}

// The name of a key: the name of a word of any kind, the text of a string,
// the plain form of anything else.
std::string key_name(const Value& key);

// A key's name without its leading marks ("!", "-", "+", "~"): the name of
// a column or a JSON member. Node names keep every character.
std::string_view without_key_marks(std::string_view name);
std::string column_name(const Value& key);

// The keys of a level's pairs, and which of them hold a block. The levels
// made from one node of a template nearly always have one of a few layouts:
// what their keys' names decide (columns, members) then stands in the same
// places in all of them. A layout keeps the addresses of the texts of the
// keys it was made from: the level it was made from must stay, unchanged,
// while the layout is compared with others (as a tree being written does).
// It copies no value, so that layouts of their own may read one tree on
// several threads.
class LevelLayout {
 public:
  explicit LevelLayout(const Value& level);
  // Whether `level` has this layout. A key that holds no text has none.
  bool fits(const Value& level) const;

 private:
  struct Key {
    std::string name;
    // The key's own text: a key with the very same text (as the keys of the
    // rows one template node grew share theirs) needs no comparison.
    const std::string* text;
    bool block;
  };
  bool known_ = true;
  std::vector<Key> keys_;
};

template <class Made>
class RecentLayouts {
 public:
  // What was made of `level`'s layout, when it is one of the last few met;
  // nullptr otherwise. The one found last is tried first.
  Made* find(const Value& level) {
    if (last_ < known_.size() && known_[last_].first.fits(level)) return &known_[last_].second;
    for (std::size_t i = 0; i < known_.size(); ++i) {
      if (known_[i].first.fits(level)) {
        last_ = i;
        return &known_[i].second;
      }
    }
    return nullptr;
  }
  // Remembers what is made of `level`'s layout, in place of the layout met
  // longest ago when there are many.
  Made& remember(const Value& level, Made made) {
    constexpr std::size_t kKept = 16;
    if (known_.size() < kKept) {
      last_ = known_.size();
      return known_.emplace_back(LevelLayout(level), std::move(made)).second;
    }
    last_ = next_++ % kKept;
    known_[last_] = {LevelLayout(level), std::move(made)};
    return known_[last_].second;
  }

 private:
  std::vector<std::pair<LevelLayout, Made>> known_;
  std::size_t next_ = 0;
  std::size_t last_ = 0;
};

}  // namespace korvane
