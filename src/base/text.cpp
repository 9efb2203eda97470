#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace korvane {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string casefold(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  utf8proc_uint8_t* folded = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &folded,
                                    static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD));
  if (n < 0) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  std::string out(reinterpret_cast<char*>(folded), static_cast<std::size_t>(n));
  std::free(folded);
  return out;
}

bool equal_ci(std::string_view a, std::string_view b) {
  // Case folding maps character by character and never to nothing: over a
  // common ASCII beginning the folded forms agree exactly where the lowered
  // letters do, so the first ASCII difference, or a longer text after an
  // ASCII common part, decides at once. Only a non-ASCII character needs
  // the folding.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    if ((ca | cb) & 0x80) return casefold(a) == casefold(b);
    if (ca != cb && ascii_lower(static_cast<char>(ca)) != ascii_lower(static_cast<char>(cb))) return false;
  }
  return a.size() == b.size();
}

namespace {

// Scans `text` from byte `from` for `needle` (Knuth-Morris-Pratt: every text
// byte is looked at a bounded number of times on average, whatever the
// needle), the text's bytes taken through `map`. Calls `accept` with the
// beginning of every occurrence, overlapping ones included, and ends at the
// first it accepts; npos when there is none.
template <class Map, class Accept>
std::size_t scan(std::string_view text, std::size_t from, std::string_view needle, const std::uint32_t* border,
                 Map map, Accept accept) {
  const char* const t = text.data();
  const char* const n = needle.data();
  const std::size_t size = text.size(), length = needle.size();
  std::size_t matched = 0;
  for (std::size_t i = from; i < size; ++i) {
    const char c = map(t[i]);
    while (matched > 0 && n[matched] != c) matched = border[matched - 1];
    if (n[matched] == c) ++matched;
    if (matched == length) {
      const std::size_t begin = i + 1 - matched;
      if (accept(begin)) return begin;
      matched = border[matched - 1];
    }
  }
  return std::string_view::npos;
}

// Hands `take(at, folded)` every code point of `text` in turn: where it
// begins and what it folds to. A byte that begins no valid sequence folds to
// the byte 0xFF, never part of valid UTF-8, so never of a folded needle.
template <class Take>
void each_folded_code_point(std::string_view text, Take&& take) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      const char lowered = ascii_lower(static_cast<char>(lead));
      take(at, std::string_view(&lowered, 1));
      ++at;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t len = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (len <= 0) {
      take(at, std::string_view("\xff", 1));
      ++at;
      continue;
    }
    utf8proc_int32_t mapped[8];
    int last_boundclass = 0;
    const utf8proc_ssize_t count = utf8proc_decompose_char(cp, mapped, 8, UTF8PROC_CASEFOLD, &last_boundclass);
    if (count < 0 || count > 8) {
      take(at, text.substr(at, static_cast<std::size_t>(len)));
    } else {
      char folded[32];
      std::size_t size = 0;
      for (utf8proc_ssize_t k = 0; k < count; ++k)
        size += static_cast<std::size_t>(
            utf8proc_encode_char(mapped[k], reinterpret_cast<utf8proc_uint8_t*>(folded + size)));
      take(at, std::string_view(folded, size));
    }
    at += static_cast<std::size_t>(len);
  }
}

}  // namespace

// For every prefix of the needle, the length of its longest proper prefix
// that is also its suffix: made once per needle, in time linear in it.
struct CaseFoldedSearch::Searchers {
  explicit Searchers(std::string_view needle) : border(new std::uint32_t[needle.size() + 1]) {
    const char* const n = needle.data();
    std::uint32_t* const b = border.get();
    std::uint32_t k = 0;
    b[0] = 0;
    for (std::size_t i = 1; i < needle.size(); ++i) {
      while (k > 0 && n[i] != n[k]) k = b[k - 1];
      if (n[i] == n[k]) ++k;
      b[i] = k;
    }
  }
  std::unique_ptr<std::uint32_t[]> border;  // not zeroed: every entry is written
};

CaseFoldedSearch::~CaseFoldedSearch() = default;

