// The value model of the notation every project file is written in.
//
// A Value is small (12 bytes: a kind, the mark and an 8-byte payload, packed
// to 4-byte alignment so that a block of values wastes no padding) and
// copyable. Scalars are held by value; texts
// (words, issues, strings) are held in a counted store that copies share
// until one of them changes its text; blocks (and the other series kinds:
// parens and paths) and maps are held by reference, so a copy of a Value that
// holds a block shares that block: changes made through one are seen through
// the other, which is what the data tree, the chosen template and the rule
// maps rely on. `deep_copy` gives an independent copy.
//
// The counts are not atomic: a value and its copies stay in one thread.
//
// Every value carries the line-break mark, meaningful while it sits in a block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

enum class Kind : std::uint8_t {
  None,
  Logic,
  Integer,
  Float,
  Date,
  Word,
  SetWord,
  GetWord,
  LitWord,
  Issue,
  String,
  Block,
  Paren,
  Path,
  SetPath,
  GetPath,
  LitPath,
  Map,
};

const char* kind_name(Kind kind);

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  bool operator==(const Date&) const = default;
};

class Value;
class MapData;

// The values' stores, their pools and their reference counts serve one
// thread at a time. A thread that takes the values over from another, once
// the two have synchronised (the window's worker at the start of a run, the
// window's thread for a call the worker waits for and at the run's end, the
// worker again after the call), says so here. A build with assertions (no
// NDEBUG, such as the sanitizer build) then ends the process, with a message
// on the standard error, when a store is made or dropped on a thread that
// has not taken the values over; a release build checks nothing.
void take_over_values() noexcept;

namespace detail {
// Arrays of a few values (the rows of a large document hold two to eight)
// come from pools of their size rather than from the general heap, which
// would add its own header to each; larger arrays from the heap.
void* take_small_array(std::size_t bytes);
void give_back_small_array(void* p, std::size_t bytes) noexcept;
}  // namespace detail

