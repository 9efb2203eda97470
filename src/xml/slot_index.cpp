#include "xml/slot_index.h"

#include <unordered_set>

#include "base/text.h"
#include "notation/notation.h"
#include "notation/pairs.h"

namespace korvane {

namespace {

// Deeper trees are walked the plain way.
constexpr std::size_t kMaxDepth = 64;

// The number of the top block, the first one indexed.
constexpr std::uint32_t kTop = 1;

bool is_key_mark(char c) { return c == '!' || c == '-' || c == '+' || c == '~'; }

bool is_guid_marker(const Value& v) { return v.is_issue() && equal_ci(v.text(), "guid"); }

bool has_mark(const Value& key) {
  if (key.has_text()) return !key.text().empty() && is_key_mark(key.text().front());
  const std::string name = key_name(key);
  return !name.empty() && is_key_mark(name.front());
}

void set_keeping_mark(Value& place, const Value& value) {
  bool mark = place.new_line();
  place = value;
  place.set_new_line(mark);
}

}  // namespace

// The first entry at or after place `i` that the set still holds (the
// array's size for none); the links walked are shortened on the way.
std::size_t SlotIndex::PosSet::first_held(std::size_t i) const {
  std::size_t root = i;
  while (root < next_.size() && next_[root] != root) root = next_[root];
  while (i < next_.size() && next_[i] != i) {
    const std::size_t n = next_[i];
    next_[i] = static_cast<std::uint32_t>(root);
    i = n;
  }
  return root;
}

SlotIndex::PosSet::Cursor SlotIndex::PosSet::lower_bound(const Pos& from) const {
  Cursor best;
  if (sorted_.empty() && early_.empty()) return best;
  // The first array entry not before `from`: searched from the back, where
  // the wanted entries mostly stand, in steps that double.
  std::size_t hi = sorted_.size(), step = 1;
  while (hi > 0) {
    const std::size_t probe = hi >= step ? hi - step : 0;
    if (index_->compare(sorted_[probe], from) < 0) {
      // The answer lies in (probe, hi].
      std::size_t lo = probe + 1;
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (index_->compare(sorted_[mid], from) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      break;
    }
    hi = probe;
    step *= 2;
  }
  const std::size_t at = first_held(hi);
  if (at < sorted_.size()) best = Cursor{sorted_[at], at, true};
  if (!early_.empty()) {
    auto e = early_.lower_bound(from);
    if (e != early_.end() && (!best.found || index_->compare(*e, best.pos) < 0)) best = Cursor{*e, kEarly, true};
  }
  return best;
}

void SlotIndex::PosSet::erase(const Cursor& c) {
  if (!c.found) return;
  if (c.at == kEarly) {
    early_.erase(c.pos);
    return;
  }
  next_[c.at] = static_cast<std::uint32_t>(c.at + 1);
  ++gaps_;
  if (gaps_ == sorted_.size() && early_.empty()) {
    // Nothing held: begin again, keeping the room.
    hint_block_ = 0;
    sorted_.clear();
    next_.clear();
    gaps_ = 0;
  } else if (gaps_ >= 64 && gaps_ > sorted_.size() - gaps_) {
    compact();
  }
}

void SlotIndex::PosSet::insert_grown(const Pos& p) {
  if (sorted_.empty() || index_->compare(sorted_.back(), p) < 0) {
    if (hint_block_ != p.block) {
      hint_block_ = p.block;
      hint_at_ = static_cast<std::uint32_t>(sorted_.size());
    }
    next_.push_back(static_cast<std::uint32_t>(sorted_.size()));
    sorted_.push_back(p);
    return;
  }
  // Before the array's last entry, so never inside the hinted block before
  // its first slot: that block held no blocks when it came.
  add(p);
}

void SlotIndex::PosSet::insert(const Pos& p) {
  // Only a pair of the hinted block before its first slot can come before
  // that slot: blocks appended to it stand after its pairs.
  if (p.block == hint_block_ && p.pair < sorted_[hint_at_].pair) hint_block_ = 0;
  add(p);
}

void SlotIndex::PosSet::add(const Pos& p) {
  if (sorted_.empty() || index_->compare(sorted_.back(), p) < 0) {
    next_.push_back(static_cast<std::uint32_t>(sorted_.size()));
    sorted_.push_back(p);
    return;
  }
  // Held already in the array? A removed entry is not taken back (the links
  // over it stay as they are): the position goes to the set beside.
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), p, Before{index_});
  const auto at = static_cast<std::size_t>(it - sorted_.begin());
  if (it != sorted_.end() && index_->compare(*it, p) == 0 && next_[at] == at) return;
  early_.insert(p);
  if (early_.size() >= 64 && early_.size() > (sorted_.size() - gaps_) / 4) compact();
}

