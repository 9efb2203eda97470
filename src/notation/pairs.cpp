#include "notation/pairs.h"

#include "notation/notation.h"

namespace korvane {

bool has_no_pairs(const Value& level) {
  bool none = true;
  for_each_pair(level, [&](const Value&, const Value&) { none = false; });
  return none;
}

std::string key_name(const Value& key) {
  if (key.has_text()) return key.text();
  return form(key);
}

}  // namespace korvane
