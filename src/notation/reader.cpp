// The reader of the value notation.
//
// One pass over the text with an explicit stack of open blocks, parens and
// maps, so deep nesting costs heap, not call stack; the depth is still capped
// (kMaxDepth) because everything that later walks a value (writer, compare,
// copy, destruction) does so recursively.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "notation/notation.h"

namespace korvane {

namespace {

// stack_ includes the top-level frame, so open refuses only once 1000 nested levels are already
// open. Exactly 1000 levels are therefore allowed.
constexpr std::size_t kMaxDepth = 1000;

// These bytes never occur in UTF-8. They are refused wherever text is scanned, while other
// malformed sequences pass through.
bool is_bad_byte(unsigned char c) { return c == 0xC0 || c == 0xC1 || c >= 0xF8; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// These characters end a word, number or issue token. Quotes and brackets can follow a token
// directly, with no blank between them.
bool is_delimiter(char c) {
  return is_blank(c) || c == '[' || c == ']' || c == '(' || c == ')' || c == '{' || c == '}' || c == '"' ||
         c == ';';
}
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Letters of any script (every non-ASCII character), digits and the few
// punctuation characters that words are made of.
bool is_name_char(char c) {
  auto u = static_cast<unsigned char>(c);
  // Every byte of a multi-byte UTF-8 character passes this test, lead and continuation bytes
  // alike.
  if (u >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
  switch (c) {
    case '-': case '_': case '.': case '!': case '?': case '~': case '+': case '*': case '&': case '|':
    case '=': case '<': case '>':
      return true;
    default:
      return false;
  }
}

bool is_name(std::string_view s) {
  // A name cannot start with a digit, or with a sign followed by a digit, because such text reads
  // as a number: "-1a" is not a name, but "-a" is.
  if (s.empty() || is_digit(s[0])) return false;
  if ((s[0] == '+' || s[0] == '-') && s.size() > 1 && is_digit(s[1])) return false;
  return std::all_of(s.begin(), s.end(), is_name_char);
}

// Callers have already excluded surrogates and values above 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Every fourth year is a leap year, except centuries not divisible by 400.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be between 1 and 12; read_number checks this before the call.
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// There is no overflow check, so callers pass at most 9 digits.
int digits_value(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// An open block, paren or map, or the top level of the text.
struct Frame {
  Kind kind = Kind::Block;
  bool is_map = false;
  bool new_line = false;  // the mark of the opening token
  // start and start_line give the position of the opening token, used to report a block that is
  // never closed.
  std::size_t start = 0;
  int start_line = 1;
  Series items;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : src_(text) {}

  // Reads every token into the top-level frame. A frame still open at the end of the text fails,
  // naming the innermost one at its opening position.
  Series read_all() {
    stack_.emplace_back();  // the top level
    while (true) {
      skip_blanks();
      if (pos_ >= src_.size()) break;
      read_token();
    }
    if (stack_.size() > 1) {
      const Frame& f = stack_.back();
      fail(f.is_map ? "missing \"]\" at end of map"
           : f.kind == Kind::Paren ? "missing \")\" at end of paren"
                                   : "missing \"]\" at end of block",
           f.start, f.start_line);
    }
    return std::move(stack_.back().items);
  }

 private:
  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool pending_mark_ = false;  // a line feed since the end of the previous token
  std::vector<Frame> stack_;

  // The quoted text holds at most 30 characters, counted by UTF-8 lead bytes, and stops at the end
  // of the line. Bad bytes are shown as '?'. The throw discards all partial work.
  [[noreturn]] void fail(const std::string& what, std::size_t at, int at_line) const {
    std::string near;
    std::size_t chars = 0;
    for (std::size_t i = at; i < src_.size() && src_[i] != '\n'; ++i) {
      auto u = static_cast<unsigned char>(src_[i]);
      bool lead = (u & 0xC0) != 0x80;
      if (lead && ++chars > 30) break;
      near += is_bad_byte(u) ? '?' : src_[i];
    }
    throw SyntaxError(what, at_line, near);
  }

  // A comment runs to the end of its line, but the line feed is left for the next pass, so it
  // still counts a line and sets the mark.
  void skip_blanks() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        ++line_;
        pending_mark_ = true;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == ';') {
        while (pos_ < src_.size() && src_[pos_] != '\n') {
          if (is_bad_byte(static_cast<unsigned char>(src_[pos_]))) fail("invalid byte in comment", pos_, line_);
          ++pos_;
        }
      } else {
        return;
      }
    }
  }

  void add(Value v, bool mark) {
    v.set_new_line(mark);
    stack_.back().items.push_back(std::move(v));
  }

  // The depth is checked before the frame is pushed. width is 1 for "[" and "(" and 2 for "#[".
  void open(Kind kind, bool is_map, std::size_t width, bool mark) {
    if (stack_.size() > kMaxDepth)
      fail(std::string("nesting deeper than ") + std::to_string(kMaxDepth) + " levels in " +
               (is_map ? "map" : kind == Kind::Paren ? "paren" : "block"),
           pos_, line_);
    Frame f;
    f.kind = kind;
    f.is_map = is_map;
    f.new_line = mark;
    f.start = pos_;
    f.start_line = line_;
    stack_.push_back(std::move(f));
    pos_ += width;
  }

  void close(char c) {
    Frame& top = stack_.back();
    // The top level expects no closing character (0), so any "]" or ")" there fails. A map closes
    // with "]", like a block, and a block opened with "[" cannot close with ")".
    char expected = stack_.size() == 1 ? 0 : (top.kind == Kind::Paren ? ')' : ']');
    if (c != expected) {
      const char* kind = stack_.size() == 1 ? "text" : top.is_map ? "map" : top.kind == Kind::Paren ? "paren" : "block";
      fail(std::string("unexpected \"") + c + "\" in " + kind, pos_, line_);
    }
    ++pos_;
    Frame f = std::move(top);
    stack_.pop_back();
    Value v;
    if (f.is_map) {
      // The map is checked here so that errors point at its opening. to_map then merges duplicate
      // keys and clears the marks of the values.
      if (f.items.size() % 2 != 0) fail("odd number of values in map", f.start, f.start_line);
      for (std::size_t i = 0; i < f.items.size(); i += 2) {
        Kind k = f.items[i].kind();
        if (k == Kind::None || f.items[i].is_series() || k == Kind::Map)
          fail(std::string("invalid map key (") + kind_name(k) + ")", f.start, f.start_line);
      }
      v = to_map(Value::block(std::move(f.items)));
    } else {
      v = Value::block(std::move(f.items), f.kind);
    }
    // The map or block gets the mark of its opening token, not of its closing one.
    add(std::move(v), f.new_line);
  }

  void read_token() {
    // A line feed seen since the previous token marks this token, and the flag is consumed here.
    bool mark = pending_mark_;
    pending_mark_ = false;
    char c = src_[pos_];
    switch (c) {
      case '[': open(Kind::Block, false, 1, mark); return;
      case '(': open(Kind::Paren, false, 1, mark); return;
      case ']':
      case ')': close(c); return;
      case '"': add(Value::string(read_quoted()), mark); return;
      case '{': add(Value::string(read_braced()), mark); return;
      // fail never returns, so no case falls through here.
      case '}': fail("unexpected \"}\" outside a string", pos_, line_);
      case '#':
        // "#[" opens a map, "#(" starts a construction, and anything else reads as an issue.
        if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '[') {
          open(Kind::Block, true, 2, mark);
          return;
        }
        if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '(') {
          add(read_construction(), mark);
          return;
        }
        add(read_issue(), mark);
        return;
      default:
        add(read_word_or_number(), mark);
        return;
    }
  }

