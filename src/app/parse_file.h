// The per-file driver: one XML file becomes the filled data tree of the
// template that fits it.
#pragma once

#include "context/context.h"
#include "base/errors.h"

namespace korvane {

// The error value of a file that no data template fits.
inline constexpr const char* kNoDataTemplate = "No-Data-Template";

// Parses `file_full_path`. Error values: "File-Not-Found" (no path, no file),
// "Invalid-UTF-8" (the file is not UTF-8 text), "No-Data-Template" (neither
// detection nor the memory gave a template, or the document fills no slot of
// the one chosen: the tree is then empty). Nothing is done, and no error
// value given, when no project is open. With `display` the tree is shown in
// the window's block view.
Status parse_file(Context& ctx, bool display = false);

// The per-file reset before a new text is read.
void every_new_file_action(Context& ctx);

// Empties the data views and the unknown chains when the window is loaded.
void clean_all_ui_elements(Context& ctx);

// "N.NNNNMB": bytes / 1048576 to four decimals, at least one decimal.
std::string size_in_megabytes(std::uintmax_t bytes);
// Hours, minutes and seconds with their fraction: "0:00:01.250000".
std::string elapsed_time_text(double seconds);

}  // namespace korvane
