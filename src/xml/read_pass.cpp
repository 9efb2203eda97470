/*
 * Keeps a read pass's chain tree and shared text values. Each tag chain met becomes a ChainNode in
 * a ChainStore, made from its parent by make_chain_node, which extends the parent's hashes by the
 * new name alone. Rule matches and ignore-list answers test those hashes first (match_of, lists)
 * and build a chain's text only to confirm a hit. Section rules are read once per section into a
 * slot. A node's match per slot is computed once, then cached in the node. Short text values are
 * shared through a small hash table that grows with use.
 */
#include "xml/read_pass.h"

#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "context/helpers.h"
#include "base/hash.h"
#include "base/text.h"
#include "notation/notation.h"
#include "xml/data_tree.h"
#include "xml/slot_index.h"
#include "xml/tag_reader.h"
#include "xml/token_stream.h"

namespace korvane {

// The self-check matters: without it the object would close its own descriptor and then take back
// the same, now closed, number.
OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// `state` is bound after `own_state_` is filled, since the member is declared first; a given
// record wins over the owned one. Both stacks start at the root, so a mirror in step always holds
// one entry more than the stack it mirrors.
ReadPass::ReadPass(std::unique_ptr<PassState> own, PassState* record)
    : own_state_(std::move(own)), state(record ? *record : *own_state_), chain_store(std::make_unique<ChainStore>()) {
  root.names_hash = names_hash({});
  stack.push_back(&root);
  elements.push_back(&root);
}

ReadPass::ReadPass(PassState& record) : ReadPass(nullptr, &record) {}

ReadPass::ReadPass() : ReadPass(std::make_unique<PassState>(), nullptr) {}

ReadPass::~ReadPass() = default;

// A document of elements never closed makes a node at every element.
static_assert(sizeof(ChainNode) <= 96, "a chain node is kept small");

// The new child goes to the head of the list, so the one added last is found first. `child_count`
// stops at 9. At the ninth child the map is filled from the whole list; after that, each new child
// is added to the map alone.
ChainNode* ChainNode::add_child(ChainNode* node) {
  constexpr std::uint8_t kListed = 8;  // children looked for along the list
  node->next_sibling = first_child;
  first_child = node;
  if (child_count <= kListed) ++child_count;
  if (child_count <= kListed) return node;
  auto& by_name = rare_part().children_by_name;
  if (by_name.empty()) {
    for (ChainNode* c = first_child; c; c = c->next_sibling) by_name.emplace(c->name_id, c);
  } else {
    by_name.emplace(node->name_id, node);
  }
  return node;
}

// Nodes given back are reused first, newest first. `nodes_used_` starts at the block size, so the
// first call opens a block. A block kept by `clear` is reused before a new one is allocated.
ChainNode* ChainStore::node() {
  if (!given_back_.empty()) {
    ChainNode* node = given_back_.back();
    given_back_.pop_back();
    return node;
  }
  if (nodes_used_ == kNodesPerBlock) {
    if (blocks_in_use_ == node_blocks_.size()) node_blocks_.push_back(std::make_unique<ChainNode[]>(kNodesPerBlock));
    ++blocks_in_use_;
    nodes_used_ = 0;
  }
  return &node_blocks_[blocks_in_use_ - 1][nodes_used_++];
}

// Only used nodes are reset; resetting also frees their Rare parts. The node blocks are kept,
// while texts and returned nodes are dropped. Setting `nodes_used_` to the block size makes the
// next `node()` start at block 0 again. `given_back_count_` is not reset.
void ChainStore::clear() {
  for (std::size_t b = 0; b < blocks_in_use_; ++b) {
    const std::size_t used = b + 1 == blocks_in_use_ ? nodes_used_ : kNodesPerBlock;
    for (std::size_t i = 0; i < used; ++i) node_blocks_[b][i] = ChainNode{};
  }
  blocks_in_use_ = 0;
  nodes_used_ = kNodesPerBlock;
  text_blocks_.clear();
  text_room_ = 0;
  long_texts_.clear();
  given_back_.clear();
}

// The name's bytes are reclaimed only when they were the last text kept. For example, with
// `text_room_` at 100 the fill point is 16284; a 5-byte name ending there raises the room to 105.
// Any other name's bytes stay until `clear`.
void ChainStore::give_back(ChainNode* node) {
  const char* end = node->name_data + node->name_size;
  if (node->name_size > kBytesPerBlock / 4) {
    if (!long_texts_.empty() && long_texts_.back().get() == node->name_data) long_texts_.pop_back();
  } else if (node->name_size > 0 && !text_blocks_.empty() &&
             end == text_blocks_.back().get() + (kBytesPerBlock - text_room_)) {
    text_room_ += node->name_size;
  }
  *node = ChainNode{};
  given_back_.push_back(node);
  ++given_back_count_;
}

// Unlinking is constant-time only because the node must be the parent's first child. A parent
// without a map (eight children or fewer) keeps the node. Matches of -1 (no rule) or -2 (not
// looked up) may be lost, since they are found again; any key index keeps the node.
bool forget_passing_chain(ReadPass& pass, ChainNode* node) {
  if (!node || node->first_child || node == pass.stack.back() || node == pass.elements.back()) return false;
  ChainNode* parent = node->parent;
  if (!parent || parent->first_child != node || !parent->rare || parent->rare->children_by_name.empty()) return false;
  if (node->first_match >= 0) return false;
  if (node->rare)
    for (std::int32_t match : node->rare->later_matches)
      if (match >= 0) return false;
  parent->first_child = node->next_sibling;
  parent->rare->children_by_name.erase(node->name_id);
  pass.chain_store->give_back(node);
  return true;
}

// An empty text takes no memory, and its pointer is null. A text over 4096 bytes gets a block of
// its own. Shorter texts are placed one after another in the last text block; when a text does not
// fit, a new block is opened and the old block's remaining room is left unused.
std::string_view ChainStore::keep(std::string_view text) {
  if (text.empty()) return {};
  char* at = nullptr;
  if (text.size() > kBytesPerBlock / 4) {
    // A long text has a block of its own.
    long_texts_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    at = long_texts_.back().get();
  } else {
    if (text.size() > text_room_) {
      text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBytesPerBlock));
      text_room_ = kBytesPerBlock;
    }
    at = text_blocks_.back().get() + (kBytesPerBlock - text_room_);
    text_room_ -= text.size();
  }
  std::copy(text.begin(), text.end(), at);
  return {at, text.size()};
}

