/*
 * Matches keys against names by rules that differ only in which key kinds may match, always
 * ignoring letter case. Gives the name of a key or of a column, a column name being a key name
 * with its leading marks stripped. LevelLayout records a level's key texts, both by value and by
 * address, together with which values are blocks; fits then compares later levels against that
 * record without copying any value.
 */
#include "notation/pairs.h"

#include "base/text.h"
#include "notation/notation.h"

namespace korvane {

bool word_key_named(const Value& key, std::string_view name) {
  return key.is_any_word() && equal_ci(key.text(), name);
}

bool word_or_string_key_named(const Value& key, std::string_view name) {
  return (key.is_any_word() || key.is_string()) && equal_ci(key.text(), name);
}

bool text_key_named(const Value& key, std::string_view name) { return key.has_text() && equal_ci(key.text(), name); }


// Any key kind can match here, including keys without a text, whose plain form is used.
bool column_key_named(const Value& key, std::string_view name) { return equal_ci(column_name(key), name); }

std::string key_name(const Value& key) {
  if (key.has_text()) return key.text();
  // A key without a text, such as an integer, is named by its plain form.
  return form(key);
}

std::string_view without_key_marks(std::string_view name) {
  std::size_t from = 0;
  // Only leading marks are stripped: "!-x" gives "x", while "a-b" keeps its inner dash.
  while (from < name.size() && (name[from] == '!' || name[from] == '-' || name[from] == '+' || name[from] == '~'))
    ++from;
  return name.substr(from);
}

std::string column_name(const Value& key) {
  if (key.has_text()) return std::string(without_key_marks(key.text()));
  return std::string(without_key_marks(form(key)));
}

LevelLayout::LevelLayout(const Value& level) {
  for_each_pair(level, [&](const Value& key, const Value& value) {
    // A single key without a text makes the layout unknown, and fits then always returns false.
    known_ = known_ && key.has_text();
    // The address of the key's own text is kept, so the measured level must outlive every
    // comparison.
    keys_.push_back(key.has_text() ? Key{key.text(), &key.text(), value.is_block()} : Key{{}, nullptr, value.is_block()});
  });
}

bool LevelLayout::fits(const Value& level) const {
  if (!known_) return false;
  const auto same = [&](std::size_t i, const Value& key, const Value& value) {
    return key.has_text() && keys_[i].block == value.is_block() &&
           (&key.text() == keys_[i].text || keys_[i].name == key.text());
  };
  if (level.is_map()) {
    const auto& entries = level.map_data().entries();
    if (entries.size() != keys_.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (!same(i, entries[i].first, entries[i].second)) return false;
    return true;
  }
  // A block's size is halved rounding down, which drops an odd last value just as for_each_pair
  // does.
  if (!level.is_block() || level.items().size() / 2 != keys_.size()) return false;
  const Value* items = level.items().data();
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (!same(i, items[2 * i], items[2 * i + 1])) return false;
  return true;
}

}  // namespace korvane
