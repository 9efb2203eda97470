/*
 * Implements the notation's values and the memory beneath them. A Value holds scalars in its
 * payload and points to counted stores for texts, series and maps. Text and series stores and
 * small value arrays come from fixed-size pools, which carve 64 KiB aligned pieces handed out by a
 * shared piece source in runs of 32. Series keeps up to two values inline and moves to a pooled or
 * heap array as it grows, treating values as movable bytes. Map lookup, ordinary and strict
 * comparison, and deep copying build on these. In builds without NDEBUG, every store allocation or
 * release first checks that it runs on the thread that has taken the values over.
 */
#include "notation/value.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "base/sanitizer.h"
#include "base/text.h"

namespace korvane {

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::None: return "none";
    case Kind::Logic: return "logic";
    case Kind::Integer: return "integer";
    case Kind::Float: return "float";
    case Kind::Date: return "date";
    case Kind::Word: return "word";
    case Kind::SetWord: return "set-word";
    case Kind::GetWord: return "get-word";
    case Kind::LitWord: return "lit-word";
    case Kind::Issue: return "issue";
    case Kind::String: return "string";
    case Kind::Block: return "block";
    case Kind::Paren: return "paren";
    case Kind::Path: return "path";
    case Kind::SetPath: return "set-path";
    case Kind::GetPath: return "get-path";
    case Kind::LitPath: return "lit-path";
    case Kind::Map: return "map";
  }
  // Reached only for a kind byte outside the enumerators, since every enumerator returns inside
  // the switch.
  return "value";
}

namespace detail {
// Every typed accessor calls this on a kind mismatch, so a wrong read throws instead of reading
// another member of the payload union.
void wrong_kind() { throw std::bad_variant_access(); }

namespace {

#ifndef NDEBUG
// The thread that holds the values; none until the first store is made.
std::atomic<std::thread::id> values_thread{};

void check_values_thread() noexcept {
  const std::thread::id here = std::this_thread::get_id();
  // A relaxed load is enough: a thread that finds itself the holder has stored that id itself, and
  // any other thread synchronises with the holder before taking over.
  std::thread::id holder = values_thread.load(std::memory_order_relaxed);
  if (holder == here) return;
  // The first thread to arrive claims the values; if another thread claims them between the load
  // and the exchange, the exchange fails and this thread aborts.
  if (holder == std::thread::id() && values_thread.compare_exchange_strong(holder, here)) return;
  std::fputs("[FATALITY] a value's store made or dropped on a thread that has not taken the values over\n", stderr);
  std::abort();
}
#else
inline void check_values_thread() noexcept {}
#endif

}  // namespace

}  // namespace detail

void take_over_values() noexcept {
#ifndef NDEBUG
  // Overwrites any holder unconditionally, unlike the first-come claim in check_values_thread.
  detail::values_thread.store(std::this_thread::get_id());
#endif
}

