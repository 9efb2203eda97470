// The slot index of a normal read pass: where the empty slots of every key
// and the pairs that a walk still changes (GUID markers, marked keys) stand
// in the data tree, in depth-first order.
//
// A walk (the slot-filling walk of `data_walk`) fills the first empty slot of its key
// depth-first from its start block, and on its way replaces GUID markers and
// removes key marks up to the end of the start block (except in the rest of
// the block it filled). Pairs that hold neither an empty slot of the key nor
// a marker or mark are left as they are by such a walk, so the index visits
// only the others, in the same order: the result is the plain walk's, at a
// cost that does not grow with the tree.
//
// The index covers the data tree of one pass. Every block of the tree carries
// its number in the index (`Value::walk_tag`); a position is a block and a
// pair number, ordered as the depth-first walk meets them. The tree may only
// change through the index while it is in use: the walks it makes and the
// nodes growth appends (`node_appended`).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "context/context.h"
#include "xml/text_map.h"

namespace korvane {

// What the index makes of one pair of a block: a marker or mark that walks
// still change (`dirty`), an empty slot of the key `folded`, or neither.
struct SlotClass {
  std::uint32_t pair = 0;
  bool dirty = false;
  std::string folded;  // for an empty slot: its key, case-folded
  mutable void* set = nullptr;  // the index's set for `folded`, once found
};

class SlotIndex {
 public:
  // The classes of the pairs of a block that holds no blocks, in order (the
  // pairs that are neither left out).
  static std::vector<SlotClass> classify_pairs(const Series& items);

  // Indexes the tree `root` (a block; its value handle gets its tag). The
  // index is unusable (`usable` false) when the tree holds one block twice,
  // nests deeper than the index follows, or is no block.
  explicit SlotIndex(Value& root);

  bool usable() const { return usable_; }

  // The number of a block of the tree, from the tag its value carries; 0 for
  // any other value.
  std::uint32_t block_of(const Value& block) const {
    if (!block.is_block()) return 0;
    const std::uint32_t tag = block.walk_tag();
    if (tag == 0 || tag >= blocks_.size()) return 0;
    const Found& kept = found_[tag % found_.size()];
    const Series* items = kept.block == tag ? kept.items : find_items(tag);
    return items == &block.items() ? tag : 0;
  }

  // Growth appended a node (a key and a block) at the end of `receiving`, a
  // block of the tree. False when the index cannot follow (it is then
  // unusable).
  // `classes`, when given, are those of the new block's pairs, which holds no
  // blocks.
  bool node_appended(Value& receiving, const std::vector<SlotClass>* classes = nullptr);

  // A pair of block number `block` was emptied again: its Slot is indexed
  // as empty once more.
  void slot_emptied(std::uint32_t block, std::uint32_t pair);
  // Where the last walk that filled a slot filled it: its block's pairs,
  // the block's number and the pair number.
  struct Filled {
    Series* items = nullptr;
    std::uint32_t block = 0;
    std::uint32_t pair = 0;
  };
  const Filled& last_filled() const { return last_filled_; }

  // One walk from block `start` with key `key`: places `value` into the
  // first empty slot of the key and replaces markers and removes marks as the
  // plain walk does. True when a slot was filled.
  // `folded` is the key case-folded; `key_number` is a number the caller
  // gives that folded name (from 0, never the same for two folded names), by
  // which the index finds the key's slots after the first walk. `only_in`,
  // when not 0, is a block inside `start` whose slots alone may be filled.
  bool walk(std::uint32_t start, std::uint32_t key_number, std::string_view folded, std::string_view key,
            const Value& value, const std::optional<std::string>& guid, std::uint32_t only_in = 0);

