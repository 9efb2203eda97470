// Text utilities shared by every subsystem: comparisons without regard to
// letter case (Unicode-aware), searching, UTF-8 checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Case folding of a UTF-8 text (full Unicode folding; ASCII takes a fast path).
// Invalid UTF-8 is folded byte by byte for its ASCII letters only.
std::string casefold(std::string_view text);

// Equality without regard to letter case.
bool equal_ci(std::string_view a, std::string_view b);

// Position (in bytes, in `haystack`) of the first occurrence of `needle`
// compared without regard to case, or npos.
std::size_t find_ci(std::string_view haystack, std::string_view needle, std::size_t from = 0);
bool contains_ci(std::string_view haystack, std::string_view needle);

// The occurrences of one needle in one text, compared without regard to
// case, found in time linear in the text and the needle: the text is folded
// once and searched with a Knuth-Morris-Pratt automaton made once for the
// needle. Finds what find_ci finds. The text must outlive the search.
class CaseFoldedSearch {
 public:
  CaseFoldedSearch(std::string_view haystack, std::string_view needle);
  CaseFoldedSearch(const CaseFoldedSearch&) = delete;
  CaseFoldedSearch& operator=(const CaseFoldedSearch&) = delete;
  ~CaseFoldedSearch();
  // Byte position of the first occurrence at or after byte `from`, or npos.
  std::size_t find(std::size_t from = 0) const;

 private:
  std::string_view text_;  // the text itself, for a needle of ASCII only
  bool matches_nothing_ = false;
  // The needle is as long as the (folded) text: found at its beginning
  // unless it matches nothing.
  bool whole_ = false;
  std::string folded_;
  std::string needle_;
  // For each code point of the text (and its end): its byte position in the
  // text and in the folded text. Empty when folding keeps every position.
  // (A text of 1 GiB or more is refused with std::length_error.)
  std::vector<std::uint32_t> text_at_;
  std::vector<std::uint32_t> folded_at_;
  struct Searchers;  // made once for the needle
  std::unique_ptr<Searchers> searchers_;
};
bool starts_with_ci(std::string_view text, std::string_view prefix);

// Offset of the first byte that does not begin a valid UTF-8 sequence, or
// nothing when the whole text is valid UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// The same check for a part of the text, so that parts can be checked side
// by side: the first invalid byte among the sequences that begin in
// [begin, end), found as first_invalid_utf8 finds it when nothing before
// `begin` is invalid (a sequence may run on past `end`). However the text is
// cut into consecutive parts, the first part that finds something finds what
// first_invalid_utf8 finds over the whole text.
std::optional<std::size_t> first_invalid_utf8_in(std::string_view text, std::size_t begin, std::size_t end);

// Whether every byte of a text is ASCII.
bool is_ascii(std::string_view text);

// Number of code points of a UTF-8 text (invalid bytes count one each).
std::size_t utf8_length(std::string_view text);

}  // namespace korvane
