// Small pieces shared by the rules engine's files: rule look-ups by name and
// the reading of decimal numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notation/value.h"

namespace korvane::engine {

// The name a value stands for: the name of a word of any kind, or the text of
// a string. Nothing for other kinds.
std::optional<std::string_view> name_of(const Value& v);

// True when the value names `name` (letter case and word kind aside).
bool names(const Value& v, std::string_view name);

// The value stored under `name` in a key/value block or a map; nullptr when
// absent or when `pairs` is neither.
const Value* find_pair_value(const Value& pairs, std::string_view name);

// The pairs of a key/value block or a map, in order. A last key of a block
// of odd length comes with no value. Nothing for other kinds.
std::vector<std::pair<Value, std::optional<Value>>> pairs_of(const Value& pairs);

// A section's entry in a rule map; nullptr when there is no current section
// or the map has no entry for it.
const Value* section_entry(const Value& rule_map, const std::optional<std::string>& section);

// A text in the notation's number syntax: an optional sign, digits with an
// optional decimal point and more digits, an optional exponent (e or E, an
// optional sign, digits). Nothing for any other text or a value out of range.
std::optional<double> read_decimal(std::string_view text);

// Truncation toward zero into a 32-bit integer; nothing when the number lies
// outside the 32-bit range (or is not a number).
std::optional<std::int32_t> truncate_to_int32(double d);

}  // namespace korvane::engine
