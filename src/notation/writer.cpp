// The writer of the value notation: `mold` (read back as the same value),
// `form` (plain text) and the file writers `save` and `write`.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_output.h"
#include "base/text.h"
#include "notation/notation.h"

namespace korvane {

namespace {

// Four spaces per nesting level; level 0 appends nothing.
void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); }

// The written form of a float, appended.
void append_mold_float(std::string& out, double d) {
  // NaN and both infinities get fixed spellings before to_chars, so the numeric paths below only
  // see finite values.
  if (std::isnan(d)) {
    out += "1.#NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "1.#INF" : "-1.#INF";
    return;
  }
  char buf[64];
  double a = std::fabs(d);
  // Zero and magnitudes from 1e-6 up to but not including 1e16 use shortest fixed notation;
  // anything outside that range goes to scientific notation.
  if (a == 0 || (a >= 1e-6 && a < 1e16)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, end);
    // A fixed result without a point gets ".0" so it still reads as a float: 3 becomes "3.0" and
    // -0.0 becomes "-0.0", while 0.5 stays "0.5".
    if (std::char_traits<char>::find(buf, static_cast<std::size_t>(end - buf), '.') == nullptr) out += ".0";
    return;
  }
  // Scientific: "1.5e+20" becomes "1.5e20", "1e-07" becomes "1e-7".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, end);
  std::size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  std::string sign = s[e + 1] == '-' ? "-" : "";
  // The search skips the exponent sign and its leading zeros. For "1e-07", e is 1, the sign is
  // "-", and the first non-zero digit is at index 4, giving "1e-7". An exponent made only of zeros
  // falls back to "0".
  std::size_t digits = s.find_first_not_of('0', e + 2);
  out += mantissa + "e" + sign + (digits == std::string::npos ? "0" : s.substr(digits));
}

const char kHex[] = "0123456789ABCDEF";

// Writes the code as one or two uppercase hex digits inside "^(" and ")": 0x85 gives "^(85)" and
// 0x05 gives "^(5)".
void escape_hex(std::string& out, unsigned code) {
  out += "^(";
  if (code >= 16) out += kHex[code >> 4];
  out += kHex[code & 15];
  out += ')';
}

// Braces are used when the text holds a double quote, has three or more line feeds, or is 50 or
// more long by utf8_length. always_quoted forces double quotes whatever the content.
void mold_string(std::string& out, std::string_view s, bool always_quoted = false) {
  std::size_t line_feeds = 0;
  bool has_quote = false;
  for (char c : s) {
    if (c == '\n') ++line_feeds;
    if (c == '"') has_quote = true;
  }
  bool braces = !always_quoted && (has_quote || line_feeds >= 3 || utf8_length(s) >= 50);

  // In braces: which opening braces have a matching closing brace later.
  std::vector<bool> matched;
  // Pairs braces with a stack, so each '}' closes the latest open '{'. A '{' that is never closed
  // stays false: for "{a}{", index 0 is true and index 3 is false.
  if (braces) {
    matched.assign(s.size(), false);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '{') {
        open.push_back(i);
      } else if (s[i] == '}' && !open.empty()) {
        matched[open.back()] = true;
        open.pop_back();
      }
    }
  }

  out += braces ? '{' : '"';
  int depth = 0;
  bool unmatched_seen = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // A 0xC2 byte followed by 0x80..0x9F is the two-byte form of U+0080..U+009F. It is written as
    // a hex escape of the second byte, which equals the code point, and that byte is consumed.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      escape_hex(out, static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else if (c == 0x1E) {
      escape_hex(out, c);
    } else if (c == '\t') {
      out += "^-";
    } else if (c == '\n') {
      out += "^/";
    } else if (c < 0x20) {
      out += '^';
      out += static_cast<char>(c + 64);
    } else if (c == 0x7F) {
      out += "^~";
    } else if (c == '^') {
      out += "^^";
    } else if (!braces && c == '"') {
      out += "^\"";
    } else if (braces && c == '{') {
      // After the first unmatched '{' is escaped, every later '{' is escaped too, even a matched
      // one. A '}' is literal only while a literal '{' is still open (depth > 0).
      if (!unmatched_seen && matched[i]) {
        ++depth;
        out += '{';
      } else {
        unmatched_seen = true;
        out += "^{";
      }
    } else if (braces && c == '}') {
      if (depth > 0) {
        --depth;
        out += '}';
      } else {
        out += "^}";
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  out += braces ? '}' : '"';
}

void mold_value(std::string& out, const Value& v, int level);

// The values of a block at nesting `level`; marks give line feeds and, on the
// first value, one more level of indentation.
void mold_values(std::string& out, const Series& items, int level, bool only) {
  // If the first item carries a new-line mark outside only mode, the contents are indented one
  // level deeper and the closing bracket goes on its own line at level. In only mode the first
  // item's mark adds no leading line feed.
  bool first_marked = !items.empty() && items.front().new_line() && !only;
  int inner = first_marked ? level + 1 : level;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].new_line() && !(only && i == 0)) {
      out += '\n';
      indent(out, inner);
    }
    mold_value(out, items[i], inner);
    if (i + 1 < items.size()) out += ' ';
  }
  if (first_marked) {
    out += '\n';
    indent(out, level);
  }
}