namespace detail {

namespace {

// Objects of one size, carved from pieces of 64 KiB; a freed object goes on
// its piece's list and is soon handed out again, and a piece whose objects
// are all free goes back to the piece source (all but one), so that the
// memory of a large document's values is given back once they are gone. Not
// for use from more than one thread, like the values themselves. The pools
// live as long as the process, so that values destroyed last still find
// theirs.
//
// Under AddressSanitizer the values take the plain allocator instead, so
// that a use of a freed value is reported.
constexpr bool kPlainAllocator = kAddressSanitizer;

// Must stay a power of two: piece_of finds a piece's header by clearing the address's low bits.
constexpr std::size_t kPiece = 64 * 1024;

// Lists linked through their nodes' `prev` and `next`.
template <class Node>
void link_first(Node*& head, Node* node) noexcept {
  node->prev = nullptr;
  node->next = head;
  if (head) head->prev = node;
  head = node;
}

template <class Node>
void unlink_from(Node*& head, Node* node) noexcept {
  // A node with no prev is the head, so the head moves on. Both links are then cleared, so a node
  // alone in its list shows null on both sides, which the keep-one-at-hand tests rely on.
  if (node->prev) node->prev->next = node->next;
  else head = node->next;
  if (node->next) node->next->prev = node->prev;
  node->prev = node->next = nullptr;
}

// The pieces of every pool, 64 KiB each at an address that is a multiple of
// 64 KiB, taken from the allocator 32 at a time. Asking the allocator for one
// such piece at a time would leave a gap of up to a piece before each, kept
// and, on a heap of huge pages, resident: as much memory again as the values.
// A run whose pieces are all free goes back to the allocator.
class PieceSource {
 public:
  static PieceSource& instance() {
    // Never deleted, so pools still find it while other static objects are destroyed.
    static PieceSource* source = new PieceSource;
    return *source;
  }
  void* take() {
    if (!room_) room_ = new_run();
    Run* run = room_;
    // Takes the lowest free piece: with free bits ...11110100, `at` is 2 and the piece starts 128
    // KiB into the run.
    const int at = std::countr_zero(run->free);
    run->free &= ~(std::uint32_t(1) << at);
    // A run with no free bit leaves the list of runs with room, so take never meets it again until
    // a piece comes back.
    if (run->free == 0) unlink(run);  // full
    return run->memory + std::size_t(at) * kPiece;
  }
  void give_back(void* piece) noexcept {
    auto address = reinterpret_cast<std::uintptr_t>(piece);
    // Finds the owning run by address range, walking every run in turn.
    for (Run* run = all_; run; run = run->next_all) {
      const auto begin = reinterpret_cast<std::uintptr_t>(run->memory);
      if (address < begin || address >= begin + kRun) continue;
      // A full run is off the room list, so it rejoins it before its bit is set.
      if (run->free == 0) link(run);
      // A piece at begin + 3 * 64 KiB sets bit 3.
      run->free |= std::uint32_t(1) << ((address - begin) / kPiece);
      // A run counts as spare only when other runs share the room list. The last run with room
      // stays allocated, so a document that repeatedly frees and takes one piece does not allocate
      // and free a whole run each time.
      if (run->free == kAllFree && (run->prev || run->next)) {  // keep one run at hand
        unlink(run);
        drop(run);
      }
      return;
    }
  }

 private:
  static constexpr std::size_t kPieces = 32;
  static constexpr std::size_t kRun = kPieces * kPiece;
  static constexpr std::uint32_t kAllFree = ~std::uint32_t(0);
  struct Run {
    char* memory = nullptr;
    // kAllFree is 32 set bits, one for each piece, matching kPieces.
    std::uint32_t free = kAllFree;  // a bit for every piece not handed out
    Run* prev = nullptr;  // the runs with free pieces, a list
    Run* next = nullptr;
    Run* next_all = nullptr;  // every run, a list; the latest first
  };
  Run* new_run() {
    Run* run = new Run;
    // Aligning the run to kPiece makes every piece in it start at a multiple of 64 KiB, which
    // FixedPool::piece_of needs. The Run record itself lives on the ordinary heap.
    run->memory = static_cast<char*>(::operator new(kRun, std::align_val_t(kPiece)));
    run->next_all = all_;
    all_ = run;
    link(run);
    return run;
  }
  void drop(Run* run) noexcept {
    // all_ is singly linked, so the walk keeps a pointer to the link that points at the run in
    // order to splice it out.
    for (Run** at = &all_; *at; at = &(*at)->next_all) {
      if (*at != run) continue;
      *at = run->next_all;
      break;
    }
    ::operator delete(run->memory, std::align_val_t(kPiece));
    delete run;
  }
  void link(Run* run) noexcept { link_first(room_, run); }
  void unlink(Run* run) noexcept { unlink_from(room_, run); }
  Run* room_ = nullptr;
  Run* all_ = nullptr;
};

template <std::size_t Size>
class FixedPool {
 public:
  static FixedPool& instance() {
    static FixedPool* pool = new FixedPool;
    return *pool;
  }
  void* take() {
    // With no piece holding a free object, a fresh piece is taken and linked as the only open one.
    if (!open_) link(new_piece());
    Piece* piece = open_;
    Free* f = piece->free;
    piece->free = f->next;
    ++piece->live;
    // A piece whose list ran out leaves the open list; give_back relinks it on its first returned
    // object.
    if (!piece->free) unlink(piece);  // full
    return f;
  }
  void give_back(void* p) noexcept {
    Piece* piece = piece_of(p);
    if (!piece->free) link(piece);  // was full
    Free* f = static_cast<Free*>(p);
    f->next = piece->free;
    piece->free = f;
    // An emptied piece goes back to the piece source only if another open piece remains, so a pool
    // alternating between one take and one give back keeps its piece.
    if (--piece->live == 0 && (piece->prev || piece->next)) {
      unlink(piece);
      // Ends the header's lifetime before the memory is handed back as raw bytes.
      piece->~Piece();
      PieceSource::instance().give_back(piece);
    }
  }