namespace {

// The place of a short text among `places` (a power of two, at most 2^24).
std::size_t short_text_index(std::string_view text, std::size_t places) {
  // The shift keeps the top 24 bits of the hash, so `places` must be a power of two no larger than
  // 2^24.
  return static_cast<std::size_t>(ends_hash(text) >> 40) & (places - 1);
}

}  // namespace

// Texts over 15 bytes get no place. Places are made lazily, 64 at first. The read count is never
// reset, so growth comes at read 257 (to 512 places) and past read 2048 (to 4096, the limit). When
// kept texts collide in the new table, the later one wins.
Value* ReadPass::short_text_place(std::string_view text) {
  if (text.size() > kShortText) return nullptr;
  if (short_texts.empty()) short_texts.resize(kFirstShortTextPlaces);
  if (++short_texts_read > 4 * short_texts.size() && short_texts.size() < kShortTextPlaces) {
    // Four reads a place: more places, the texts kept moved to theirs.
    std::vector<Value> places(std::min(short_texts.size() * 8, kShortTextPlaces));
    for (Value& kept : short_texts)
      if (kept.is_string()) places[short_text_index(kept.text(), places.size())] = std::move(kept);
    short_texts.swap(places);
  }
  return &short_texts[short_text_index(text, short_texts.size())];
}

Value ReadPass::text_value(std::string&& text) {
  Value* place = short_text_place(text);
  if (!place) return Value::string(std::move(text));
  // A place holding another text, or none, takes the new one; the old value's holders keep their
  // copies.
  if (!place->is_string() || place->text() != text) *place = Value::string(std::move(text));
  return *place;
}

Value ReadPass::text_value(std::string_view text) {
  Value* place = short_text_place(text);
  if (!place) return Value::string_from(text);
  if (!place->is_string() || place->text() != text) *place = Value::string_from(text);
  return *place;
}

ReadPathState::ReadPathState() = default;
ReadPathState::~ReadPathState() = default;