  // The run of characters up to the next delimiter.
  std::string_view scan_token(const char* kind) {
    // The result can be empty when the current character is a delimiter; callers treat an empty
    // token as an error.
    std::size_t start = pos_;
    while (pos_ < src_.size() && !is_delimiter(src_[pos_])) {
      if (is_bad_byte(static_cast<unsigned char>(src_[pos_])))
        fail(std::string("invalid byte in ") + kind, pos_, line_);
      ++pos_;
    }
    return src_.substr(start, pos_ - start);
  }

  // One caret escape; pos_ is just after the caret.
  void read_escape(std::string& out, bool quoted, std::size_t string_start, int string_line) {
    // at points at the caret, so a malformed escape is reported from the caret itself.
    std::size_t at = pos_ - 1;
    int at_line = line_;
    // A caret at the very end of the text is reported as an unclosed string, at the string's
    // start.
    if (pos_ >= src_.size())
      fail(quoted ? "missing closing quote of string" : "missing \"}\" at end of string", string_start, string_line);
    char e = src_[pos_];
    auto u = static_cast<unsigned char>(e);
    if (is_bad_byte(u)) fail("invalid byte in string", pos_, line_);
    ++pos_;
    switch (e) {
      case '"': out += '"'; return;
      case '-': out += '\t'; return;
      case '/': out += '\n'; return;
      case '^': out += '^'; return;
      case '{': out += '{'; return;
      case '}': out += '}'; return;
      case '~': out += '\x7F'; return;
      case '@': out += '\0'; return;
      case '[': out += '\x1B'; return;
      case '\\': out += '\x1C'; return;
      case ']': out += '\x1D'; return;
      case '_': out += '\x1F'; return;
      // A caret followed by a raw line feed is allowed only in braced strings, where it gives a
      // line feed and keeps the line count right.
      case '\n':
        if (quoted) fail("raw line feed in string", string_start, string_line);
        ++line_;
        out += '\n';
        return;
      case '(': {
        std::size_t close = src_.find(')', pos_);
        // ")" must come within 7 characters of pos_, so a name has at most 6 characters:
        // "^(10FFFF)" is accepted, "^(1234567)" fails.
        std::size_t limit = std::min(src_.size(), pos_ + 7);
        if (close == std::string_view::npos || close >= limit) fail("malformed escape in string", at, at_line);
        std::string name(src_.substr(pos_, close - pos_));
        // ASCII is lowercased, so both the names and the hex digits ignore letter case.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; });
        static const std::pair<const char*, char> names[] = {{"null", '\0'}, {"back", '\b'}, {"tab", '\t'},
                                                             {"line", '\n'}, {"page", '\f'}, {"esc", '\x1B'},
                                                             {"del", '\x7F'}};
        for (const auto& [n, ch] : names)
          if (name == n) {
            out += ch;
            pos_ = close + 1;
            return;
          }
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_hex))
          fail("malformed escape in string", at, at_line);
        std::uint32_t cp = 0;
        // Example: "^(e9)" gives 0xE9, which append_utf8 writes as the two bytes C3 A9.
        for (char h : name) cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : h - 'a' + 10);
        // Surrogates and values beyond the Unicode range are refused.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("malformed escape in string", at, at_line);
        append_utf8(out, cp);
        pos_ = close + 1;
        return;
      }
      default:
        break;
    }
    // A letter gives a control character: ^A and ^a give 1, ^M gives 13, ^Z gives 26. OR-ing with
    // 0x20 lowercases the letter first.
    if ((e >= 'A' && e <= 'Z') || (e >= 'a' && e <= 'z')) {
      out += static_cast<char>((e | 0x20) - 'a' + 1);
      return;
    }
    // Any other character stands for itself (all bytes of it).
    out += e;
    // The continuation bytes of a multi-byte character after a caret are copied too, so the
    // character stays whole. Copying stops at the first byte that is not a continuation.
    if (u >= 0xC0) {
      std::size_t len = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : 2;
      for (std::size_t i = 1; i < len && pos_ < src_.size() &&
                              (static_cast<unsigned char>(src_[pos_]) & 0xC0) == 0x80;
           ++i)
        out += src_[pos_++];
    }
  }

  // A quoted string must end on its own line; a raw line feed fails at the string's start.
  std::string read_quoted() {
    std::size_t start = pos_;
    int start_line = line_;
    ++pos_;
    std::string out;
    while (true) {
      if (pos_ >= src_.size()) fail("missing closing quote of string", start, start_line);
      char c = src_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\n') fail("raw line feed in string", start, start_line);
      if (is_bad_byte(static_cast<unsigned char>(c))) fail("invalid byte in string", pos_, line_);
      ++pos_;
      if (c == '^')
        read_escape(out, true, start, start_line);
      else
        out += c;
    }
  }

  // Braces nest: "{a{b}c}" gives "a{b}c". Escaped braces leave the depth unchanged.
  std::string read_braced() {
    std::size_t start = pos_;
    int start_line = line_;
    ++pos_;
    std::string out;
    int depth = 1;
    while (true) {
      if (pos_ >= src_.size()) fail("missing \"}\" at end of string", start, start_line);
      char c = src_[pos_];
      if (is_bad_byte(static_cast<unsigned char>(c))) fail("invalid byte in string", pos_, line_);
      ++pos_;
      if (c == '^') {
        read_escape(out, false, start, start_line);
        continue;
      }
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        // The closing brace that ends the string is not added to it.
        if (--depth == 0) return out;
      } else if (c == '\n') {
        ++line_;
      }
      out += c;
    }
  }

  Value read_construction() {
    std::size_t start = pos_;
    std::size_t close = src_.find(')', pos_);
    // ")" must lie at most 8 bytes after "#". In "#(false)" it lies 7 bytes after. Only the three
    // names below are accepted, and anything else fails at the "#".
    if (close != std::string_view::npos && close - start <= 8) {
      std::string_view name = src_.substr(start + 2, close - start - 2);
      Value v;
      bool ok = true;
      if (name == "none")
        v = Value::none();
      else if (name == "true")
        v = Value::logic(true);
      else if (name == "false")
        v = Value::logic(false);
      else
        ok = false;
      if (ok) {
        pos_ = close + 1;
        return v;
      }
    }
    fail("invalid construction", start, line_);
  }

  Value read_issue() {
    std::size_t start = pos_;
    ++pos_;
    std::string_view name = scan_token("issue");
    // "#" followed by a delimiter gives an empty name and fails.
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) fail("invalid issue", start, line_);
    return Value::issue(std::string(name));
  }

  Value read_word_or_number() {
    std::size_t start = pos_;
    char c = src_[pos_];
    // A token is a number when it starts with a digit, or with a sign followed by a digit;
    // anything else is a word.
    bool numeric = is_digit(c) || ((c == '+' || c == '-') && pos_ + 1 < src_.size() && is_digit(src_[pos_ + 1]));
    std::string_view t = scan_token(numeric ? "number" : "word");
    if (numeric) return read_number(t, start);
    return read_word(t, start);
  }

  Value read_number(std::string_view t, std::size_t start) {
    // Ten characters in the shape NNNN-NN-NN always read as a date, and an impossible day fails:
    // day 29 of month 02 is accepted only in a leap year.
    if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
      bool shape = true;
      for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) shape = shape && is_digit(t[i]);
      if (shape) {
        int y = digits_value(t.substr(0, 4)), m = digits_value(t.substr(5, 2)), d = digits_value(t.substr(8, 2));
        if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) fail("invalid date", start, line_);
        return Value::date(Date{y, m, d});
      }
    }
    std::size_t i = 0;
    std::string clean;  // without group marks and leading plus
    // A leading "+" is dropped and a "-" is kept.
    if (t[i] == '+' || t[i] == '-') {
      if (t[i] == '-') clean += '-';
      ++i;
    }
    // Any ".", "e" or "E" in the token makes it a float.
    bool is_float = t.find_first_of(".eE") != std::string_view::npos;
    const char* kind = is_float ? "invalid float" : "invalid integer";
    // Digits with single group marks between them.
    auto digits = [&](bool allow_marks) -> std::size_t {
      std::size_t count = 0;
      while (i < t.size()) {
        if (is_digit(t[i])) {
          clean += t[i++];
          ++count;
        } else if (allow_marks && t[i] == '\'' && count > 0 && i + 1 < t.size() && is_digit(t[i + 1])) {
          ++i;
        } else {
          break;
        }
      }
      return count;
    };
    std::size_t int_digits = digits(true);
    if (int_digits == 0) fail(kind, start, line_);
    if (i < t.size() && t[i] == '.') {
      clean += t[i++];
      if (digits(true) == 0) fail(kind, start, line_);
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      clean += 'e';
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) clean += t[i++];
      // The exponent takes no group marks.
      if (digits(false) == 0) fail(kind, start, line_);
    }
    if (i != t.size()) fail(kind, start, line_);
    // Up to 10 integer digits are parsed, and the result stays an integer only within the 32-bit
    // range. Both "3000000000" and any 11-digit integer become floats.
    if (!is_float && int_digits <= 10) {
      long long v = 0;
      std::from_chars(clean.data(), clean.data() + clean.size(), v);
      if (v >= INT32_MIN && v <= INT32_MAX) return Value::integer(static_cast<std::int32_t>(v));
    }
    double d = 0;
    auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), d);
    // An out-of-range float such as 1e999 makes from_chars report an error, so it fails.
    if (ec != std::errc() || end != clean.data() + clean.size()) fail("invalid float", start, line_);
    return Value::floating(d);
  }

  // A leading "'" makes a lit-word and a leading ":" a get-word. A trailing ":" makes a set-word,
  // but only for a plain word, so "a:" gives a set-word "a" and ":a:" fails.
  Value read_word(std::string_view t, std::size_t start) {
    Kind kind = Kind::Word;
    std::string_view body = t;
    if (!body.empty() && body[0] == '\'') {
      kind = Kind::LitWord;
      body.remove_prefix(1);
    } else if (!body.empty() && body[0] == ':') {
      kind = Kind::GetWord;
      body.remove_prefix(1);
    }
    if (body.size() > 1 && body.back() == ':') {
      if (kind != Kind::Word) fail("invalid word", start, line_);
      kind = Kind::SetWord;
      body.remove_suffix(1);
    }
    // The division words.
    if (body == "/" || body == "//") return Value::word(std::string(body), kind);
    if (body.find('/') == std::string_view::npos) {
      if (!is_name(body)) fail("invalid word", start, line_);
      return Value::word(std::string(body), kind);
    }
    // The first segment must be a name. Later segments may also be an integer of up to 9 digits or
    // a get-word: "a/1/:b" gives a word a, the integer 1 and a get-word b. An empty segment, as in
    // "a//b", fails.
    Series parts;
    std::size_t from = 0;
    while (true) {
      std::size_t slash = body.find('/', from);
      std::string_view seg = body.substr(from, slash == std::string_view::npos ? body.npos : slash - from);
      if (is_name(seg)) {
        parts.push_back(Value::word(std::string(seg)));
      } else if (!parts.empty() && !seg.empty() && seg.size() <= 9 &&
                 std::all_of(seg.begin(), seg.end(), is_digit)) {
        parts.push_back(Value::integer(digits_value(seg)));
      } else if (!parts.empty() && seg.size() > 1 && seg[0] == ':' && is_name(seg.substr(1))) {
        parts.push_back(Value::word(std::string(seg.substr(1)), Kind::GetWord));
      } else {
        fail("invalid path", start, line_);
      }
      if (slash == std::string_view::npos) break;
      from = slash + 1;
    }
    Kind path_kind = kind == Kind::SetWord   ? Kind::SetPath
                     : kind == Kind::GetWord ? Kind::GetPath
                     : kind == Kind::LitWord ? Kind::LitPath
                                             : Kind::Path;
    return Value::block(std::move(parts), path_kind);
  }
};