 private:
  struct Free {
    Free* next;
  };
  // The head of a piece; its objects follow.
  struct Piece {
    Piece* prev = nullptr;  // the pieces with free objects, a list
    Piece* next = nullptr;
    Free* free = nullptr;
    std::size_t live = 0;
  };
  // Rounds the header up to a whole object so that every object stays on a multiple of Size: with
  // a 32-byte header and Size 24, (32 + 23) / 24 * 24 gives 48.
  static constexpr std::size_t kFirst = (sizeof(Piece) + Size - 1) / Size * Size;
  static_assert(Size >= sizeof(Free) && Size % 8 == 0, "objects of 8-byte alignment");
  static_assert(kFirst + Size <= kPiece, "objects much smaller than a piece");

  static Piece* piece_of(void* p) {
    // Pieces are 64 KiB aligned and the header sits at each piece's start, so clearing the low 16
    // bits of any object's address yields its header.
    return reinterpret_cast<Piece*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(kPiece - 1));
  }
  static Piece* new_piece() {
    char* memory = static_cast<char*>(PieceSource::instance().take());
    Piece* piece = new (memory) Piece;
    // Pushes objects from the top down, so the list ends in address order and the first object
    // taken is the one at kFirst.
    for (std::size_t at = kPiece - Size; at >= kFirst; at -= Size) {
      Free* f = reinterpret_cast<Free*>(memory + at);
      f->next = piece->free;
      piece->free = f;
    }
    return piece;
  }
  void link(Piece* piece) noexcept { link_first(open_, piece); }
  void unlink(Piece* piece) noexcept { unlink_from(open_, piece); }
  Piece* open_ = nullptr;
};

}  // namespace

void* TextStore::operator new(std::size_t size) {
  check_values_thread();
  // A request of another size, such as for a derived type, goes to the global allocator. operator
  // delete applies the same test to the size it receives, so each block returns to its source.
  if (kPlainAllocator || size != sizeof(TextStore)) return ::operator new(size);
  return FixedPool<sizeof(TextStore)>::instance().take();
}

void TextStore::operator delete(void* p, std::size_t size) noexcept {
  check_values_thread();
  if (kPlainAllocator || size != sizeof(TextStore)) return ::operator delete(p);
  FixedPool<sizeof(TextStore)>::instance().give_back(p);
}

void* SeriesStore::operator new(std::size_t size) {
  check_values_thread();
  if (kPlainAllocator || size != sizeof(SeriesStore)) return ::operator new(size);
  return FixedPool<sizeof(SeriesStore)>::instance().take();
}

void SeriesStore::operator delete(void* p, std::size_t size) noexcept {
  check_values_thread();
  if (kPlainAllocator || size != sizeof(SeriesStore)) return ::operator delete(p);
  FixedPool<sizeof(SeriesStore)>::instance().give_back(p);
}