void mold_key(std::string& out, const Value& key) {
  // Word-like keys are written as their text plus a colon; any other key is molded at level 0.
  if (key.is_any_word()) {
    out += key.text();
    out += ':';
  } else {
    mold_value(out, key, 0);
  }
}

// Each entry goes on its own line at level + 1. The closing bracket is indented only when level is
// at least 1, and an empty map gives "#[]".
void mold_map(std::string& out, const MapData& map, int level) {
  out += "#[";
  if (!map.empty()) {
    out += '\n';
    for (const auto& [key, value] : map.entries()) {
      indent(out, level + 1);
      mold_key(out, key);
      out += ' ';
      mold_value(out, value, level + 1);
      out += '\n';
    }
    if (level >= 1) indent(out, level);
  }
  out += ']';
}

void mold_value(std::string& out, const Value& v, int level) {
  switch (v.kind()) {
    case Kind::None: out += "none"; return;
    case Kind::Logic: out += v.as_logic() ? "true" : "false"; return;
    case Kind::Integer: out += std::to_string(v.as_integer()); return;
    case Kind::Float: append_mold_float(out, v.as_float()); return;
    case Kind::Date: {
      char buf[32];
      const Date& d = v.as_date();
      // The year is zero-padded to four digits and the month and day to two.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
      out += buf;
      return;
    }
    case Kind::Word: out += v.text(); return;
    case Kind::SetWord: out += v.text(); out += ':'; return;
    case Kind::GetWord: out += ':'; out += v.text(); return;
    case Kind::LitWord: out += '\''; out += v.text(); return;
    case Kind::Issue: out += '#'; out += v.text(); return;
    case Kind::String: mold_string(out, v.text()); return;
    case Kind::Block:
    case Kind::Paren:
      // Blocks and parens share this path and differ only in their brackets.
      out += v.is_block() ? '[' : '(';
      mold_values(out, v.items(), level, false);
      out += v.is_block() ? ']' : ')';
      return;
    case Kind::Path:
    case Kind::SetPath:
    case Kind::GetPath:
    case Kind::LitPath: {
      // A get-path gets a leading ':', a lit-path a leading quote and a set-path a trailing ':'.
      // The parts in between are joined by '/'.
      if (v.is(Kind::GetPath)) out += ':';
      if (v.is(Kind::LitPath)) out += '\'';
      const Series& parts = v.items();
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        mold_value(out, parts[i], level);
      }
      if (v.is(Kind::SetPath)) out += ':';
      return;
    }
    case Kind::Map: mold_map(out, v.map_data(), level); return;
  }
}

// Values with text are appended raw, without quotes or escapes, unlike mold. Maps become "key
// value" lines, and other kinds fall back to mold.
void form_value(std::string& out, const Value& v) {
  if (v.has_text()) {
    out += v.text();
  } else if (v.is(Kind::Block) || v.is(Kind::Paren)) {
    const Series& items = v.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string text;
      // Each item is formed into its own buffer so its last character can decide the separator. No
      // space follows text ending in a tab, line feed or carriage return.
      form_value(text, items[i]);
      out += text;
      char last = text.empty() ? '\0' : text.back();
      if (i + 1 < items.size() && last != '\t' && last != '\n' && last != '\r') out += ' ';
    }
  } else if (v.is_any_path()) {
    const Series& parts = v.items();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += '/';
      form_value(out, parts[i]);
    }
  } else if (v.is_map()) {
    bool first = true;
    for (const auto& [key, value] : v.map_data().entries()) {
      if (!first) out += '\n';
      first = false;
      mold_key(out, key);
      out += ' ';
      mold_value(out, value, 0);
    }
  } else {
    mold_value(out, v, 0);
  }
}

void write_text(const std::string& path, const std::string& text) { replace_file(path, text); }

}  // namespace

void append_mold(std::string& out, const Value& v) { mold_value(out, v, 0); }

std::string mold(const Value& v, bool only) {
  std::string out;
  // With only set, a block or paren is written without its outer brackets; other kinds are molded
  // as usual.
  if (only && (v.is(Kind::Block) || v.is(Kind::Paren)))
    mold_values(out, v.items(), 0, true);
  else
    mold_value(out, v, 0);
  return out;
}

std::string mold_quoted(std::string_view text) {
  std::string out;
  // Forces double quotes even for long, multi-line or quote-holding text, where mold would choose
  // braces.
  mold_string(out, text, true);
  return out;
}

std::string form(const Value& v) {
  std::string out;
  form_value(out, v);
  return out;
}

// The file holds the block's contents without the outer brackets.
void save(const std::string& path, const Value& block) { write_text(path, mold(block, true)); }

// A string value is written as its raw text; any other value is molded.
void write(const std::string& path, const Value& v) { write_text(path, v.is_string() ? v.text() : mold(v)); }

}  // namespace korvane
