// Small operations on the texts typed into the editors' fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The text without white space at either end.
inline std::string trim_typed(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(kWhite);
  return std::string(text.substr(first, last - first + 1));
}

// Holds a blank or other white space.
inline bool has_blank(std::string_view text) { return text.find_first_of(" \t\n\r\f\v") != std::string_view::npos; }

// The pieces of a text split at every single blank: two blanks in a row give
// an empty piece.
inline std::vector<std::string> split_at_blanks(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(' ', start)) != std::string::npos; start = at + 1)
    pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace korvane