namespace {

// The pools of small arrays: one for every multiple of 8 bytes up to
// kLargestSmallArray.
constexpr std::size_t kLargestSmallArray = 96;

template <std::size_t... Sizes>
void* take_of(std::size_t bytes, std::index_sequence<Sizes...>) {
  void* taken = nullptr;
  (void)((bytes == (Sizes + 1) * 8 ? (taken = FixedPool<(Sizes + 1) * 8>::instance().take(), true) : false) || ...);
  return taken;
}

template <std::size_t... Sizes>
void give_back_to(void* p, std::size_t bytes, std::index_sequence<Sizes...>) noexcept {
  (void)((bytes == (Sizes + 1) * 8 ? (FixedPool<(Sizes + 1) * 8>::instance().give_back(p), true) : false) || ...);
}

// Sizes from 16: the pools' objects hold a free-list link.
using SmallSizes = std::make_index_sequence<kLargestSmallArray / 8>;

std::size_t small_class(std::size_t bytes) {
  // Returns 0 for sizes that bypass the pools: any size under AddressSanitizer, zero bytes, or
  // more than 96 bytes.
  if (kPlainAllocator || bytes == 0 || bytes > kLargestSmallArray) return 0;
  // Rounds up to 8 with a floor of 16: 12 bytes gives 16, 36 gives 40, 96 stays 96, and 97 gives
  // 0.
  return bytes < 16 ? 16 : (bytes + 7) / 8 * 8;
}

}  // namespace

void* take_small_array(std::size_t bytes) {
  check_values_thread();
  const std::size_t size = small_class(bytes);
  // Zero and large sizes fall back to the global allocator. give_back_small_array must receive the
  // same `bytes`, so that it routes the block back the same way.
  if (size == 0) return ::operator new(bytes);
  return take_of(size, SmallSizes{});
}

void give_back_small_array(void* p, std::size_t bytes) noexcept {
  check_values_thread();
  const std::size_t size = small_class(bytes);
  if (size == 0) return ::operator delete(p);
  give_back_to(p, size, SmallSizes{});
}

// Arrays of values: those of the pools' sizes from the pools, others from
// the heap, where an array can grow in place (values move as their bytes).
namespace {

Value* take_values(std::size_t count) {
  const std::size_t bytes = count * sizeof(Value);
  // A Value is 12 bytes, so arrays of up to 8 values (96 bytes) are pooled. Three values take 36
  // bytes and fall in the 40-byte class; nine values take 108 bytes and go to malloc.
  if (small_class(bytes) != 0) return static_cast<Value*>(take_small_array(bytes));
  // Larger arrays use malloc rather than operator new so that move_values can realloc them.
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return static_cast<Value*>(p);
}

void give_back_values(Value* p, std::size_t count) noexcept {
  const std::size_t bytes = count * sizeof(Value);
  if (small_class(bytes) != 0) return give_back_small_array(p, bytes);
  std::free(p);
}

Value* move_values(Value* from, std::size_t count, std::size_t capacity, std::size_t new_capacity) {
  // realloc is used only when both the old and new sizes lie outside the pools. Any pooled side
  // makes the copy explicit, because a pooled block cannot be resized in place.
  if (small_class(capacity * sizeof(Value)) == 0 && small_class(new_capacity * sizeof(Value)) == 0) {
    void* p = std::realloc(static_cast<void*>(from), new_capacity * sizeof(Value));
    if (!p) throw std::bad_alloc();
    return static_cast<Value*>(p);
  }
  Value* to = take_values(new_capacity);
  // Values move as raw bytes, with no copy or destructor, so reference counts stay as they are.
  // The old block is returned by its capacity, the same size it was taken with.
  if (count) std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), count * sizeof(Value));
  give_back_values(from, capacity);
  return to;
}

}  // namespace

}  // namespace detail

// ---------------------------------------------------------------- Series

static_assert(static_cast<unsigned>(Kind::Map) < 0xFE, "no kind is taken for a place without a value");