// The state is created on first use and then shared by every later call on that Context.
ReadPathState& read_path_state(Context& ctx) {
  if (!ctx.read_path) ctx.read_path = std::make_shared<ReadPathState>();
  return *ctx.read_path;
}

// The stack is chosen by its identity, not its contents. A mirror is in step when it holds one
// entry more than the stack (the root) and its top carries the stack's top name; an empty stack
// gives the root.
ChainNode* current_chain_node(ReadPass& pass, const std::vector<std::string>& tags_stack) {
  if (&tags_stack == &pass.state.element_stack) return current_element_node(pass);
  if (&tags_stack != &pass.state.tags_stack || pass.stack.size() != tags_stack.size() + 1) return nullptr;
  ChainNode* node = pass.stack.back();
  if (!tags_stack.empty() && node->name() != tags_stack.back()) return nullptr;
  return node;
}

ChainNode* current_element_node(ReadPass& pass) {
  const std::vector<std::string>& elements = pass.state.element_stack;
  if (pass.elements.size() != elements.size() + 1) return nullptr;
  ChainNode* node = pass.elements.back();
  if (!elements.empty() && node->name() != elements.back()) return nullptr;
  return node;
}

// A section found without rules still gets a slot, so later calls find it by its name. `has_rules`
// is true when the section lists at least one key. Chain entries that are not text are skipped.
// Chains are folded before hashing, as `chain_hash_of` hashes nodes.
int section_slot(ReadPass& pass, Context& ctx, std::string_view section) {
  for (std::size_t i = 0; i < pass.sections.size(); ++i)
    if (pass.sections[i].section == section) return static_cast<int>(i);
  ReadPass::SectionRules rules;
  rules.section = std::string(section);
  if (ctx.project.tags_matching_rules.is_map()) {
    if (const Value* found = ctx.project.tags_matching_rules.map_data().find(section)) {
      const std::size_t keys = pair_count(*found);
      rules.has_rules = keys > 0;
      for (std::size_t i = 0; i < keys; ++i) {
        rules.keys.push_back(key_name(pair_key(*found, i)));
        const Value& chains = pair_value(*found, i);
        if (!chains.is_block()) continue;
        // The first key, in map order, that lists a chain keeps it.
        for (const Value& chain : chains.items()) {
          if (!chain.has_text()) continue;
          std::string folded = casefold(chain.text());
          auto& candidates = rules.by_chain[chain_hash(folded)];
          bool known = false;
          for (const auto& [text, key] : candidates) known = known || text == folded;
          if (!known) candidates.emplace_back(std::move(folded), static_cast<int>(i));
        }
      }
    }
  }
  pass.sections.push_back(std::move(rules));
  return static_cast<int>(pass.sections.size() - 1);
}

// -2 marks a slot not looked up yet; the result, -1 or a key index, is stored so that each node
// and slot is matched once.
int look_up_node_match(ReadPass& pass, ChainNode& node, int slot) {
  const auto at = static_cast<std::size_t>(slot);
  std::int32_t& match = node.match(at);
  if (match == -2) {
    const ReadPass::SectionRules& rules = pass.sections[at];
    match = rules.has_rules ? match_of(rules, node) : -1;
  }
  return match;
}

namespace {

std::vector<std::string> names_of(const ChainNode& node) {
  std::vector<std::string> names;
  // The root has no parent and is left out. The walk yields the innermost name first, so the list
  // is reversed.
  for (const ChainNode* n = &node; n->parent; n = n->parent) names.emplace_back(n->name());
  return {names.rbegin(), names.rend()};
}

}  // namespace

namespace {

constexpr std::uint64_t kBasis = 1469598103934665603ULL;
constexpr std::uint64_t kPrime = 1099511628211ULL;

// FNV-1a style: each byte is xored in, then multiplied. Because it works byte by byte, hashing a
// text in pieces gives the same result as hashing it whole.
std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kPrime;
  }
  return h;
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The name folded as UTF-8; nothing when it is no valid UTF-8.
std::optional<std::string> fold_utf8(std::string_view name) {
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c < 0x80;
  if (ascii) return ascii_lowered(name);
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                          static_cast<utf8proc_ssize_t>(name.size()), &folded,
                                          static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD));
  if (n < 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(folded), static_cast<std::size_t>(n));
  std::free(folded);
  return out;
}

