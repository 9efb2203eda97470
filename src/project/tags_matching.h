// "Add to Rules" and the text writer of tags-matching-rules.vel.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "context/context.h"

namespace korvane {

// Adds the picked unknown chain to the tag-matching rules of the current
// section under the typed key and writes the file.
//
// `typed_key` is the text of the key field (none when the field holds
// none); `picked` the index (from 0) of the picked entry of the unknown chains
// list. A leading "-" and then a leading "~" are dropped from the key. Nothing
// is added when the trimmed key has fewer than two characters, nothing is
// picked, the index is past the list, or no section is chosen.
//
// Returns what the key field holds afterwards: the key trimmed at both ends,
// or none once the chain was added.
std::optional<std::string> add_tag_chain_to_rules(Context& ctx, const std::optional<std::string>& typed_key,
                                                  std::optional<std::size_t> picked);

// Writes the plain form of the whole tags_matching_rules map to the open
// project's tags-matching-rules.vel (the parse checksum is left alone); with
// no project open prints "[ERROR] Project not open" and writes nothing.
void save_tags_matching_rules(Context& ctx);

}  // namespace korvane