Series::Series(size_type n) {
  // raw_ is uninitialised until make_empty marks both inline places empty; size, resize and
  // copy_in all read those marker bytes.
  make_empty();
  resize(n);
}

Series::Series(size_type n, const Value& v) {
  make_empty();
  resize(n, v);
}

Series::Series(std::initializer_list<Value> values) {
  make_empty();
  copy_in(values.begin(), values.size());
}

Series::Series(const Series& other) {
  make_empty();
  copy_in(other.data(), other.size());
}

void Series::copy_in(const Value* from, std::size_t n) {
  const std::size_t count = size();
  // Reserves the exact total without growth. reserve may move the array, which is why `from` must
  // not point into this series.
  reserve(count + n);
  Value* place = data() + count;
  for (std::size_t i = 0; i < n; ++i) new (place + i) Value(from[i]);
  set_size(count + n);
}

Series& Series::operator=(const Series& other) {
  if (this != &other) {
    // Copy-and-swap: the old contents are destroyed with `copy`, and a failed copy leaves this
    // series unchanged.
    Series copy(other);
    swap(copy);
  }
  return *this;
}

Series& Series::operator=(std::initializer_list<Value> values) {
  Series copy(values);
  swap(copy);
  return *this;
}

void Series::assign(size_type n, const Value& v) {
  Series copy(n, v);
  swap(copy);
}

Value& Series::at(size_type i) {
  if (i >= size()) throw std::out_of_range("series index out of range");
  return data()[i];
}

void Series::resize(size_type n) {
  const std::size_t count = size();
  if (n <= count) {
    // Shrinking destroys the tail through erase, which keeps the capacity.
    erase(begin() + n, end());
    return;
  }
  make_room(n, true);
  Value* items = data();
  for (std::size_t i = count; i < n; ++i) new (items + i) Value();
  set_size(n);
}

void Series::resize(size_type n, const Value& v) {
  const std::size_t count = size();
  if (n <= count) {
    erase(begin() + n, end());
    return;
  }
  // `v` may be one of this series' own values, which make_room can move; the copy keeps it valid.
  const Value copy = v;
  make_room(n, true);
  Value* items = data();
  for (std::size_t i = count; i < n; ++i) new (items + i) Value(copy);
  set_size(n);
}

Series::iterator Series::insert(const_iterator at, size_type n, const Value& v) {
  const auto i = static_cast<std::size_t>(at - begin());
  // Inserting nothing skips make_room, so no array is allocated.
  if (n == 0) return begin() + i;
  const Value copy = v;
  const std::size_t count = size();
  if (count + n > capacity()) make_room(count + n, true);
  // open_gap shifts the tail up by `n` as bytes. The gap is then filled by placement new without
  // first destroying anything in it.
  Value* place = open_gap(data() + i, n);
  for (std::size_t k = 0; k < n; ++k) new (place + k) Value(copy);
  set_size(count + n);
  return place;
}

void Series::make_room(std::size_t n, bool grow) {
  // Byte 0 of each inline place overlaps a value's kind, which is what lets kNoValue and kOnHeap
  // mark that byte.
  static_assert(offsetof(Value, kind_) == 0, "a value's first byte is its kind");
  const std::size_t capacity = this->capacity();
  if (n <= capacity) return;
  if (n > kMostValues) throw std::length_error("series too long");
  std::size_t want = n;
  // With growth, capacity at least doubles and is never below 4. From the inline 2, a third value
  // gives max(3, 4, 4) = 4 places; at 4, a fifth gives 8.
  if (grow) want = std::max({n, std::min(capacity * 2, kMostValues), std::size_t(4)});
  const std::size_t count = size();
  Value* array;
  if (on_heap()) {
    array = detail::move_values(heap_data(), count, capacity, want);
  } else {
    array = detail::take_values(want);
    // Leaving inline storage copies the inline values out as bytes, count * 12 from raw_, before
    // raw_ is overwritten with the heap layout.
    if (count) std::memcpy(static_cast<void*>(array), raw_, count * kValueBytes);
  }
  const auto size32 = static_cast<std::uint32_t>(count);
  const auto capacity32 = static_cast<std::uint32_t>(want);
  // The heap layout is the kOnHeap marker at byte 0, the array pointer at 4, the count at 12 and
  // the capacity at 16. The uint32 casts cannot truncate, since `n` was checked against
  // kMostValues.
  raw_[0] = kOnHeap;
  std::memcpy(raw_ + 4, &array, sizeof array);
  std::memcpy(raw_ + 12, &size32, sizeof size32);
  std::memcpy(raw_ + 16, &capacity32, sizeof capacity32);
}