// Each name is fed as its length, ':' and its folded bytes, the same bytes `ignore_key` appends.
// So `names_hash` of a list equals `chain_hash` of its ignore key.
std::uint64_t names_piece(std::uint64_t h, std::string_view name) {
  const std::string folded = casefold(name);
  h = fnv(h, std::to_string(folded.size()));
  h = fnv(h, ":");
  return fnv(h, folded);
}

}  // namespace

ChainNode* make_chain_node(ChainStore& store, ChainNode* parent, std::string_view name, std::uint32_t name_id) {
  ChainNode* node = store.node();
  node->parent = parent;
  node->name_data = store.keep(name).data();
  node->name_size = static_cast<std::uint32_t>(name.size());
  node->name_id = name_id;
  node->depth = parent->depth + 1;
  constexpr std::uint64_t kMostBytes = std::numeric_limits<std::uint32_t>::max();
  // The count saturates at the uint32 maximum instead of wrapping. For example, a parent at 10
  // bytes and the name "item" give 10 + 4 + 3 = 17.
  node->chain_bytes =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(kMostBytes, std::uint64_t{parent->chain_bytes} + name.size() + 3));
  // The folding of a joined text is the joined foldings when every part is
  // valid UTF-8; otherwise the whole text has only its ASCII letters lowered.
  const std::optional<std::string> folded = fold_utf8(name);
  node->folds = parent->folds && folded.has_value();
  // A depth-1 node starts from the basis; deeper nodes add " " and then their name. So a hash
  // equals that of the names joined by single spaces. Once one name fails to fold, `folds` stays
  // false for every node below it.
  const std::uint64_t fold_from = parent->depth == 0 ? kBasis : fnv(parent->fold_hash, " ");
  const std::uint64_t ascii_from = parent->depth == 0 ? kBasis : fnv(parent->ascii_hash, " ");
  node->fold_hash = folded ? fnv(fold_from, *folded) : 0;
  node->ascii_hash = fnv(ascii_from, ascii_lowered(name));
  node->names_hash = names_piece(parent->names_hash, name);
  return node;
}

std::uint64_t chain_hash(std::string_view folded_text) { return fnv(kBasis, folded_text); }

std::uint64_t chain_hash_of(const ChainNode& node) {
  if (node.depth == 0) return chain_hash("none");  // the chain of an empty stack
  return node.folds ? node.fold_hash : node.ascii_hash;
}

std::uint64_t names_hash(const std::vector<std::string>& names) {
  std::uint64_t h = kBasis;
  for (const std::string& name : names) h = names_piece(h, name);
  return h;
}

std::string folded_chain(const ChainNode& node) { return casefold(tag_chain(names_of(node))); }

std::string bracketed_chain_of(const ChainNode& node) { return bracketed_chain(names_of(node)); }

std::string ignore_key_of(const ChainNode& node) { return ignore_key(names_of(node)); }

int match_of(const ReadPass::SectionRules& rules, const ChainNode& node) {
  // The hash only picks the bucket; the folded chain text is built and compared before a key is
  // returned, so hash collisions cannot produce a false match.
  auto candidates = rules.by_chain.find(chain_hash_of(node));
  if (candidates == rules.by_chain.end()) return -1;
  const std::string text = folded_chain(node);
  for (const auto& [folded, key] : candidates->second)
    if (folded == text) return key;
  return -1;
}

bool lists(const IgnoreListFile& list, const ChainNode& node) {
  // The names hash rules out most chains without building a text; the ignore key then confirms the
  // chain.
  if (list.chain_hashes.count(node.names_hash) == 0) return false;
  return list.chains.count(ignore_key_of(node)) > 0;
}

// The length prefixes keep lists distinct: ["ab","c"] gives "2:ab1:c" while ["a","bc"] gives
// "1:a2:bc".
std::string ignore_key(const std::vector<std::string>& names) {
  std::string key;
  for (const std::string& name : names) {
    const std::string folded = casefold(name);
    key += std::to_string(folded.size());
    key += ':';
    key += folded;
  }
  return key;
}

}  // namespace korvane
