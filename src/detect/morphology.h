// Template detection: which data template fits the current XML file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "base/errors.h"

namespace korvane {

struct ReadPass;
class FirstPassText;

// Runs the whole detection on `file_full_path` with the templates and rules
// of the open project: fills every sub-section of a fresh detection copy of
// the templates (first pass), ranks and chooses, remembers the choice when the
// settings ask, and collects the unknown chains of the chosen section
// (second pass). An error value "File-Not-Found" when no path is set or no
// file is there. `text`, when given, is the file's text already read and
// checked; without it the file is read and checked as the parse does (a text
// that is not UTF-8 or holds a NUL is refused before anything is detected or
// remembered) and both passes share one token stream.
// With `read_pass_follows` and no window, the second pass is left to the read
// pass that comes next: that pass reads the same chains with the same
// section's rules and collects the same unknown chains, and without a window
// nothing else looks at what the second pass fills.
Status detect_template(Context& ctx, std::optional<std::string_view> text = std::nullopt,
                          bool read_pass_follows = false);

// First-pass handling of one value: placed into every sub-section template
// of every section whose tag-matching rules match the chain. The templates
// share one text of the value.
void fill_all_subsections_with_rules(Context& ctx, ReadPass& pass, const std::vector<std::string>& tags_tree,
                                     const FirstPassText& tag_value);

}  // namespace korvane
