// Walking the key/value pairs of a data tree or template level, whether it
// is held as a block (key, value, key, value ...) or as a map.
#pragma once

#include <string>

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

// True when the level holds no pair at all.
bool has_no_pairs(const Value& level);

// The name of a key: the name of a word of any kind, the text of a string,
// the plain form of anything else.
std::string key_name(const Value& key);

}  // namespace korvane
