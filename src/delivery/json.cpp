#include "delivery/json.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <ostream>

#include "base/text.h"
#include "notation/notation.h"
#include "notation/pairs.h"
#include "xml/data_tree.h"

namespace korvane {

namespace {

JsonValue json_of(JsonValue::Type type, std::string text = {}) {
  JsonValue v;
  v.type = type;
  v.text = std::move(text);
  return v;
}

JsonValue json_logic(bool b) {
  JsonValue v = json_of(JsonValue::Type::Logic);
  v.logic = b;
  return v;
}

void append_json_string(std::string& out, std::string_view text);
void append_json_escaped(std::string& out, std::string_view text);

JsonValue scalar_to_json(const Value& v) {
  using T = JsonValue::Type;
  switch (v.kind()) {
    case Kind::None: return json_of(T::Null);
    case Kind::Logic: return json_logic(v.as_logic());
    case Kind::Integer: return json_of(T::Number, std::to_string(v.as_integer()));
    case Kind::Float: return std::isfinite(v.as_float()) ? json_of(T::Number, mold(v)) : json_of(T::Null);
    case Kind::String: return json_of(T::String, v.text());
    case Kind::Word:
      if (equal_ci(v.text(), "none")) return json_of(T::Null);
      if (equal_ci(v.text(), "true")) return json_logic(true);
      if (equal_ci(v.text(), "false")) return json_logic(false);
      return json_of(T::String, v.text());
    // Issues, dates, set-words and the other kinds: their written form.
    default: return json_of(T::String, mold(v));
  }
}

bool is_row_node(const Value& block) {
  if (block.is_block()) {
    const Series& items = block.items();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      if (!items[i + 1].is_block()) return true;
    return false;
  }
  bool row = false;
  for_each_pair(block, [&](const Value&, const Value& value) { row = row || !value.is_block(); });
  return row;
}

JsonValue object_of(const Value& level);

JsonValue node_to_json(const Value& block) {
  if (is_row_node(block)) return object_of(block);
  JsonValue array = json_of(JsonValue::Type::Array);
  for_each_pair(block, [&](const Value&, const Value& node) { array.items.push_back(node_to_json(node)); });
  return array;
}

JsonValue object_of(const Value& level) {
  JsonValue object = json_of(JsonValue::Type::Object);
  for_each_pair(level, [&](const Value& key, const Value& value) {
    JsonValue member = value.is_block() ? node_to_json(value) : scalar_to_json(value);
    const std::string name = value.is_block() ? key_name(key) : column_name(key);
    for (JsonMember& have : object.members) {
      if (equal_ci(have.name, name)) {
        have.value = std::move(member);
        return;
      }
    }
    object.members.push_back({name, std::move(member)});
  });
  return object;
}

void write_compact(const JsonValue& v, std::string& out) {
  switch (v.type) {
    case JsonValue::Type::Null: out += "null"; return;
    case JsonValue::Type::Logic: out += v.logic ? "true" : "false"; return;
    case JsonValue::Type::Number: out += v.text; return;
    case JsonValue::Type::String: out += json_string(v.text); return;
    case JsonValue::Type::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        write_compact(v.items[i], out);
      }
      out += ']';
      return;
    case JsonValue::Type::Object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        out += json_string(v.members[i].name);
        out += ':';
        write_compact(v.members[i].value, out);
      }
      out += '}';
      return;
  }
}

void indent_to(std::string& out, std::string_view indent, int level) {
  for (int i = 0; i < level; ++i) out += indent;
}

void write_pretty(const JsonValue& v, std::string_view indent, int level, std::string& out) {
  const bool array = v.type == JsonValue::Type::Array;
  if (!array && v.type != JsonValue::Type::Object) {
    write_compact(v, out);
    return;
  }
  const std::size_t count = array ? v.items.size() : v.members.size();
  if (count == 0) {
    out += array ? "[]" : "{}";
    return;
  }
  out += array ? "[\n" : "{\n";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",\n";
    indent_to(out, indent, level + 1);
    if (array) {
      write_pretty(v.items[i], indent, level + 1, out);
    } else {
      out += json_string(v.members[i].name);
      out += ": ";
      write_pretty(v.members[i].value, indent, level + 1, out);
    }
  }
  out += '\n';
  indent_to(out, indent, level);
  out += array ? ']' : '}';
}

