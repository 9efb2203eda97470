// Helpers shared by the notation tests and the reader's fuzz target.
#pragma once

#include <string>
#include <string_view>

#include "notation/notation.h"

namespace korvane {

// Strict comparison that also compares the line-break marks of the values
// inside blocks (the marks of the two outermost values do not count).
inline bool same_with_marks(const Value& a, const Value& b) {
  if (!strict_equal(a, b)) return false;
  if (a.is_series()) {
    const Series& x = a.items();
    const Series& y = b.items();
    for (std::size_t i = 0; i < x.size(); ++i)
      if (x[i].new_line() != y[i].new_line() || !same_with_marks(x[i], y[i])) return false;
  } else if (a.is_map()) {
    const auto& x = a.map_data().entries();
    const auto& y = b.map_data().entries();
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!same_with_marks(x[i].second, y[i].second)) return false;
  }
  return true;
}

// The construction forms #(none), #(true), #(false) are read but never
// written: the writer gives the words, so such values do not read back as
// themselves.
inline bool holds_construction(const Value& v) {
  if (v.is_none() || v.is_logic()) return true;
  if (v.is_series()) {
    for (const Value& item : v.items())
      if (holds_construction(item)) return true;
  } else if (v.is_map()) {
    for (const auto& [key, value] : v.map_data().entries())
      if (holds_construction(key) || holds_construction(value)) return true;
  }
  return false;
}

// For a text the reader accepts: its values written as `save` writes them
// read back as the same values with the same marks, each value written on its
// own reads back as itself, and writing what was read back gives the same
// text again. Returns an explanation of the first difference, or "".
inline std::string round_trip_problem(std::string_view text) {
  Series items;
  try {
    items = to_block(text).items();
  } catch (const SyntaxError&) {
    return {};
  }
  Value all = Value::block(items);
  if (holds_construction(all)) return {};
  auto check = [](const Value& expected, const std::string& written, bool as_block) -> std::string {
    Value back;
    try {
      back = as_block ? to_block(written) : load(written);
    } catch (const SyntaxError& e) {
      return std::string("written form does not read: ") + e.what() + "\n" + written;
    }
    if (!same_with_marks(back, expected)) return "read back differs:\n" + written;
    if (mold(back, as_block) != written) return "written twice differs:\n" + written;
    return {};
  };
  if (!items.empty()) items[0].set_new_line(false);  // not written at the start
  std::string problem = check(Value::block(items), mold(all, true), true);
  for (std::size_t i = 0; problem.empty() && i < items.size(); ++i) problem = check(items[i], mold(items[i]), false);
  return problem;
}

}  // namespace korvane
