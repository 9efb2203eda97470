// What the window shows, computed without the toolkit: the connection
// state of the status line, the new-project button's caption, the block
// view's text of the data tree and the key taken from a selection in it.
#pragma once

#include <optional>
#include <string>

#include "context/context.h"
#include "notation/value.h"

namespace korvane::ui {

// Two lines: "source <source-database>: <mark>" and "target
// <target-database>: <mark>", the mark "✅" when connected and "❌" when not;
// with the NoSQL target the second line ends after the database name.
std::string db_connection_status_text(Context& ctx);

// "📄" for a name of at most two characters, "➕" for a longer one.
std::string new_project_caption(const std::string& typed_name);
// The typed name with every whitespace character removed.
std::string project_name_without_blanks(const std::string& typed_name);

// Gives every block of the data tree that holds a value other than a block
// one pair per line (the marks are changed in the tree itself); a block of
// blocks keeps its marks.
void format_data(Value& block);
// The block view's text of the data tree: formatted, its top-level pairs made
// a map (a repeated key stands once, where it first occurs, with its last
// value), written one pair per line.
std::string formatted_data_text(Value& data);

// The piece of `text` that starts at character `first` (from 1) and is `last`
// characters long (or runs to the end), when it holds a ":"; else nothing.
std::optional<std::string> selected_piece_with_colon(const std::string& text, int first, int last);

}  // namespace korvane::ui