// The whole text must be exactly one word of any kind, so "a b" fails. The error quotes at most 60
// bytes of the text. The word is converted to the requested kind and its mark is cleared.
Value read_one_word(std::string_view text, Kind kind) {
  Series items = Reader(text).read_all();
  if (items.size() != 1 || !items[0].is_any_word())
    throw Failure("script", "Not a word: " + std::string(text.substr(0, 60)));
  return items[0].as_word_kind(kind).with_new_line(false);
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  // The mark is removed only at the very start of the text.
  return text.substr(0, kMark.size()) == kMark ? text.substr(kMark.size()) : text;
}

Value to_block(std::string_view text) { return Value::block(Reader(text).read_all()); }

Value load(std::string_view text) {
  Series items = Reader(text).read_all();
  // A single value is unwrapped and its mark cleared. "" gives an empty block, and "1 2" a block
  // of two values.
  if (items.size() == 1) return items[0].with_new_line(false);
  return Value::block(std::move(items));
}

// The file is read in 64 KiB chunks. A read error after a successful open still throws an "access"
// Failure. A syntax error is thrown again with the path in its message.
Value load_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw Failure("access", "Cannot open file: " + path);
  std::string text;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw Failure("access", "Cannot read file: " + path);
  try {
    return load(without_byte_order_mark(text));
  } catch (const SyntaxError& e) {
    throw e.in_file(path);
  }
}

Value to_word(std::string_view text) { return read_one_word(text, Kind::Word); }
Value to_set_word(std::string_view text) { return read_one_word(text, Kind::SetWord); }

}  // namespace korvane
