// Reading and writing the value notation of every project file.
//
// Reading: `load` / `load_file` / `to_block` / `to_word` / `to_set_word`.
// Writing: `mold` (written form), `form` (plain form), `save`, `write`.
// Map and mark operations: `to_map`, `map_to_block`, `new_line`.
//
// A text that cannot be read throws SyntaxError; nothing partial remains.
// Blocks, parens and maps nest at most 1000 deep; deeper is a syntax error.
// The reader also takes #(none), #(true) and #(false) as the values; the
// writer gives the words none, true and false, which read back as words.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"
#include "notation/value.h"

namespace korvane {

// A read failure: "(line N)", the kind being read and up to 30 characters
// from the failure point are in the message.
class SyntaxError : public Failure {
 public:
  explicit SyntaxError(const std::string& message) : Failure("syntax", message) {}
  SyntaxError(const std::string& reason, int line, const std::string& near)
      : Failure("syntax", "Syntax error: " + reason + " (line " + std::to_string(line) + ") near: " + near),
        reason_(reason),
        line_(line),
        near_(near) {}
  // The same error read from a file: its message names the file before the
  // reason, the line and the text at the failure point.
  SyntaxError in_file(const std::string& path) const {
    return SyntaxError(
        "Syntax error in " + path + ": " + reason_ + " (line " + std::to_string(line_) + ") near: " + near_,
        *this);
  }
  // What went wrong and the kind being read, without the quoted text
  // (for files whose text must not be shown); the line, 0 when not known.
  const std::string& reason() const { return reason_; }
  int line() const { return line_; }

 private:
  SyntaxError(const std::string& message, const SyntaxError& cause)
      : Failure("syntax", message), reason_(cause.reason_), line_(cause.line_), near_(cause.near_) {}

  std::string reason_;
  int line_ = 0;
  std::string near_;
};

// One value when the text holds exactly one top-level value, else a block of
// them (an empty text gives an empty block).
Value load(std::string_view text);
// The same for the UTF-8 contents of a file, a byte-order mark at its start
// skipped; a missing or unreadable file throws Failure with kind "access", a
// text that does not read a SyntaxError naming the file.
Value load_file(const std::string& path);
// The text without a UTF-8 byte-order mark at its start.
std::string_view without_byte_order_mark(std::string_view text);
// Always the block of all top-level values.
Value to_block(std::string_view text);
// The text read as one word of any kind, given as a word / set-word.
Value to_word(std::string_view text);
Value to_set_word(std::string_view text);

// The written form. `only` leaves out the brackets of an outermost block.
std::string mold(const Value& v, bool only = false);
// The same appended to `out`.
void append_mold(std::string& out, const Value& v);
// A text written as a string between double quotes whatever its length or
// content, inner double quotes and control characters escaped.
std::string mold_quoted(std::string_view text);
// The plain form used for display, messages and SQL text.
std::string form(const Value& v);

// Writes `mold/only` of the block, UTF-8, no header, no final line feed.
void save(const std::string& path, const Value& block);
// A string as its own text; any other value as its mold.
void write(const std::string& path, const Value& v);

// A map from a block of an even number of values (throws Failure otherwise,
// or for a key kind a map cannot take). Later pairs with a key identical to
// an earlier one (letter case included) replace its value in place. Marks are
// cleared. A map gives a copy.
Value to_map(const Value& block_or_map);
// key, value, ... in map order; keys carry the line-break mark, values not.
Value map_to_block(const Value& map);

// Sets or clears the line-break mark of the value at `index` of the block.
void new_line(Series& block, std::size_t index, bool on);
// ... of every value from `index` to the end.
void new_line_all(Series& block, std::size_t index, bool on);
// Counting from `index` as 0, values at counts divisible by `skip` get `on`,
// all others the opposite.
void new_line_all_skip(Series& block, std::size_t index, bool on, std::size_t skip);

}  // namespace korvane
