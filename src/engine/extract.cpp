// Complex extraction: the section's acceptors for a key, run on one value.
#include "engine/engine_util.h"
#include "engine/rules.h"

namespace korvane {

namespace {

// The key's acceptor list in the current section, or nullptr.
const Value* acceptors_for(Context& ctx, std::string_view tag) {
  const Value* section = engine::section_entry(ctx.project.complex_extract_rules, ctx.doc.section_name);
  if (!section) return nullptr;
  return engine::find_pair_value(*section, tag);
}

}  // namespace

bool is_complex_extract_rule_exists_for_tag(Context& ctx, std::string_view tag) {
  return acceptors_for(ctx, tag) != nullptr;
}

Value complete_complex_extract_for_tag(Context& ctx, std::string_view tag_name, const Value& tag_value) {
  return PreparedExtraction(ctx, tag_name).run(tag_value);
}

PreparedExtraction::PreparedExtraction(Context& ctx, std::string_view tag_name) {
  const Value* acceptors = acceptors_for(ctx, tag_name);
  if (!acceptors || !acceptors->is_block()) return;
  const Series& items = acceptors->items();
  for (std::size_t i = 0; i < items.size();) {
    if (!items[i].is(Kind::SetWord) || i + 1 >= items.size()) {
      ++i;  // not "name: [body]": passed over
      continue;
    }
    acceptors_.emplace_back(items[i], PreparedAcceptor(items[i + 1]));
    i += 2;
  }
}

Value PreparedExtraction::run(const Value& tag_value) const {
  Value result = Value::map();
  // Acceptors take texts and numbers. A logic value (placed from an earlier
  // extraction or cast) or none runs none of them.
  if (!(tag_value.is_string() || tag_value.is_number())) return result;
  for (const auto& [name, acceptor] : acceptors_) {
    Value extracted = acceptor(tag_value);
    if (!extracted.is_none()) result.map_data().put(name, extracted);
  }
  return result;
}

}  // namespace korvane
