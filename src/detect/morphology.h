// Template detection: which data template fits the current XML file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "base/errors.h"

namespace korvane {

// Runs the whole detection on `file_full_path`: reloads the templates and the
// tag-matching and casting rules, fills every sub-section of the detection
// copy (first pass), ranks and chooses, remembers the choice when the
// settings ask, and collects the unknown chains of the chosen section
// (second pass). An error value "File-Not-Found" when no path is set or no
// file is there. `text`, when given, is the file's text already read.
Status morphology_analize(Context& ctx, std::optional<std::string_view> text = std::nullopt);

// First-pass handling of one value: placed into every sub-section template
// of every section whose tag-matching rules match the chain.
void fill_all_subsections_with_rules(Context& ctx, const std::vector<std::string>& tags_tree,
                                     const std::string& tag_value);

}  // namespace korvane
