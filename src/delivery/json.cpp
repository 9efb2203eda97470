#include "delivery/json.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <ostream>

#include "base/parallel.h"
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

// An element or a member of a level being written: its name (members only)
// and its value.
using Child = std::pair<std::string_view, const Value*>;

// The elements of a level being written: the members of an object, found
// beforehand, or the elements of a list, read where they stand in its block
// (a list of millions of rows needs no second list of them).
class Elements {
 public:
  explicit Elements(const std::vector<Child>& members) : members_(&members) {}
  explicit Elements(const Series& pairs) : pairs_(&pairs) {}
  std::size_t size() const { return members_ ? members_->size() : pairs_->size() / 2; }
  bool empty() const { return size() == 0; }
  bool named() const { return members_ != nullptr; }
  std::string_view name(std::size_t i) const { return (*members_)[i].first; }
  const Value& value(std::size_t i) const { return members_ ? *(*members_)[i].second : (*pairs_)[2 * i + 1]; }

 private:
  const std::vector<Child>* members_ = nullptr;
  const Series* pairs_ = nullptr;
};

// Where each member of a level stands among its pairs: its name is that
// of the first pair of the name, its value that of the last.
struct MemberPlace {
  std::size_t name_pair;
  std::size_t value_pair;
};
using Places = std::vector<MemberPlace>;

class PiecesOfList;

// Threads for a long list: the file takes the text no faster than a few
// threads make it, and the one that hands the pieces on makes none while
// the others do.
std::size_t default_threads() { return std::min<std::size_t>(worker_count(), 5); }

// The pretty form written straight from the tree, piece by piece, in the
// order `object_of`, `node_to_json` and `write_pretty` would make it.
//
// A stream with an output hands its text on as it grows, and goes on with a
// long list in pieces written side by side (`JsonPieces`); one without keeps
// its text: it writes such a piece.
class PrettyStream {
 public:
  PrettyStream(std::ostream* out, std::string_view indent, const JsonPieces* pieces)
      : out_(out), indent_(indent), pieces_(pieces) {
    if (out_) buffer_.reserve((1u << 20) + (1u << 16));
  }
  ~PrettyStream() {
    if (out_) flush();
  }
  PrettyStream(const PrettyStream&) = delete;
  PrettyStream& operator=(const PrettyStream&) = delete;

  void object(const Value& level, int depth) {
    // Members by name, where the first stands, with the last value.
    std::vector<Child>& members = children(depth);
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
    level_of(Elements(members), depth, '{', '}');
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
    level_of(Elements(v.items()), depth, '[', ']');
  }

  // The element or member `i` of a level of `depth`, with the separator
  // before it.
  void child(const Elements& list, std::size_t i, int depth) {
    if (i) text(",\n");
    indent(depth + 1);
    if (list.named()) {
      append_json_string(buffer_, list.name(i));
      text(": ");
    }
    value(list.value(i), depth + 1);
  }

  // The text kept, handed over for the text of `other`.
  void swap_text(std::string& other) { buffer_.swap(other); }

 private:
  // The list of the elements or members of the level of `depth` being
  // written, emptied. One per depth; a deque keeps them in place as it grows.
  std::vector<Child>& children(int depth) {
    if (members_.size() <= static_cast<std::size_t>(depth)) members_.resize(static_cast<std::size_t>(depth) + 1);
    std::vector<Child>& list = members_[static_cast<std::size_t>(depth)];
    list.clear();
    return list;
  }

  void level_of(const Elements& list, int depth, char open, char close) {
    buffer_ += open;
    if (list.empty()) {
      buffer_ += close;
      spill();
      return;
    }
    text("\n");
    const std::size_t from = produced();
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Once a long list's text has grown large, the rest goes in pieces.
      if (pieces_ && i + 1 < list.size() && produced() - from >= pieces_->from_bytes) {
        in_pieces(list, i, depth, produced() - from);
        break;
      }
      child(list, i, depth);
    }
    text("\n");
    indent(depth);
    buffer_ += close;
    spill();
  }

  void in_pieces(const Elements& list, std::size_t first, int depth, std::size_t bytes_so_far);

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
    if (out_ && buffer_.size() >= (1u << 20)) flush();
  }
  void flush() {
    out_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    handed_on_ += buffer_.size();
    buffer_.clear();
  }
  // The bytes of text made so far.
  std::size_t produced() const { return handed_on_ + buffer_.size(); }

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

  std::ostream* out_;
  std::string_view indent_;
  const JsonPieces* pieces_;  // none: every list on this thread
  std::string buffer_;
  std::size_t handed_on_ = 0;  // bytes written to `out_`
  std::string indents_;        // the indentation of the deepest level so far
  // The member places of the layouts of the levels met last.
  RecentLayouts<Places> layouts_;
  std::deque<std::vector<Child>> members_;

  friend class PiecesOfList;
};

// The rest of a long list, from `first` on, cut into pieces of consecutive
// elements that threads write side by side, each into a text of its own,
// while the thread that called hands the finished ones on in order. Only a
// window of pieces is in flight at a time, and their texts are used again,
// so that memory stays bounded however long the list.
class PiecesOfList {
 public:
  PiecesOfList(const Elements& list, std::size_t first, int depth, const JsonPieces& sizes, std::size_t threads,
               std::size_t bytes_so_far)
      : list_(list),
        depth_(depth),
        piece_bytes_(std::max<std::size_t>(sizes.piece_bytes, 1)),
        slots_(threads + 2),
        next_item_(first),
        bytes_done_(bytes_so_far),
        items_done_(first) {}

