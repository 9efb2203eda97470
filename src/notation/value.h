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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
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

class Series;

namespace detail {
struct TextStore;
struct SeriesStore;
struct MapStore;
// A value read as a kind it is not: throws std::bad_variant_access.
[[noreturn]] void wrong_kind();
}  // namespace detail

#pragma pack(push, 4)
class Value {
  // A series tells a place that holds no value by its first byte, where a
  // value holds its kind.
  friend class Series;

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
  // A string of a copy of `text`, made in its store directly.
  static Value string_from(std::string_view text);
  // Series kinds: Block, Paren and the four path kinds. A new storage is made.
  static Value block();  // a new empty block
  static Value block(Series items, Kind kind = Kind::Block);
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

// The items of a block (or paren, path): a sequence of values with the
// interface of a standard vector (its iterators are pointers), in 24 bytes.
// Up to two values are held in the series itself, so that a block of one
// pair (a row of one field) takes no array of its own; more are held in an
// array from the pools of small arrays or, beyond those, from the heap,
// grown in place where the heap can (a value moves as its bytes: it holds
// no pointer to itself).
//
// Unlike a standard vector, moving or swapping a series of two values or
// fewer moves the values themselves: a pointer to one of its values does not
// follow it. The values of a block's storage never move that way, since the
// storage holds its series for as long as it lives.
class Series {
 public:
  using value_type = Value;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Value&;
  using const_reference = const Value&;
  using pointer = Value*;
  using const_pointer = const Value*;
  using iterator = Value*;
  using const_iterator = const Value*;

  Series() noexcept { make_empty(); }
  explicit Series(size_type n);
  Series(size_type n, const Value& v);
  Series(std::initializer_list<Value> values);
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  Series(It first, It last) {
    make_empty();
    insert(end(), first, last);
  }
  Series(const Series& other);
  Series(Series&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.make_empty();
  }
  Series& operator=(const Series& other);
  Series& operator=(Series&& other) noexcept {
    if (this != &other) {
      drop();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      other.make_empty();
    }
    return *this;
  }
  Series& operator=(std::initializer_list<Value> values);
  ~Series() {
    if (raw_[0] != kNoValue) drop();
  }

  void assign(size_type n, const Value& v);
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  void assign(It first, It last) {
    Series fresh(first, last);
    swap(fresh);
  }
  void assign(std::initializer_list<Value> values) { *this = values; }

  Value* data() noexcept;
  const Value* data() const noexcept { return const_cast<Series*>(this)->data(); }
  size_type size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  size_type capacity() const noexcept { return on_heap() ? heap_capacity() : kInline; }

  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }

  Value& operator[](size_type i) noexcept { return data()[i]; }
  const Value& operator[](size_type i) const noexcept { return data()[i]; }
  Value& at(size_type i);
  const Value& at(size_type i) const { return const_cast<Series*>(this)->at(i); }
  Value& front() noexcept { return data()[0]; }
  const Value& front() const noexcept { return data()[0]; }
  Value& back() noexcept { return data()[size() - 1]; }
  const Value& back() const noexcept { return data()[size() - 1]; }

  void reserve(size_type n) {
    if (n > capacity()) make_room(n, false);
  }
  void clear() noexcept { erase(begin(), end()); }
  void resize(size_type n);
  void resize(size_type n, const Value& v);

  void push_back(const Value& v) { emplace_back(v); }
  void push_back(Value&& v) { emplace_back(std::move(v)); }
  template <class... Args>
  Value& emplace_back(Args&&... args);
  void pop_back() noexcept { erase(end() - 1); }

  iterator insert(const_iterator at, const Value& v) { return emplace(at, v); }
  iterator insert(const_iterator at, Value&& v) { return emplace(at, std::move(v)); }
  iterator insert(const_iterator at, size_type n, const Value& v);
  iterator insert(const_iterator at, std::initializer_list<Value> values) {
    return insert(at, values.begin(), values.end());
  }
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  iterator insert(const_iterator at, It first, It last);
  template <class... Args>
  iterator emplace(const_iterator at, Args&&... args);
  // Appends copies of the `n` values from `from`, which are not the
  // series' own.
  void copy_in(const Value* from, std::size_t n);
  iterator erase(const_iterator at) noexcept { return erase(at, at + 1); }
  iterator erase(const_iterator first, const_iterator last) noexcept;

  void swap(Series& other) noexcept {
    unsigned char held[sizeof raw_];
    std::memcpy(held, raw_, sizeof raw_);
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memcpy(other.raw_, held, sizeof raw_);
  }
  friend void swap(Series& a, Series& b) noexcept { a.swap(b); }

 private:
  // The bytes hold either up to kInline values, one after the other, where
  // the first byte of a place that holds none is kNoValue (a value's first
  // byte is its kind, never that), or, when the first byte is kOnHeap, the
  // array's address (at 4), the count (at 12) and the capacity (at 16).
  static constexpr std::size_t kInline = 2;
  static constexpr std::size_t kValueBytes = 12;
  static constexpr unsigned char kNoValue = 0xFE;
  static constexpr unsigned char kOnHeap = 0xFF;
  static constexpr std::size_t kMostValues = 0xFFFFFFFFu;

