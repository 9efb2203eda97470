/*
 * Computes strings and text pieces for the window from the context and the notation, using Glib
 * only for Unicode handling. Lengths and positions are counted in characters, not bytes.
 */
#include "ui/main/window_logic.h"

#include <glibmm/ustring.h>
#include <glibmm/unicode.h>

#include "context/config.h"
#include "base/text.h"
#include "notation/notation.h"

namespace korvane::ui {

std::string db_connection_status_text(Context& ctx) {
  auto mark = [](bool on) { return std::string(on ? "✅" : "❌"); };
  const std::string source = settings(ctx).source_database.text();
  const std::string target = settings(ctx).target_database.text();
  std::string text = "source " + source + ": " + mark(ctx.connections.is_source_db_connected) + "\ntarget " + target;
  // Compared case-insensitively, so "nosql" also drops the target mark.
  if (!equal_ci(target, "NoSQL")) text += ": " + mark(ctx.connections.is_target_db_connected);
  return text;
}

std::string new_project_caption(const std::string& typed_name) {
  // Characters are counted, not bytes: "ab" gets "📄" and "abc" gets "➕".
  return utf8_length(typed_name) <= 2 ? "📄" : "➕";
}

std::string project_name_without_blanks(const std::string& typed_name) {
  Glib::ustring out;
  for (gunichar c : Glib::ustring(typed_name))
    if (!Glib::Unicode::isspace(c)) out += c;
  return out;
}

void format_data(Value& block) {
  if (!block.is_block()) return;
  Series& pairs = block.items();
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    Value& value = pairs[i + 1];
    // For each non-block value, the mark call is made on the whole series of this block, not on
    // that pair alone.
    if (value.is_block())
      format_data(value);
    else
      new_line_all_skip(pairs, 0, true, 2);
  }
}

std::string formatted_data_text(Value& data) {
  format_data(data);
  return form(to_map(data));
}

std::optional<std::string> selected_piece_with_colon(const std::string& text, int first, int last) {
  const Glib::ustring all(text);
  if (first < 1 || last < 1 || static_cast<Glib::ustring::size_type>(first) > all.size()) return std::nullopt;
  // substr counts from 0, hence first - 1: "ab:cd" with first 2 and last 3 gives "b:c".
  const std::string piece = all.substr(first - 1, last);
  if (piece.find(':') == std::string::npos) return std::nullopt;
  return piece;
}

}  // namespace korvane::ui