// ---------------------------------------------------------------- streaming

// The pretty form written straight from the tree, piece by piece, in the
// order `object_of`, `node_to_json` and `write_pretty` would make it.
class PrettyStream {
 public:
  PrettyStream(std::ostream& out, std::string_view indent) : out_(out), indent_(indent) {
    buffer_.reserve((1u << 20) + (1u << 16));
  }
  ~PrettyStream() { flush(); }

  void object(const Value& level, int depth) {
    // Members by name, where the first stands, with the last value.
    // The member lists of the levels being written are kept for reuse.
    if (members_.size() <= static_cast<std::size_t>(depth)) members_.resize(static_cast<std::size_t>(depth) + 1);
    auto& members = members_[static_cast<std::size_t>(depth)];
    members.clear();
    std::list<std::string> owned;  // names of keys that hold no text
    const Places* places = layouts_.find(level);
    if (!places && keys_hold_text(level)) places = &layouts_.remember(level, member_places(level));
    if (places) {
      for (const MemberPlace& place : *places)
        members.emplace_back(member_name(pair_key(level, place.name_pair), pair_value(level, place.name_pair)),
                             &pair_value(level, place.value_pair));
    } else {
      for_each_pair(level, [&](const Value& key, const Value& value) {
        std::string_view name;
        if (key.has_text()) {
          name = key.text();
        } else {
          owned.push_back(key_name(key));
          name = owned.back();
        }
        if (!value.is_block()) name = without_key_marks(name);
        for (auto& member : members) {
          if (equal_ci(member.first, name)) {
            member.second = &value;
            return;
          }
        }
        members.emplace_back(name, &value);
      });
    }
    if (members.empty()) {
      text("{}");
      return;
    }
    text("{\n");
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) text(",\n");
      indent(depth + 1);
      append_json_string(buffer_, members[i].first);
      text(": ");
      value(*members[i].second, depth + 1);
    }
    text("\n");
    indent(depth);
    text("}");
  }

  void value(const Value& v, int depth) {
    if (!v.is_block()) {
      // Texts and whole numbers, the most of any document, go in directly;
      // the other kinds as `scalar_to_json` makes them.
      if (v.is_string()) {
        string(v.text());
      } else if (v.is_integer()) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, v.as_integer()).ptr;
        buffer_.append(digits, end);
      } else if (v.is_float() && std::isfinite(v.as_float())) {
        append_mold(buffer_, v);
      } else {
        write_compact(scalar_to_json(v), buffer_);
      }
      spill();
      return;
    }
    if (is_row_node(v)) {
      object(v, depth);
      return;
    }
    std::size_t count = 0;
    for_each_pair(v, [&](const Value&, const Value&) { ++count; });
    if (count == 0) {
      text("[]");
      return;
    }
    text("[\n");
    std::size_t i = 0;
    for_each_pair(v, [&](const Value&, const Value& node) {
      if (i++) text(",\n");
      indent(depth + 1);
      value(node, depth + 1);
    });
    text("\n");
    indent(depth);
    text("]");
  }

 private:
  // A long text goes out piece by piece, so that its JSON form is never
  // whole in memory beside it.
  void string(std::string_view t) {
    constexpr std::size_t kPiece = std::size_t(256) << 10;
    if (t.size() <= kPiece) {
      append_json_string(buffer_, t);
      return;
    }
    buffer_ += '"';
    for (std::size_t at = 0; at < t.size(); at += kPiece) {
      append_json_escaped(buffer_, t.substr(at, kPiece));
      spill();
    }
    buffer_ += '"';
  }
  void text(std::string_view t) {
    buffer_ += t;
    spill();
  }
  // The indentation of a depth, in one piece.
  void indent(int depth) {
    const std::size_t bytes = indent_.size() * static_cast<std::size_t>(std::max(depth, 0));
    while (indents_.size() < bytes) indents_ += indent_;
    buffer_.append(indents_, 0, bytes);
    spill();
  }
  void spill() {
    if (buffer_.size() >= (1u << 20)) flush();
  }
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

  // Where each member of a level stands among its pairs: its name is that
  // of the first pair of the name, its value that of the last.
  struct MemberPlace {
    std::size_t name_pair;
    std::size_t value_pair;
  };
  using Places = std::vector<MemberPlace>;

  static std::string_view member_name(const Value& key, const Value& value) {
    const std::string_view name = key.text();
    return value.is_block() ? name : without_key_marks(name);
  }
  static bool keys_hold_text(const Value& level) {
    bool text = true;
    for_each_pair(level, [&](const Value& key, const Value&) { text = text && key.has_text(); });
    return text;
  }
  // The places of the members of a level whose keys all hold a text.
  static Places member_places(const Value& level) {
    Places places;
    std::vector<std::string_view> names;
    std::size_t index = 0;
    for_each_pair(level, [&](const Value& key, const Value& value) {
      const std::size_t at = index++;
      const std::string_view name = member_name(key, value);
      for (std::size_t m = 0; m < names.size(); ++m) {
        if (equal_ci(names[m], name)) {
          places[m].value_pair = at;
          return;
        }
      }
      names.push_back(name);
      places.push_back({at, at});
    });
    return places;
  }

  std::ostream& out_;
  std::string_view indent_;
  std::string buffer_;
  std::string indents_;  // the indentation of the deepest level so far
  // The member places of the layouts of levels met last.
  RecentLayouts<Places> layouts_;
  // One list per depth; a deque keeps them in place as it grows.
  std::deque<std::vector<std::pair<std::string_view, const Value*>>> members_;
};

}  // namespace