// Drops the gaps and takes the set beside into the array.
void SlotIndex::PosSet::compact() {
  hint_block_ = 0;
  std::vector<Pos> merged;
  merged.reserve(sorted_.size() - gaps_ + early_.size());
  auto e = early_.begin();
  for (std::size_t i = first_held(0); i < sorted_.size(); i = first_held(i + 1)) {
    for (; e != early_.end() && index_->compare(*e, sorted_[i]) < 0; ++e) merged.push_back(*e);
    merged.push_back(sorted_[i]);
  }
  merged.insert(merged.end(), e, early_.end());
  early_.clear();
  sorted_ = std::move(merged);
  sorted_.shrink_to_fit();
  next_.resize(sorted_.size());
  next_.shrink_to_fit();
  for (std::size_t i = 0; i < next_.size(); ++i) next_[i] = static_cast<std::uint32_t>(i);
  gaps_ = 0;
}

SlotIndex::SlotIndex(Value& root) : dirty_(this) {
  blocks_.push_back(Block{0, 0});
  if (!root.is_block()) {
    usable_ = false;
    return;
  }
  root_ = &root.items();
  const std::uint32_t top = add_block(root, 0, 0);  // kTop
  usable_ = scan(top, 0);
  if (usable_) {
    // One storage reached twice would change behind the index's back.
    std::unordered_set<const Series*> seen;
    for (std::size_t i = 1; i < blocks_.size(); ++i)
      if (!seen.insert(&items_of(static_cast<std::uint32_t>(i))).second) usable_ = false;
  }
}

std::uint32_t SlotIndex::add_block(Value& handle, std::uint32_t parent, std::uint32_t pair) {
  const auto id = static_cast<std::uint32_t>(blocks_.size());
  blocks_.push_back(Block{parent, pair});
  handle.set_walk_tag(id);
  return id;
}

// Registers the blocks below `block` and sorts its pairs into the sets.
bool SlotIndex::scan(std::uint32_t block, std::size_t depth_now) {
  if (depth_now > kMaxDepth) return false;
  Series& items = items_of(block);
  const std::size_t pairs = items.size() / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    Value& value = items[2 * i + 1];
    if (value.is_block()) {
      const std::uint32_t child = add_block(value, block, static_cast<std::uint32_t>(i));
      if (!scan(child, depth_now + 1)) return false;
    } else {
      classify(block, static_cast<std::uint32_t>(i));
    }
  }
  return true;
}

void SlotIndex::classify(std::uint32_t block, std::uint32_t pair) {
  const Series& items = items_of(block);
  const Value& key = items[2 * pair];
  const Value& value = items[2 * pair + 1];
  if (is_guid_marker(value) || has_mark(key)) {
    dirty_.insert(Pos{block, pair});
  } else if (value.is_none_like()) {
    slots_of(casefold(key_name(key))).insert(Pos{block, pair});
  }
}

SlotIndex::PosSet& SlotIndex::slots_of(std::string_view folded) {
  auto it = slots_.find(folded);
  if (it == slots_.end()) it = slots_.emplace(std::string(folded), PosSet(this)).first;
  return it->second;
}

std::vector<SlotClass> SlotIndex::classify_pairs(const Series& items) {
  std::vector<SlotClass> classes;
  for (std::size_t i = 0; i < items.size() / 2; ++i) {
    const Value& key = items[2 * i];
    const Value& value = items[2 * i + 1];
    if (value.is_block()) continue;
    if (is_guid_marker(value) || has_mark(key)) {
      classes.push_back(SlotClass{static_cast<std::uint32_t>(i), true, {}});
    } else if (value.is_none_like()) {
      classes.push_back(SlotClass{static_cast<std::uint32_t>(i), false, casefold(key_name(key))});
    }
  }
  return classes;
}

