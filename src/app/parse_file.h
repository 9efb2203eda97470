// The per-file driver: one XML file becomes the filled data tree of the
// template that fits it.
#pragma once

#include "context/context.h"
#include "base/errors.h"

namespace korvane {

// What a parse does with a text equal to the current document's.
enum class SameText {
  Kept,       // the current document stands for it: "[Warning] File already parsed!"
  ReadAgain,  // the warning, then the text is read as a new document, with a
              // GUID of its own (the batch: every row is its own document)
};

// Parses `file_full_path`. The error values, by kind:
// - NoProject: no project is open;
// - FileNotFound: no path given, no file at it, or gone before it was read;
// - FileNotReadable: the file cannot be opened (no permission, a folder,
//   not a regular file);
// - FileEmpty: the file holds no byte;
// - FileChanged: the file shrank while it was read (a cut piece of it is no
//   document);
// - TextRefused: the text is not UTF-8 or holds a NUL character;
// - MisshapenTemplate: a data template is not a map;
// - NoDataTemplate: neither detection nor the memory gave a template, or the
//   document fills no slot of the one chosen (the tree is then empty).
// A failed detection gives one of these kinds as well.
// Each is printed as an "[ERROR]" line. With `display` the tree is shown in
// the window's block view.
Status parse_file(Context& ctx, bool display = false, SameText same_text = SameText::Kept);

// The per-file reset before a new text is read.
void every_new_file_action(Context& ctx);

// Empties the data views and the unknown chains when the window is loaded.
void clean_all_ui_elements(Context& ctx);

// "N.NNNNMB": bytes / 1048576 to four decimals, at least one decimal.
std::string size_in_megabytes(std::uintmax_t bytes);
// Hours, minutes and seconds with their fraction: "0:00:01.250000".
std::string elapsed_time_text(double seconds);

}  // namespace korvane