void Series::drop() noexcept {
  Value* items = data();
  for (std::size_t i = 0, n = size(); i < n; ++i) items[i].~Value();
  // Returns the array by its recorded capacity so the matching pool or free is chosen. raw_ is
  // left stale; callers overwrite or discard it.
  if (on_heap()) detail::give_back_values(heap_data(), heap_capacity());
}

void Series::forget_values() noexcept {
  // For a series whose values were moved out as bytes, as in range insert: destroying them here
  // would drop counts their new owner holds.
  if (on_heap()) detail::give_back_values(heap_data(), heap_capacity());
  make_empty();
}

void Value::release() noexcept {
  // Only kinds from Word upward point to a counted store; scalars hold nothing to release.
  if (!counted()) return;
  if (is_text_kind(kind_)) {
    // Deleting a TextStore or SeriesStore goes through its class operator delete, back to its
    // pool. MapStore uses the global allocator.
    if (--payload_.text->refs == 0) delete payload_.text;
  } else if (is_series_kind(kind_)) {
    if (--payload_.series->refs == 0) delete payload_.series;
  } else if (kind_ == Kind::Map) {
    if (--payload_.map->refs == 0) delete payload_.map;
  }
  // Resetting to None makes a second release, or a destructor after an assignment, a no-op.
  kind_ = Kind::None;
  payload_.bits = 0;
}

Value Value::logic(bool b) {
  Value v;
  v.kind_ = Kind::Logic;
  v.payload_.logic = b;
  return v;
}

Value Value::integer(std::int32_t i) {
  Value v;
  v.kind_ = Kind::Integer;
  v.payload_.integer = i;
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.payload_.floating = d;
  return v;
}

// A date in the payload: the year in the low 32 bits, month and day above.
Value Value::date(Date d) {
  Value v;
  v.kind_ = Kind::Date;
  // The year is stored as uint32, so a negative year keeps its two's-complement bits. Month and
  // day are each masked to 16 bits.
  v.payload_.bits = static_cast<std::uint32_t>(d.year) | (static_cast<std::uint64_t>(d.month & 0xFFFF) << 32) |
                    (static_cast<std::uint64_t>(d.day & 0xFFFF) << 48);
  return v;
}

Date Value::as_date() const {
  if (kind_ != Kind::Date) detail::wrong_kind();
  const std::uint64_t b = payload_.bits;
  // Casting the low 32 bits to int32 restores the sign: a year of -5, stored as 0xFFFFFFFB, reads
  // back as -5.
  return Date{static_cast<int>(static_cast<std::int32_t>(b & 0xFFFFFFFF)), static_cast<int>((b >> 32) & 0xFFFF),
              static_cast<int>((b >> 48) & 0xFFFF)};
}

Value Value::word(std::string name, Kind kind) {
  Value v;
  v.kind_ = kind;
  // Any kind is accepted here, since set_word and issue pass their own. The store starts with one
  // reference, held by `v`.
  v.payload_.text = new detail::TextStore{1, std::move(name)};
  return v;
}

Value Value::string(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.payload_.text = new detail::TextStore{1, std::move(text)};
  return v;
}

Value Value::string_from(std::string_view text) {
  Value v;
  v.kind_ = Kind::String;
  v.payload_.text = new detail::TextStore{1, std::string(text)};
  return v;
}