bool SlotIndex::node_appended(Value& receiving, const std::vector<SlotClass>* classes) {
  const std::uint32_t parent = block_of(receiving);
  Series& items = receiving.items();
  if (!usable_ || parent == 0 || items.size() % 2 != 0 || !items.back().is_block()) {
    usable_ = false;
    return false;
  }
  const auto pair = static_cast<std::uint32_t>(items.size() / 2 - 1);
  // Growth appends to the same few blocks over and over; a block's depth
  // never changes.
  if (parent != depth_known_for_) {
    depth_known_for_ = parent;
    known_depth_ = depth(parent);
  }
  if (known_depth_ + 1 > kMaxDepth) {
    usable_ = false;
    return false;
  }
  const std::uint32_t child = add_block(items.back(), parent, pair);
  // The walks that follow growth look the new block up first.
  found_[child % found_.size()] = Found{child, &items.back().items()};
  if (!classes) {
    if (!scan(child, depth(child))) usable_ = false;
    return usable_;
  }
  // The new pairs come after everything that stands before them so far.
  for (const SlotClass& c : *classes) {
    const Pos p{child, c.pair};
    if (c.dirty) {
      dirty_.insert(p);
    } else {
      if (!c.set) c.set = &slots_of(c.folded);
      PosSet& set = *static_cast<PosSet*>(c.set);
      set.insert_grown(p);
    }
  }
  return true;
}

void SlotIndex::slot_emptied(std::uint32_t block, std::uint32_t pair) {
  if (block != 0 && block < blocks_.size() && pair < items_of(block).size() / 2) classify(block, pair);
}

Series* SlotIndex::find_items(std::uint32_t block) const {
  // A block's storage stays where it is while the block does: once found,
  // its place is kept for the next look-up, most often of the same few
  // blocks.
  Found& kept = found_[block % found_.size()];
  if (kept.block == block) return kept.items;
  if (blocks_[block].parent == 0) return root_;
  Series* parent = find_items(blocks_[block].parent);
  const std::size_t at = 2 * std::size_t(blocks_[block].pair) + 1;
  if (!parent || at >= parent->size() || !(*parent)[at].is_block()) return nullptr;
  Found& place = found_[block % found_.size()];
  place = Found{block, &(*parent)[at].items()};
  return place.items;
}

Series& SlotIndex::items_of(std::uint32_t block) const { return *find_items(block); }

std::size_t SlotIndex::depth(std::uint32_t block) const {
  std::size_t d = 0;
  while (blocks_[block].parent != 0) {
    block = blocks_[block].parent;
    ++d;
  }
  return d;
}

// Positions compare as their paths of pair numbers from the top; a path that
// is the beginning of another comes first (a position "before pair i" comes
// before everything inside the node at pair i).
int SlotIndex::compare(const Pos& a, const Pos& b) const {
  if (a.block == b.block) return a.pair < b.pair ? -1 : (a.pair > b.pair ? 1 : 0);
  // Most positions compared are in sibling blocks or in a block and its
  // parent block.
  const Block& ba = blocks_[a.block];
  const Block& bb = blocks_[b.block];
  if (ba.parent == bb.parent && ba.parent != 0) return ba.pair < bb.pair ? -1 : 1;
  if (ba.parent == b.block) return ba.pair < b.pair ? -1 : 1;
  if (bb.parent == a.block) return a.pair <= bb.pair ? -1 : 1;
  std::uint32_t pa[kMaxDepth + 2], pb[kMaxDepth + 2];
  std::size_t na = 0, nb = 0;
  pa[na++] = a.pair;
  for (std::uint32_t x = a.block; blocks_[x].parent != 0; x = blocks_[x].parent) pa[na++] = blocks_[x].pair;
  pb[nb++] = b.pair;
  for (std::uint32_t x = b.block; blocks_[x].parent != 0; x = blocks_[x].parent) pb[nb++] = blocks_[x].pair;
  while (na > 0 && nb > 0) {
    const std::uint32_t x = pa[--na], y = pb[--nb];
    if (x != y) return x < y ? -1 : 1;
  }
  if (na == nb) return 0;
  return na == 0 ? -1 : 1;
}