template <class T>
class SeriesAllocator {
 public:
  using value_type = T;
  SeriesAllocator() noexcept = default;
  template <class U>
  SeriesAllocator(const SeriesAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(detail::take_small_array(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { detail::give_back_small_array(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SeriesAllocator<U>&) const noexcept {
    return true;
  }
};

using Series = std::vector<Value, SeriesAllocator<Value>>;

namespace detail {
struct TextStore;
struct SeriesStore;
struct MapStore;
// A value read as a kind it is not: throws std::bad_variant_access.
[[noreturn]] void wrong_kind();
}  // namespace detail

#pragma pack(push, 4)
class Value {
 public:
  Value() noexcept : kind_(Kind::None), new_line_(false) { payload_.bits = 0; }
  Value(const Value& other) noexcept;
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  static Value none() { return Value(); }
  static Value logic(bool b);
  static Value integer(std::int32_t i);
  static Value floating(double d);
  static Value date(Date d);
  // Word kinds and issues: `name` without prefix or suffix.
  static Value word(std::string name, Kind kind = Kind::Word);
  static Value set_word(std::string name) { return word(std::move(name), Kind::SetWord); }
  static Value issue(std::string name) { return word(std::move(name), Kind::Issue); }
  static Value string(std::string text);
  // Series kinds: Block, Paren and the four path kinds. A new storage is made.
  static Value block(Series items = {}, Kind kind = Kind::Block);
  static Value map();                // a new empty map
  static Value map(MapData content);  // a new map holding the content

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  bool is_none() const { return kind_ == Kind::None; }
  bool is_logic() const { return kind_ == Kind::Logic; }
  bool is_integer() const { return kind_ == Kind::Integer; }
  bool is_float() const { return kind_ == Kind::Float; }
  bool is_number() const { return kind_ == Kind::Integer || kind_ == Kind::Float; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_issue() const { return kind_ == Kind::Issue; }
  bool is_block() const { return kind_ == Kind::Block; }
  bool is_map() const { return kind_ == Kind::Map; }
  // word, set-word, get-word or lit-word
  bool is_any_word() const;
  // block, paren or any path
  bool is_series() const;
  bool is_any_path() const;
  // Holds a text: word kinds, issues and strings.
  bool has_text() const { return is_text_kind(kind_); }

  // The word `none` or the none value: what counts as an empty slot.
  bool is_none_like() const;

  bool new_line() const { return new_line_; }
  void set_new_line(bool on) { new_line_ = on; }
  Value with_new_line(bool on) const {
    Value v = *this;
    v.new_line_ = on;
    return v;
  }

  bool as_logic() const {
    if (kind_ != Kind::Logic) detail::wrong_kind();
    return payload_.logic;
  }
  std::int32_t as_integer() const {
    if (kind_ != Kind::Integer) detail::wrong_kind();
    return payload_.integer;
  }
  double as_float() const {
    if (kind_ != Kind::Float) detail::wrong_kind();
    return payload_.floating;
  }
  double as_number() const { return is_integer() ? as_integer() : as_float(); }
  Date as_date() const;
  // The name of a word kind or issue, the text of a string.
  const std::string& text() const;
  // The same text, to be changed: a text shared with copies is copied first,
  // so the copies keep theirs.
  std::string& text_to_change();
  // The items of a series value (shared storage).
  Series& items() const;
  MapData& map_data() const;

  // Same kind, new word kind: keeps the name (and the mark).
  Value as_word_kind(Kind kind) const;

  // True when both hold the very same block or map storage.
  bool same_storage(const Value& other) const;

  // A number that a walker of a tree may give the blocks it indexes (the XML
  // reader's slot index does). It is kept with the block's storage, so every
  // value holding that block carries it; it is not part of the value:
  // comparisons and the notation ignore it. 0 for every other value, and
  // setting it on one does nothing.
  std::uint32_t walk_tag() const;
  void set_walk_tag(std::uint32_t tag);

 private:
  static bool is_text_kind(Kind k) { return k >= Kind::Word && k <= Kind::String; }
  static bool is_series_kind(Kind k) { return k >= Kind::Block && k <= Kind::LitPath; }
  bool counted() const { return kind_ >= Kind::Word; }
  void retain() const;
  void release() noexcept;

  Kind kind_;
  bool new_line_;
  union {
    std::uint64_t bits;
    bool logic;
    std::int32_t integer;
    double floating;
    detail::TextStore* text;
    detail::SeriesStore* series;
    detail::MapStore* map;
  } payload_;
};
#pragma pack(pop)
static_assert(sizeof(Value) == 12, "a value packs its kind, mark and payload in 12 bytes");

// An insertion-ordered map. Keys are looked up without regard to letter case;
// word keys are kept as set-words.
class MapData {
 public:
  using Entry = std::pair<Value, Value>;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

  // First pair whose key matches without regard to case.
  Value* find(const Value& key);
  const Value* find(const Value& key) const;
  Value* find(std::string_view name);
  const Value* find(std::string_view name) const;

  // Replaces the value of a matching pair in its place (keeping that pair's
  // key), or appends a new pair.
  void put(const Value& key, Value value);
  void put(std::string_view name, Value value);
  // Appends without looking for a match.
  void append(const Value& key, Value value);
  // Removes the first matching pair; false when there is none.
  bool remove(const Value& key);
  bool remove(std::string_view name);

  // The form a key takes inside a map: word kinds become set-words.
  static Value normalize_key(const Value& key);

 private:
  std::vector<Entry> entries_;
};

namespace detail {
// The counted stores; each begins with its count. Texts and blocks are made
// and dropped by the million in a large document: they come from pools of
// their own size rather than from the general heap (a store given back is
// used again for the next one; the pools keep what they have taken).
struct TextStore {
  std::uint32_t refs;
  std::string text;
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};
struct SeriesStore {
  std::uint32_t refs;
  std::uint32_t walk_tag = 0;
  Series items;
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};
struct MapStore {
  std::uint32_t refs;
  MapData data;
};
}  // namespace detail

inline const std::string& Value::text() const {
  if (!has_text()) detail::wrong_kind();
  return payload_.text->text;
}

inline Series& Value::items() const {
  if (!is_series_kind(kind_)) detail::wrong_kind();
  return payload_.series->items;
}

inline std::uint32_t Value::walk_tag() const { return is_series_kind(kind_) ? payload_.series->walk_tag : 0; }

inline void Value::set_walk_tag(std::uint32_t tag) {
  if (is_series_kind(kind_)) payload_.series->walk_tag = tag;
}

inline MapData& Value::map_data() const {
  if (kind_ != Kind::Map) detail::wrong_kind();
  return payload_.map->data;
}

inline void Value::retain() const {
  if (is_text_kind(kind_)) ++payload_.text->refs;
  else if (is_series_kind(kind_)) ++payload_.series->refs;
  else if (kind_ == Kind::Map) ++payload_.map->refs;
}

inline Value::Value(const Value& other) noexcept
    : kind_(other.kind_), new_line_(other.new_line_), payload_(other.payload_) {
  retain();
}

inline Value::Value(Value&& other) noexcept
    : kind_(other.kind_), new_line_(other.new_line_), payload_(other.payload_) {
  other.kind_ = Kind::None;
  other.payload_.bits = 0;
}

inline Value& Value::operator=(const Value& other) noexcept {
  if (this != &other) {
    other.retain();
    release();
    kind_ = other.kind_;
    new_line_ = other.new_line_;
    payload_ = other.payload_;
  }
  return *this;
}

inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    kind_ = other.kind_;
    new_line_ = other.new_line_;
    payload_ = other.payload_;
    other.kind_ = Kind::None;
    other.payload_.bits = 0;
  }
  return *this;
}

// Ordinary comparison: words of any kind with one name are equal, names and
// strings compare without regard to case, integers and floats by number,
// series and maps item by item. Marks do not count.
bool equal(const Value& a, const Value& b);
// Strict comparison: as `equal`, but letter case and word kinds count.
bool strict_equal(const Value& a, const Value& b);

// An independent copy: nested blocks and maps are copied too.
Value deep_copy(const Value& v);
Series deep_copy(const Series& s);

}  // namespace korvane