 private:
  // A block is found from the top through its parents' pairs, so that an
  // entry (one for every row of a large document) holds two numbers only.
  struct Block {
    std::uint32_t parent;  // 0 for the top level
    std::uint32_t pair;    // its pair number in the parent
  };
  struct Pos {
    std::uint32_t block;
    std::uint32_t pair;
  };
  struct Before {
    const SlotIndex* index;
    bool operator()(const Pos& a, const Pos& b) const { return index->compare(a, b) < 0; }
  };
  // A set of positions, in depth-first order. Growth adds positions mostly
  // after all others: those go to the back of a sorted array, where a look-up
  // searches from the back. Removed ones stay in the array as gaps, skipped
  // by links to the next entry still held, until they outnumber the others;
  // the few positions added before the array's last one go to an ordered set
  // beside it.
  class PosSet {
   public:
    explicit PosSet(const SlotIndex* index) : index_(index), early_(Before{index}) {}
    // The first position at or after `from`, if any.
    struct Cursor {
      Pos pos{0, 0};
      std::size_t at = 0;  // its place in the array; kEarly for the set beside it
      bool found = false;
    };
    static constexpr std::size_t kEarly = ~std::size_t(0);
    Cursor lower_bound(const Pos& from) const;
    void erase(const Cursor& c);
    void insert(const Pos& p);
    // Growth's insert of a pair of `block`, a block it has just appended.
    void insert_grown(const Pos& p);
    bool empty() const { return gaps_ == sorted_.size() && early_.empty(); }
    // The first slot of the key in `block`, when this is the block growth
    // appended last with a slot of the key, and that slot is still held: the
    // first slot of the key at or after the block's beginning and within it
    // (growth appends a block without blocks in it, and the blocks it appends
    // to it later stand after its pairs).
    bool newest_slot(std::uint32_t block, Cursor& out) const {
      if (hint_block_ != block || next_[hint_at_] != hint_at_) return false;
      out = Cursor{sorted_[hint_at_], hint_at_, true};
      return true;
    }

   private:
    void add(const Pos& p);
    std::size_t first_held(std::size_t i) const;
    void compact();

    const SlotIndex* index_;
    std::vector<Pos> sorted_;
    // For each entry: itself while held, else a place at or before the next
    // held entry (sorted_.size() for none).
    mutable std::vector<std::uint32_t> next_;
    std::size_t gaps_ = 0;
    std::set<Pos, Before> early_;
    // For `newest_slot`: a block (0 for none) and its first slot's place in
    // the array. Forgotten when the array is remade and when a slot comes
    // back other than by growth (it could stand before that one).
    std::uint32_t hint_block_ = 0;
    std::uint32_t hint_at_ = 0;
  };

  // The pairs of a block; nullptr when the tree no longer holds a block
  // where the index has one.
  Series* find_items(std::uint32_t block) const;
  Series& items_of(std::uint32_t block) const;
  int compare(const Pos& a, const Pos& b) const;
  std::size_t depth(std::uint32_t block) const;
  bool within(const Pos& p, std::uint32_t block) const;
  // The first position after the subtree of `block` (nothing for the top).
  bool after_subtree(std::uint32_t block, Pos& out) const;

  // Puts `value` into the slot at `p`.
  void fill(const Pos& p, const Value& value);
  std::uint32_t add_block(Value& handle, std::uint32_t parent, std::uint32_t pair);
  bool scan(std::uint32_t block, std::size_t depth_now);
  void classify(std::uint32_t block, std::uint32_t pair);
  PosSet& slots_of(std::string_view folded);

  bool usable_ = true;
  Series* root_ = nullptr;  // the pairs of the top level
  struct Found {
    std::uint32_t block = 0;
    Series* items = nullptr;
  };
  mutable std::array<Found, 64> found_{};  // blocks looked up lately, by number
  // The blocks by number ([0] unused), in pieces of a fixed size that never
  // move as more come.
  class Blocks {
   public:
    const Block& operator[](std::uint32_t i) const { return pieces_[i >> kShift][i & kMask]; }
    std::size_t size() const { return size_; }
    void push_back(const Block& b) {
      if ((size_ & kMask) == 0) pieces_.push_back(std::make_unique<Block[]>(std::size_t(1) << kShift));
      pieces_.back()[size_ & kMask] = b;
      ++size_;
    }

   private:
    static constexpr unsigned kShift = 12;
    static constexpr std::size_t kMask = (std::size_t(1) << kShift) - 1;
    std::vector<std::unique_ptr<Block[]>> pieces_;
    std::size_t size_ = 0;
  };
  Blocks blocks_;
  TextMap<PosSet> slots_;  // folded key name -> empty slots
  std::vector<PosSet*> key_slots_;  // by the key numbers of walks, once looked up
  PosSet dirty_;
  Filled last_filled_;
  std::uint32_t depth_known_for_ = 0;  // the block growth appended to last
  std::size_t known_depth_ = 0;       // and its depth
};

}  // namespace korvane