Value Value::block() { return block(Series()); }

Value Value::block(Series items, Kind kind) {
  Value v;
  v.kind_ = kind;
  v.payload_.series = new detail::SeriesStore{1, 0, std::move(items)};
  return v;
}

Value Value::map() { return map(MapData{}); }

Value Value::map(MapData content) {
  Value v;
  v.kind_ = Kind::Map;
  v.payload_.map = new detail::MapStore{1, std::move(content)};
  return v;
}

std::string& Value::text_to_change() {
  if (!has_text()) detail::wrong_kind();
  // Copy on write: a shared text is duplicated, and the old store's count drops by one without
  // reaching zero, so the other copies keep the original.
  if (payload_.text->refs > 1) {
    detail::TextStore* own = new detail::TextStore{1, payload_.text->text};
    --payload_.text->refs;
    payload_.text = own;
  }
  return payload_.text->text;
}

bool Value::is_any_word() const {
  return kind_ == Kind::Word || kind_ == Kind::SetWord || kind_ == Kind::GetWord || kind_ == Kind::LitWord;
}

bool Value::is_any_path() const {
  return kind_ == Kind::Path || kind_ == Kind::SetPath || kind_ == Kind::GetPath || kind_ == Kind::LitPath;
}

bool Value::is_series() const { return kind_ == Kind::Block || kind_ == Kind::Paren || is_any_path(); }

bool Value::is_none_like() const {
  // The word match ignores letter case, so NONE and None also count; set-words and other word
  // kinds named none do not.
  return kind_ == Kind::None || (kind_ == Kind::Word && equal_ci(text(), "none"));
}

Value Value::as_word_kind(Kind kind) const {
  // The copy shares the text store and keeps the mark. No check restricts `kind` to word kinds.
  Value v = *this;
  v.kind_ = kind;
  return v;
}

bool Value::same_storage(const Value& other) const {
  // Compares store pointers only, so two equal blocks in separate storage are not the same. Text
  // values always answer false.
  if (is_series() && other.is_series()) return payload_.series == other.payload_.series;
  if (is_map() && other.is_map()) return payload_.map == other.payload_.map;
  return false;
}

// ---------------------------------------------------------------- MapData

Value MapData::normalize_key(const Value& key) {
  // Words of every kind become set-words, and the mark is always cleared, so keys compare and
  // print alike whatever form they were given in.
  if (key.is_any_word()) return key.as_word_kind(Kind::SetWord).with_new_line(false);
  return key.with_new_line(false);
}

namespace {

bool key_matches(const Value& stored, const Value& key) {
  if (stored.has_text() && key.has_text()) {
    // A string key and a word key of the same letters are different keys.
    if (stored.is_string() != key.is_string()) return false;
    return equal_ci(stored.text(), key.text());
  }
  // Non-text keys use ordinary equality, so integer 1 and float 1.0 find the same pair.
  return equal(stored, key);
}

bool key_matches_name(const Value& stored, std::string_view name) {
  // Only word-kind keys answer to a bare name; a string key is never found this way.
  return stored.is_any_word() && equal_ci(stored.text(), name);
}

}  // namespace

Value* MapData::find(const Value& key) {
  // A linear scan in insertion order, so the first matching pair wins when append has made
  // duplicates.
  for (auto& e : entries_)
    if (key_matches(e.first, key)) return &e.second;
  return nullptr;
}

// The mutable overload only searches and writes nothing, so casting away const to share it changes
// nothing.
const Value* MapData::find(const Value& key) const { return const_cast<MapData*>(this)->find(key); }

Value* MapData::find(std::string_view name) {
  for (auto& e : entries_)
    if (key_matches_name(e.first, name)) return &e.second;
  return nullptr;
}

const Value* MapData::find(std::string_view name) const { return const_cast<MapData*>(this)->find(name); }

