// The tag reader: a forgiving tokeniser that turns the text of an XML file
// into tag tokens and text runs, keeps the stack of open tag names
// (`tags_stack`) and hands every text value, with its tag chain, to the place
// the current mode asks for.
//
// It is not a validating parser and reports nothing about malformed input:
// an unterminated "<" ends the reading, unmatched closing tags are ignored,
// and unbalanced input only shapes the chains. Users store the chains it
// forms in their rules, so its oddities are part of its contract.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"

namespace korvane {

// What the read path keeps of the pass over a text (xml/read_pass.h): made
// by `run_parser` for every pass and handed to the functions that read.
struct ReadPass;

// A text value as the tag reader reads it, handed to the first pass of
// template detection and taken by the other passes. Most values of that
// first pass go into no template: their text (references decoded) is made
// only when it is taken.
class FirstPassText {
 public:
  FirstPassText(std::string_view raw, bool is_text, const std::string* decoded)
      : raw_(raw), is_text_(is_text), decoded_(decoded) {}
  // The value as read, its own to keep.
  std::string take() const;

 private:
  std::string_view raw_;
  bool is_text_;
  const std::string* decoded_;
};

// The handler of text values in the first pass of template detection: gets
// the pass, the tag stack and the value. Template detection passes its own;
// without one, such values are dropped.
using FirstPassHandler = std::function<void(Context& ctx, ReadPass& pass, const std::vector<std::string>& tags_tree,
                                            const FirstPassText& tag_value)>;

// True in the passes of template detection (the `mode` of the
// pass record).
bool in_detection_mode(const ReadPass& pass);

// The character classes `letters` (a-z, A-Z, U+0430..U+044F, U+0410..U+042F)
// and `digit` (0-9), which the detection memory counts in file names.
bool is_letter_char(char32_t c);
bool is_digit_char(char32_t c);
// True when a text run holds a character other than white space (blank, tab,
// carriage return, line feed): such a run is a value, whatever it begins with.
bool holds_value(std::string_view run);
// The code point that begins at `pos` (UTF-8); an invalid sequence gives a
// value outside every class.
char32_t code_point_at(std::string_view text, std::size_t pos);

// Where the tag token that begins with the "<" at `pos` ends: the position
// of its closing ">", or npos when it has none. A tag of an element ends at
// its first ">" outside attribute values (`tag_close_at`); a comment at
// "-->", a CDATA section at "]]>", a processing instruction at "?>", a
// DOCTYPE at the first ">" outside quotes and its internal subset.
std::size_t tag_end(std::string_view text, std::size_t pos);
// The first ">" at or after `from` that stands outside attribute values. A
// quote of either kind that follows "=" (white space between them aside)
// opens a value, which runs to the same quote; a value that meets a "<" or
// the end of the text before its quote is not closed, and the first ">" then
// counts, as it does when no ">" stands outside values; npos when the text
// holds no ">" from `from` on.
std::size_t tag_close_at(std::string_view text, std::size_t from);

// The tokeniser over [begin, end) of `text`, where `begin` is the start of
// the text or of a tag: a tag token runs from "<" through its end
// (`tag_end`), and the text run up to the next "<" is handed on unless it is
// white space alone (which is skipped) between two tags of elements. The
// text of a CDATA section is handed on as a run of its own right after its
// token. A tag without an end ends the reading (the result is then false),
// and text after the last tag is never a value. `on_tag(position, token)`
// and `on_value(position, length)` are told of each in turn; either ends the
// reading by returning false.
template <class OnTag, class OnValue>
bool scan_tokens(std::string_view text, std::size_t begin, std::size_t end, OnTag&& on_tag, OnValue&& on_value) {
  auto is_markup_at = [&](std::size_t lt) { return lt + 1 < text.size() && (text[lt + 1] == '!' || text[lt + 1] == '?'); };
  std::size_t pos = begin;
  bool after_markup = false;
  while (pos < end) {
    if (text[pos] == '<') {
      const std::size_t close = tag_end(text, pos);
      if (close == std::string_view::npos) return false;
      const std::string_view token = text.substr(pos, close - pos + 1);
      if (!on_tag(pos, token)) return true;
      after_markup = is_markup_at(pos);
      if (after_markup && token.starts_with("<![CDATA[") && !on_value(pos + 9, token.size() - 12)) return true;
      pos = close + 1;
      continue;
    }
    const std::size_t next_tag = text.find('<', pos);
    if (next_tag == std::string_view::npos) return true;
    if ((after_markup || is_markup_at(next_tag) || holds_value(text.substr(pos, next_tag - pos))) &&
        !on_value(pos, next_tag - pos))
      return true;
    pos = next_tag;
  }
  return true;
}

// Reads the whole text once, as a pass with the record `record`: made by who
// starts the pass with the pass's mode (`PassState::detection` for the
// passes of template detection, a default record for the read pass),
// cleared but for the mode at the start, and left as the pass ended it.
// `done_with`, when given, is told now and then a position before which the
// text will not be read again.
void run_parser(Context& ctx, std::string_view text, PassState& record, const FirstPassHandler& first_pass = {},
                const std::function<void(std::size_t)>& done_with = {});
// The same for a read pass, with a record of its own, dropped at its end.
void run_parser(Context& ctx, std::string_view text, const std::function<void(std::size_t)>& done_with = {});

// Applies one tag token (or a bare element name) to the tag stack.
void save_parent(Context& ctx, ReadPass& pass, std::string_view token, const FirstPassHandler& first_pass = {});

// The stripping functions of the tag handler. Attributes go from the first
// white space of any kind to the tag's end (`tag_close_at`), which is kept
// as "/>" or ">" (`end_kept`).
std::string remove_ns_from_tag(std::string_view token);
std::string remove_attrs_from_tag(std::string_view token);
std::string remove_attrs_and_ns_from_tag(std::string_view token);
// The position of the first white space (blank, tab, line feed, carriage
// return) in `token`, or npos: where stripping the attributes cuts it.
inline std::size_t first_white_space(std::string_view token) {
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (c <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) return i;
  }
  return std::string_view::npos;
}
// What stripping the attributes keeps of the end of a token whose first
// white space is at `blank`: "/>" when its end (the first ">" after the
// white space, outside attribute values) ends a "/>", ">" for another end,
// nothing when it has none.
enum class KeptEnd : char { none, close, self_close };
KeptEnd end_kept(std::string_view token, std::size_t blank);

// Dispatches a text value (as read, not yet cleaned) with the current tag
// stack: to slot filling or the ignore-list test in a normal parse, to the
// first-pass handler or the detection copy during template detection. All
// but the ignore-list test get it with its character references decoded.
void do_operation_on_tags_tree_with_value(Context& ctx, ReadPass& pass, std::string value,
                                          const FirstPassHandler& first_pass = {});

// The data template key whose rule list, in the section's tag-matching rules,
// holds the stack's tag chain (whole chains, without regard to letter case,
// first key in map order), or nothing.
std::optional<std::string> check_if_section_rule_have_tag_tree(Context& ctx, ReadPass& pass, std::string_view section,
                                                               const std::vector<std::string>& tags_stack);

// The tag chain: the names joined by single blanks, "none" for an empty stack.
std::string tag_chain(const std::vector<std::string>& tags_stack);
// The bracketed chain: the names as a block of strings in the value notation.
std::string bracketed_chain(const std::vector<std::string>& tags_stack);

}  // namespace korvane