bool SlotIndex::within(const Pos& p, std::uint32_t block) const {
  if (block == kTop) return p.block != 0;  // every block is
  for (std::uint32_t x = p.block; x != 0; x = blocks_[x].parent)
    if (x == block) return true;
  return false;
}

bool SlotIndex::after_subtree(std::uint32_t block, Pos& out) const {
  if (blocks_[block].parent == 0) return false;
  out = Pos{blocks_[block].parent, blocks_[block].pair + 1};
  return true;
}

void SlotIndex::fill(const Pos& p, const Value& value) {
  Series& items = items_of(p.block);
  set_keeping_mark(items[2 * p.pair + 1], value);
  last_filled_ = Filled{&items, p.block, p.pair};
}

bool SlotIndex::walk(std::uint32_t start, std::uint32_t key_number, std::string_view folded, std::string_view key,
                     const Value& value, const std::optional<std::string>& guid, std::uint32_t only_in) {
  if (key_slots_.size() <= key_number) key_slots_.resize(key_number + 1, nullptr);
  PosSet*& slots = key_slots_[key_number];
  if (!slots) slots = &slots_of(folded);
  const std::uint32_t region = only_in ? only_in : start;
  // Most values go into the newest instance of their node, where the walk
  // meets nothing else to change.
  if (PosSet::Cursor f; slots->newest_slot(region, f) && dirty_.empty() &&
                        (region == start || within(Pos{region, 0}, start))) {
    fill(f.pos, value);
    if (!value.is_none_like()) slots->erase(f);
    return true;
  }
  const Pos from{start, 0};
  // The slots that may be filled begin here and lie in `region`.
  const Pos fill_from{region, 0};
  // A region outside the start block is out of the walk's reach.
  const bool may_fill = !only_in || within(fill_from, start);
  bool filled = false;
  // After a fill, the rest of the filling block (from `skip_from` up to
  // `skip_to`, or to the end when `skip_open`) is not visited.
  bool skipping = false, skip_open = false;
  Pos skip_from{0, 0}, skip_to{0, 0};

  auto fill_at = [&](const Pos& p) {
    fill(p, value);
    filled = true;
    skipping = true;
    skip_from = Pos{p.block, p.pair + 1};
    skip_open = !after_subtree(p.block, skip_to);
  };

  PosSet::Cursor d = dirty_.lower_bound(from);
  while (true) {
    // The next marker or mark inside the start block, outside the skipped part.
    while (d.found && within(d.pos, start) && skipping && compare(d.pos, skip_from) >= 0 &&
           (skip_open || compare(d.pos, skip_to) < 0)) {
      if (skip_open) {
        d = PosSet::Cursor{};
      } else {
        d = dirty_.lower_bound(skip_to);
      }
    }
    const bool have_dirty = d.found && within(d.pos, start);

    if (!filled && may_fill) {
      const PosSet::Cursor f = slots->lower_bound(fill_from);
      if (f.found && within(f.pos, region) && (!have_dirty || compare(f.pos, d.pos) < 0)) {
        const Pos p = f.pos;
        fill_at(p);
        if (!value.is_none_like()) slots->erase(f);
        continue;
      }
    }
    if (!have_dirty) break;

    // The pair as the plain walk meets it: marker, mark, then the fill test.
    const Pos p = d.pos;
    dirty_.erase(d);
    Series& items = items_of(p.block);
    Value& k = items[2 * p.pair];
    Value& v = items[2 * p.pair + 1];
    if (is_guid_marker(v)) set_keeping_mark(v, guid ? Value::string(*guid) : Value::none());
    std::string name = key_name(k);
    if (!name.empty() && is_key_mark(name.front())) {
      name.erase(0, 1);
      if (k.has_text()) k.text_to_change().erase(0, 1);
      new_line_all_skip(items, 0, true, 2);
    }
    if (!filled && may_fill && v.is_none_like() && equal_ci(name, key) && within(p, region)) fill_at(p);
    if (is_guid_marker(v) || has_mark(k)) {
      dirty_.insert(p);
    } else if (v.is_none_like()) {
      slots_of(casefold(key_name(k))).insert(p);
    }
    d = dirty_.lower_bound(Pos{p.block, p.pair + 1});
  }
  return filled;
}

}  // namespace korvane