CaseFoldedSearch::CaseFoldedSearch(std::string_view haystack, std::string_view needle) {
  if (is_ascii(needle)) {
    // Folding of ASCII letters never changes byte lengths, and non-ASCII bytes
    // of the text never equal an ASCII needle byte: the text is searched
    // as it is, its ASCII letters compared lowered.
    needle_.assign(needle);
    for (char& c : needle_) c = ascii_lower(c);
    text_ = haystack;
    // A needle longer than the text is found nowhere, and one as long as it
    // only at its beginning: neither has its table made.
    if (needle_.size() > text_.size()) {
      matches_nothing_ = true;
    } else if (needle_.size() == text_.size()) {
      whole_ = true;
      for (std::size_t i = 0; i < needle_.size() && !matches_nothing_; ++i)
        matches_nothing_ = ascii_lower(text_[i]) != needle_[i];
    } else {
      searchers_ = std::make_unique<Searchers>(needle_);
    }
    return;
  }
  // Otherwise an occurrence begins at a code point of the text, and the
  // code points from there fold to exactly the folded needle: the folded
  // text is searched, and an occurrence counts where it begins and ends at
  // the folded edges of code points. A byte that begins no valid sequence
  // counts as a code point of its own that matches nothing in a needle.
  needle_ = casefold(needle);
  if (haystack.size() >= (std::size_t(1) << 30)) throw std::length_error("text too long to search");
  // A needle that is no valid UTF-8 matches no run of code points.
  if (first_invalid_utf8(needle_)) {
    matches_nothing_ = true;
    return;
  }
  // A needle longer than the text folded is found nowhere, and one as long
  // only as the whole text: when it is at least as long as the text as it
  // is, the text is folded once without keeping anything, counted and
  // compared with it, and nothing more is made in either case.
  if (needle_.size() >= haystack.size()) {
    std::size_t folded_size = 0;
    bool same = true;
    each_folded_code_point(haystack, [&](std::size_t, std::string_view piece) {
      same = same && folded_size + piece.size() <= needle_.size() &&
             std::string_view(needle_).substr(folded_size, piece.size()) == piece;
      folded_size += piece.size();
    });
    if (needle_.size() > folded_size) {
      matches_nothing_ = true;
      return;
    }
    if (needle_.size() == folded_size) {
      whole_ = true;
      matches_nothing_ = !same;
      return;
    }
  }
  folded_.reserve(haystack.size() + haystack.size() / 8);
  text_at_.reserve(haystack.size() + 1);
  folded_at_.reserve(haystack.size() + 1);
  each_folded_code_point(haystack, [&](std::size_t at, std::string_view piece) {
    text_at_.push_back(static_cast<std::uint32_t>(at));
    folded_at_.push_back(static_cast<std::uint32_t>(folded_.size()));
    folded_ += piece;
  });
  text_at_.push_back(static_cast<std::uint32_t>(haystack.size()));
  folded_at_.push_back(static_cast<std::uint32_t>(folded_.size()));
  if (needle_.size() > folded_.size()) matches_nothing_ = true;
  else searchers_ = std::make_unique<Searchers>(needle_);
}

std::size_t CaseFoldedSearch::find(std::size_t from) const {
  const std::size_t text_size = text_at_.empty() ? text_.size() : text_at_.back();
  if (from > text_size || matches_nothing_) return std::string_view::npos;
  if (needle_.empty()) return from;
  // A needle as long as the (folded) text, found or not at its beginning.
  if (whole_) return from == 0 ? 0 : std::string_view::npos;
  if (text_at_.empty() && text_.size() - from < needle_.size()) return std::string_view::npos;
  const std::uint32_t* const border = searchers_->border.get();
  if (text_at_.empty())
    return scan(text_, from, needle_, border, [](char c) { return ascii_lower(c); }, [](std::size_t) { return true; });
  // The first code point at or after `from`; an occurrence counts where it
  // begins and ends at the folded edges of code points.
  auto point = std::lower_bound(text_at_.begin(), text_at_.end(), from) - text_at_.begin();
  auto edge = folded_at_.begin() + point;
  const std::size_t found = scan(folded_, folded_at_[static_cast<std::size_t>(point)], needle_, border,
                                 [](char c) { return c; }, [&](std::size_t begin) {
                                   edge = std::lower_bound(edge, folded_at_.end(), begin);
                                   return edge != folded_at_.end() && *edge == begin &&
                                          std::binary_search(edge, folded_at_.end(), begin + needle_.size());
                                 });
  if (found == std::string_view::npos) return found;
  return text_at_[static_cast<std::size_t>(edge - folded_at_.begin())];
}

std::size_t find_ci(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from > haystack.size()) return std::string_view::npos;
  const std::size_t found = CaseFoldedSearch(haystack.substr(from), needle).find(0);
  return found == std::string_view::npos ? found : found + from;
}

bool contains_ci(std::string_view haystack, std::string_view needle) {
  return find_ci(haystack, needle) != std::string_view::npos;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (is_ascii(prefix)) {
    if (text.size() < prefix.size()) return false;
    return equal_ci(text.substr(0, prefix.size()), prefix);
  }
  return find_ci(text, prefix) == 0;
}

namespace {

// Bytes of the sequence that `lead` begins: 1 to 4, or 0 when no sequence
// begins with it.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where the walk over sequences from the start of the text comes to `begin`
// or just past it, when everything before is valid: the end of the sequence
// that begins last before `begin`, if it runs past it. In valid text every
// byte that is not a continuation byte begins a sequence, and a sequence is
// at most 4 bytes, so the 3 bytes before `begin` tell. When they tell
// nothing sensible, something before `begin` is invalid and whatever is
// returned does not matter.
std::size_t walk_position_at(const unsigned char* p, std::size_t begin) {
  for (std::size_t back = 1; back <= 3 && back <= begin; ++back) {
    const unsigned char c = p[begin - back];
    if ((c & 0xC0) != 0x80) return std::max(begin, begin - back + sequence_length(c));
  }
  return begin;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8_in(std::string_view text, std::size_t begin, std::size_t end) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  end = std::min(end, n);
  if (begin >= end) return std::nullopt;
  std::size_t i = walk_position_at(p, begin);
  while (i < end) {
    // ASCII goes eight bytes at a time.
    while (i + 8 <= end) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= end) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(c);
    if (len == 0 || i + len > n) return i;
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += len;
  }
  return std::nullopt;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  return first_invalid_utf8_in(text, 0, text.size());
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace korvane