void MapData::put(const Value& key, Value value) {
  // The mark is cleared on every stored value. A matching pair keeps its original key spelling;
  // only its value is replaced.
  value.set_new_line(false);
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(normalize_key(key), std::move(value));
}

// The name becomes a set-word key, so it matches existing word keys regardless of case.
void MapData::put(std::string_view name, Value value) { put(Value::set_word(std::string(name)), std::move(value)); }

void MapData::append(const Value& key, Value value) {
  value.set_new_line(false);
  // No search is made, so a duplicate key can be added; find and remove then see only the first
  // such pair.
  entries_.emplace_back(normalize_key(key), std::move(value));
}

bool MapData::remove(const Value& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (key_matches(it->first, key)) {
      // Erasing shifts the later pairs down, keeping insertion order.
      entries_.erase(it);
      return true;
    }
  return false;
}

bool MapData::remove(std::string_view name) { return remove(Value::set_word(std::string(name))); }

// ---------------------------------------------------------------- comparison

namespace {

template <bool Strict>
bool compare(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    if (Strict && a.kind() != b.kind()) return false;
    if (a.is_integer() && b.is_integer()) return a.as_integer() == b.as_integer();
    // Mixed kinds compare as doubles. Integer 1 equals float 1.0 under equal but not under
    // strict_equal, which stops at the kind check above.
    return a.as_number() == b.as_number();
  }
  if (a.is_any_word() && b.is_any_word()) {
    // Non-strict comparison lets a set-word and a get-word of one name in any case be equal;
    // strict comparison needs the same kind and exact letters.
    if (Strict) return a.kind() == b.kind() && a.text() == b.text();
    return equal_ci(a.text(), b.text());
  }
  // Outside numbers and words, the kinds must match, so a block never equals a paren with the same
  // items.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None: return true;
    case Kind::Logic: return a.as_logic() == b.as_logic();
    case Kind::Date: return a.as_date() == b.as_date();
    case Kind::Issue:
    case Kind::String: return Strict ? a.text() == b.text() : equal_ci(a.text(), b.text());
    case Kind::Map: {
      const auto& x = a.map_data().entries();
      const auto& y = b.map_data().entries();
      if (x.size() != y.size()) return false;
      // Pairs are compared by position, so two maps with the same pairs in a different order are
      // unequal.
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!compare<Strict>(x[i].first, y[i].first) || !compare<Strict>(x[i].second, y[i].second)) return false;
      return true;
    }
    default: break;
  }
  if (a.is_series()) {
    // Items are compared recursively by position; the walk tag and the marks play no part.
    const Series& x = a.items();
    const Series& y = b.items();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!compare<Strict>(x[i], y[i])) return false;
    return true;
  }
  return false;
}

}  // namespace

bool equal(const Value& a, const Value& b) { return compare<false>(a, b); }
bool strict_equal(const Value& a, const Value& b) { return compare<true>(a, b); }

Series deep_copy(const Series& s) {
  Series out;
  // Reserves the exact size, then deep-copies each item. Text values are copied as shared stores,
  // which copy on write keeps independent.
  out.reserve(s.size());
  for (const Value& v : s) out.push_back(deep_copy(v));
  return out;
}

Value deep_copy(const Value& v) {
  // A new store keeps the kind and the mark but starts with walk tag 0, since the tag belongs to
  // the old storage.
  if (v.is_series()) return Value::block(deep_copy(v.items()), v.kind()).with_new_line(v.new_line());
  if (v.is_map()) {
    MapData copy;
    copy.entries().reserve(v.map_data().size());
    // Keys are copied by plain value copy and only values are deep-copied, so a block used as a
    // key stays shared with the source map.
    for (const auto& [k, val] : v.map_data().entries()) copy.entries().emplace_back(k, deep_copy(val));
    return Value::map(std::move(copy)).with_new_line(v.new_line());
  }
  // Scalars and texts are returned as ordinary copies; a text shares its store until one side
  // calls text_to_change.
  return v;
}

}  // namespace korvane