  bool on_heap() const noexcept { return raw_[0] == kOnHeap; }
  Value* heap_data() const noexcept {
    Value* p;
    std::memcpy(&p, raw_ + 4, sizeof p);
    return p;
  }
  std::uint32_t heap_size() const noexcept {
    std::uint32_t n;
    std::memcpy(&n, raw_ + 12, sizeof n);
    return n;
  }
  std::uint32_t heap_capacity() const noexcept {
    std::uint32_t n;
    std::memcpy(&n, raw_ + 16, sizeof n);
    return n;
  }
  void make_empty() noexcept {
    raw_[0] = kNoValue;
    raw_[kValueBytes] = kNoValue;
  }
  // The count becomes `n`; the values below it are in place.
  void set_size(std::size_t n) noexcept;
  // Room for at least `n` values (more when `grow`, so that appending one at
  // a time costs a constant amount a value).
  void make_room(std::size_t n, bool grow);
  // Destroys the values and gives the array back.
  void drop() noexcept;
  // Gives the array back without destroying the values, which were moved
  // elsewhere as bytes; the series is empty afterwards.
  void forget_values() noexcept;
  // Moves the values from `at` on by `by` places to the back, in room made
  // already (the places they leave hold no values afterwards).
  Value* open_gap(const Value* at, std::size_t by) noexcept;

  alignas(4) unsigned char raw_[kInline * kValueBytes];
};
static_assert(sizeof(Series) == 24, "a series is 24 bytes");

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
static_assert(sizeof(SeriesStore) == 32, "a block of one pair is its storage alone");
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

// ---------------------------------------------------------------- Series

inline Value* Series::data() noexcept {
  return on_heap() ? heap_data() : reinterpret_cast<Value*>(raw_);
}

inline std::size_t Series::size() const noexcept {
  const unsigned char first = raw_[0];
  if (first == kOnHeap) return heap_size();
  return std::size_t(first != kNoValue) + std::size_t(raw_[kValueBytes] != kNoValue);
}

inline void Series::set_size(std::size_t n) noexcept {
  if (on_heap()) {
    const auto count = static_cast<std::uint32_t>(n);
    std::memcpy(raw_ + 12, &count, sizeof count);
    return;
  }
  if (n < 2) raw_[kValueBytes] = kNoValue;
  if (n < 1) raw_[0] = kNoValue;
}

inline Value* Series::open_gap(const Value* at, std::size_t by) noexcept {
  Value* const first = data();
  Value* const place = first + (at - first);
  const std::size_t after = static_cast<std::size_t>(first + size() - place);
  if (after) std::memmove(static_cast<void*>(place + by), static_cast<const void*>(place), after * kValueBytes);
  return place;
}

template <class... Args>
Value& Series::emplace_back(Args&&... args) {
  // With room, the value is made in its place (the values stay where they
  // are, so an argument may be one of them); without, it is made first.
  if (on_heap()) {
    const std::uint32_t n = heap_size();
    if (n < heap_capacity()) {
      Value* place = heap_data() + n;
      new (place) Value(std::forward<Args>(args)...);
      set_size(n + 1);
      return *place;
    }
  } else if (raw_[kValueBytes] == kNoValue) {
    // The kind of the value made marks its place as taken.
    Value* place = reinterpret_cast<Value*>(raw_) + (raw_[0] == kNoValue ? 0 : 1);
    new (place) Value(std::forward<Args>(args)...);
    return *place;
  }
  Value made(std::forward<Args>(args)...);
  const std::size_t n = size();
  make_room(n + 1, true);
  Value* place = heap_data() + n;
  new (place) Value(std::move(made));
  set_size(n + 1);
  return *place;
}

template <class... Args>
Series::iterator Series::emplace(const_iterator at, Args&&... args) {
  Value made(std::forward<Args>(args)...);
  const auto i = static_cast<std::size_t>(at - begin());
  const std::size_t n = size();
  if (n == capacity()) make_room(n + 1, true);
  Value* place = open_gap(data() + i, 1);
  new (place) Value(std::move(made));
  set_size(n + 1);
  return place;
}

template <class It, class>
Series::iterator Series::insert(const_iterator at, It first, It last) {
  const auto i = static_cast<std::size_t>(at - begin());
  // The values are copied out first: they may be this series' own.
  Series made;
  if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>)
    made.reserve(static_cast<std::size_t>(std::distance(first, last)));
  for (; first != last; ++first) made.emplace_back(*first);
  const std::size_t k = made.size();
  if (k == 0) return begin() + i;
  const std::size_t n = size();
  if (n + k > capacity()) make_room(n + k, true);
  Value* place = open_gap(data() + i, k);
  std::memcpy(static_cast<void*>(place), static_cast<const void*>(made.data()), k * kValueBytes);
  made.forget_values();
  set_size(n + k);
  return place;
}

inline Series::iterator Series::erase(const_iterator first, const_iterator last) noexcept {
  Value* const items = data();
  const auto i = static_cast<std::size_t>(first - items);
  const auto j = static_cast<std::size_t>(last - items);
  if (i == j) return items + i;
  const std::size_t n = size();
  for (std::size_t x = i; x < j; ++x) items[x].~Value();
  if (n > j) std::memmove(static_cast<void*>(items + i), static_cast<const void*>(items + j), (n - j) * kValueBytes);
  set_size(n - (j - i));
  return data() + i;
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
