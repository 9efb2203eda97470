/*
 * Helpers for the keys of a notation level: whether the level has any pair, a key's name as text,
 * and a column name with its leading key marks stripped.
 */
#include "sql/pairs.h"

#include "notation/notation.h"

namespace korvane {

bool has_no_pairs(const Value& level) {
  bool none = true;
  // Visits every pair even after the first, so an empty level gives true.
  for_each_pair(level, [&](const Value&, const Value&) { none = false; });
  return none;
}

std::string key_name(const Value& key) {
  if (key.has_text()) return key.text();
  return form(key);
}

std::string_view without_key_marks(std::string_view name) {
  std::size_t from = 0;
  // Skips any leading run of the marks, so "!-id" gives "id" and "+~" gives an empty name.
  while (from < name.size() && (name[from] == '!' || name[from] == '-' || name[from] == '+' || name[from] == '~'))
    ++from;
  return name.substr(from);
}

std::string column_name(const Value& key) {
  if (key.has_text()) return std::string(without_key_marks(key.text()));
  return std::string(without_key_marks(form(key)));
}

}  // namespace korvane