  // The part of one thread; `out` for the thread that hands the pieces on.
  void take_part(std::ostream* out, std::string_view indent) {
    try {
      PrettyStream stream(nullptr, indent, nullptr);
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stop_) {
        if (out && next_out_ < next_piece_ && slots_[next_out_ % slots_.size()].done) {
          hand_on(*out, lock);
        } else if (next_item_ < list_.size() && next_piece_ < next_out_ + slots_.size() &&
                   (!out || next_out_ == next_piece_)) {
          // The thread that hands pieces on writes one itself only when no
          // other is being written: where no other thread could be had, it
          // writes them all.
          write_piece(stream, lock);
        } else if (next_item_ == list_.size() && (!out || next_out_ == next_piece_)) {
          break;
        } else {
          (out ? piece_done_ : room_).wait(lock);
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
      piece_done_.notify_all();
      room_.notify_all();
    }
  }

  std::size_t handed_on() const { return handed_on_; }
  std::exception_ptr failure() const { return failure_; }

 private:
  struct Slot {
    std::string text;
    bool done = false;
  };

  void hand_on(std::ostream& out, std::unique_lock<std::mutex>& lock) {
    Slot& slot = slots_[next_out_ % slots_.size()];
    lock.unlock();
    out.write(slot.text.data(), static_cast<std::streamsize>(slot.text.size()));
    const bool written = static_cast<bool>(out);
    lock.lock();
    handed_on_ += slot.text.size();
    slot.text.clear();
    slot.done = false;
    ++next_out_;
    // A stream that failed takes nothing more: the rest is not made.
    if (!written) stop_ = true;
    if (stop_) room_.notify_all();
    else room_.notify_one();
  }

  void write_piece(PrettyStream& stream, std::unique_lock<std::mutex>& lock) {
    Slot& slot = slots_[next_piece_++ % slots_.size()];
    // About `piece_bytes_` of text, by the bytes an element took so far.
    std::size_t count = 1;
    if (items_done_ > 0 && bytes_done_ > 0)
      count = std::max<std::size_t>(piece_bytes_ / (bytes_done_ / items_done_ + 1), 1);
    const std::size_t begin = next_item_;
    const std::size_t end = begin + std::min(count, list_.size() - begin);
    next_item_ = end;
    lock.unlock();
    // Room for a piece somewhat longer than the mean, made once.
    if (piece_bytes_ < (std::size_t(64) << 20) && slot.text.capacity() < piece_bytes_ + piece_bytes_ / 2)
      slot.text.reserve(piece_bytes_ + piece_bytes_ / 2);
    stream.swap_text(slot.text);
    for (std::size_t i = begin; i < end; ++i) stream.child(list_, i, depth_);
    stream.swap_text(slot.text);
    lock.lock();
    slot.done = true;
    bytes_done_ += slot.text.size();
    items_done_ += end - begin;
    // The thread that hands pieces on waits for the next one only; the
    // others wait for room.
    if (&slot == &slots_[next_out_ % slots_.size()]) piece_done_.notify_one();
    if (next_item_ == list_.size()) room_.notify_all();
  }

  const Elements list_;
  const int depth_;
  const std::size_t piece_bytes_;
  std::mutex mutex_;
  std::condition_variable piece_done_;
  std::condition_variable room_;
  std::vector<Slot> slots_;      // piece k in slots_[k % size]
  std::size_t next_item_;        // the first element no piece holds yet
  std::size_t next_piece_ = 0;   // pieces taken
  std::size_t next_out_ = 0;     // pieces handed on
  std::size_t bytes_done_;       // text made, and the elements it holds
  std::size_t items_done_;
  std::size_t handed_on_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

void PrettyStream::in_pieces(const Elements& list, std::size_t first, int depth, std::size_t bytes_so_far) {
  flush();
  const std::size_t threads = pieces_->threads ? pieces_->threads : default_threads();
  PiecesOfList pieces(list, first, depth, *pieces_, threads, bytes_so_far);
  run_side_by_side(threads, [&](std::size_t part) { pieces.take_part(part == 0 ? out_ : nullptr, indent_); });
  handed_on_ += pieces.handed_on();
  if (pieces.failure()) std::rethrow_exception(pieces.failure());
}

}  // namespace

void write_json_pretty(const Value& tree, std::ostream& out, std::string_view indent, const JsonPieces& pieces) {
  const bool side_by_side = (pieces.threads ? pieces.threads : default_threads()) > 1;
  PrettyStream stream(&out, indent, side_by_side ? &pieces : nullptr);
  stream.object(tree, 0);
}

JsonValue data_block_to_json(const Value& tree) { return object_of(tree); }

JsonValue transform_data_block_to_json_ready(const DocumentState& doc) { return data_block_to_json(doc.data); }

void convert_data_to_JSON(DocumentState& doc) { doc.json_data = json_pretty(transform_data_block_to_json_ready(doc)); }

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