void write_json_pretty(const Value& tree, std::ostream& out, std::string_view indent) {
  PrettyStream stream(out, indent);
  stream.object(tree, 0);
}

JsonValue data_block_to_json(const Value& tree) { return object_of(tree); }

JsonValue transform_data_block_to_json_ready(const Context& ctx) { return data_block_to_json(ctx.doc.data); }

void convert_data_to_JSON(Context& ctx) { ctx.doc.json_data = json_pretty(transform_data_block_to_json_ready(ctx)); }

std::string json_compact(const JsonValue& document) {
  std::string out;
  write_compact(document, out);
  return out;
}

std::string json_pretty(const JsonValue& document, std::string_view indent) {
  std::string out;
  write_pretty(document, indent, 0, out);
  return out;
}

namespace {

// The JSON string of a text, appended: runs without escapes go in whole.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_json_escaped(out, text);
  out += '"';
}

// Whether one of the eight bytes at `p` is a control character, '"' or '\\'.
bool needs_escape(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // A byte below 0x20 (high bit clear), or equal to the quote or the
  // backslash: the classic test for a zero byte, on the word and on it
  // xored with each of the two.
  const auto zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  const std::uint64_t below = (word - 0x20 * kOnes) & ~word & kHigh;
  return (below | zero_byte(word ^ ('"' * kOnes)) | zero_byte(word ^ ('\\' * kOnes))) != 0;
}

// The text as it stands between the quotes of a JSON string. Each byte is
// escaped on its own, so a text may be escaped in pieces cut anywhere.
void append_json_escaped(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight bytes at a time while none of them is escaped.
    while (i + 8 <= text.size() && !needs_escape(text.data() + i)) i += 8;
    if (i == text.size()) break;
    const char c = text[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, from, i - from);
    from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(u));
        out += escape;
      }
    }
  }
  out.append(text, from, std::string_view::npos);
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

}  // namespace korvane
