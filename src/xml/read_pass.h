// What the tag reader knows during one pass over a text, so that the work
// for a value does not grow with the size of the document:
//
// - the tag chains met so far, as a tree of chain nodes that mirrors the tag
//   stack, each node remembering its rule match per section, its ignore-list
//   answer and the node its last name grows;
// - what the tag handler did with each token, and the rules of each key;
// - the slot index of the data tree (xml/slot_index.h) in a normal pass;
// - for template detection, which keys can still change each template.
//
// Between passes the state keeps only the ignore lists it has read, each with
// the identity of its file (device, inode, size, modification and change
// times to the nanosecond) and the file kept open; at every unmatched value
// the open file is looked at (at most once a millisecond during a pass
// without a window, when only another process can change it), and a file
// whose identity has changed, that has lost its name, or that changed within
// a tenth of a second of its last reading, is read again. Nothing here changes what a pass does: every
// answer it gives is the one the plain computation would give.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/hash.h"
#include "context/context.h"
#include "engine/rules.h"
#include "xml/slot_index.h"
#include "xml/text_map.h"

namespace korvane {

// A quick hash of a text's length and its first and last eight bytes (all of
// the bytes of a text of up to sixteen), well mixed in its upper bits: for
// places of texts met again, checked there by comparing the texts.
inline std::uint64_t ends_hash(std::string_view text) {
  using detail::load32;
  using detail::load64;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    a = p[0] | (std::uint64_t{p[n / 2]} << 8) | (std::uint64_t{p[n - 1]} << 16);
  }
  return (a ^ ((b << 29) | (b >> 35)) ^ n) * detail::kHashPrime1;
}

// One distinct tag chain: the names of a tag stack, outermost first. Children
// are kept by their exact names, so a node's chain text is that of every
// stack that leads to it. A node carries hashes of its chain's comparison
// forms, made from its parent's in the time of its own name, so that deep
// documents cost no more per element than shallow ones; texts are built only
// to confirm a hash that matches a rule or a listed chain. A document of
// elements that are never closed makes a node at every element, so a node
// is kept small: it lives in its tree's store (`ChainStore`), with its name.
struct ChainNode {
  ChainNode* parent = nullptr;
  // The name, kept by the store.
  const char* name_data = nullptr;
  std::string_view name() const { return {name_data, name_size}; }
  // The nodes below, the one met last first. Most nodes have a few, found
  // by a look along the list; a node with many also has them by number.
  ChainNode* first_child = nullptr;
  ChainNode* next_sibling = nullptr;
  // What few nodes need, apart (a node is made for every distinct chain, so
  // it is kept small): the matches of the later section slots, and the
  // children by number.
  struct Rare {
    std::vector<std::int32_t> later_matches;
    std::unordered_map<std::uint32_t, ChainNode*> children_by_name;
  };
  std::unique_ptr<Rare> rare;
  Rare& rare_part() {
    if (!rare) rare = std::make_unique<Rare>();
    return *rare;
  }

  std::uint64_t fold_hash = 0;
  std::uint64_t ascii_hash = 0;
  // The names folded one by one, as ignore lists compare them.
  std::uint64_t names_hash = 0;
  // The ignore list (by its generation) for which `listed` was computed.
  std::uint64_t ignore_generation = 0;

  std::uint32_t name_size = 0;
  std::uint32_t name_id = 0;  // the pass's number for the name
  std::uint32_t depth = 0;
  // Per section slot of the pass: -2 not looked up, -1 no rule, else the
  // index of the key in that section's key list. The first slot is kept in
  // the node, the others (a pass with several sections) beside it.
  std::int32_t first_match = -2;
  std::int32_t& match(std::size_t slot) {
    if (slot == 0) return first_match;
    std::vector<std::int32_t>& later = rare_part().later_matches;
    if (later.size() < slot) later.resize(slot, -2);
    return later[slot - 1];
  }
  // Bytes of the names, quoted, with a separator each: about the size of
  // the chain's text, known without making it (at most the largest
  // std::uint32_t, far past what the unknown chains of a file may take).
  std::uint32_t chain_bytes = 0;

  // The chain text case-folded: when every name folds as UTF-8 the folded
  // names joined (`fold_hash`), otherwise the ASCII letters lowered
  // (`ascii_hash`), as the folding of the whole text does then.
  bool folds = true;
  // Found among the unknown chains, or added to them, in this pass.
  bool unknown_seen = false;
  // Whether the ignore list (by its generation) lists the chain.
  bool listed = false;
  // The children, counted up to the number looked for along the list.
  std::uint8_t child_count = 0;

  ChainNode* child(std::uint32_t id) const {
    if (!rare || rare->children_by_name.empty()) {
      for (ChainNode* c = first_child; c; c = c->next_sibling)
        if (c->name_id == id) return c;
      return nullptr;
    }
    auto found = rare->children_by_name.find(id);
    return found == rare->children_by_name.end() ? nullptr : found->second;
  }
  ChainNode* add_child(ChainNode* node);
};

// The nodes of a chain tree and their names, kept in blocks that go with the
// store: a node costs no allocation of its own.
class ChainStore {
 public:
  ChainStore() = default;
  ChainStore(const ChainStore&) = delete;
  ChainStore& operator=(const ChainStore&) = delete;
  // A fresh node, and a copy of `text` that lives as long as the store or
  // until it is cleared.
  ChainNode* node();
  std::string_view keep(std::string_view text);
  // Takes a node back (out of its tree already) for the next `node()`; its
  // name's memory too when that was the last text kept.
  void give_back(ChainNode* node);
  // How many nodes were given back since the store was made: a node met
  // before under this count stands for the same chain still.
  std::uint64_t given_back_count() const { return given_back_count_; }
  // Gives every node and text up, keeping the memory of the nodes for the
  // next tree (fresh memory is slow to come by).
  void clear();
  // Calls `f` with every node made since the last `clear` (those given back
  // are blank).
  template <class F>
  void each_node(F&& f) {
    for (std::size_t b = 0; b < blocks_in_use_; ++b) {
      const std::size_t used = b + 1 == blocks_in_use_ ? nodes_used_ : kNodesPerBlock;
      for (std::size_t i = 0; i < used; ++i) f(node_blocks_[b][i]);
    }
  }

 private:
  static constexpr std::size_t kNodesPerBlock = 256;
  static constexpr std::size_t kBytesPerBlock = 16384;
  std::vector<std::unique_ptr<ChainNode[]>> node_blocks_;
  std::size_t blocks_in_use_ = 0;
  std::size_t nodes_used_ = kNodesPerBlock;  // in the last block in use
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  std::size_t text_room_ = 0;  // left in the last text block
  std::vector<std::unique_ptr<char[]>> long_texts_;
  std::vector<ChainNode*> given_back_;
  std::uint64_t given_back_count_ = 0;
};

// A node of `store` for `name` below `parent` (not yet added to it), its
// hashes made.
ChainNode* make_chain_node(ChainStore& store, ChainNode* parent, std::string_view name, std::uint32_t name_id);
// The hash of a node's folded chain text, as `chain_hash` gives it for the
// folded text itself.
std::uint64_t chain_hash_of(const ChainNode& node);
std::uint64_t chain_hash(std::string_view folded_text);
// The hash of a list of names as ignore lists compare them.
std::uint64_t names_hash(const std::vector<std::string>& names);

// An open file, closed with its holder.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// An ignore list as last read, with the identity of its file. The file is
// kept open: while it still has a name and its identity is unchanged, one
// look at the open file tells that the list is the same.
struct IgnoreListFile {
  OpenFile file;
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool racy = false;  // changed just before it was read: read again at next use
  bool readable = false;
  std::string unreadable_reason;  // why the file could not be read (the system's words), if so
  std::unordered_set<std::string> chains;  // ignore keys of the listed chains
  std::unordered_set<std::uint64_t> chain_hashes;  // and their name hashes
  std::uint64_t generation = 0;            // changes whenever the content may have changed
  std::int64_t looked_ns = 0;  // last looked at in this pass (monotonic clock), or 0
};

// A template of the detection copy: whether a walk with some key can change
// it. A walk changes nothing when the template holds no GUID marker, no
// marked key inside a block, and no empty slot whose name, marks aside,
// equals the key's.
struct TemplateSummary {
  bool known = false;
  std::size_t dirty = 0;
  std::unordered_set<std::string, TextHash, std::equal_to<>> empty_slot_names;  // folded, marks aside
  // By key number (`ReadPass::KeyRules::number`): whether a walk with the
  // key is idle, once asked (-1 not asked, 0 no, 1 yes).
  std::vector<std::int8_t> idle;
};

// What a tag token is to an XML parser: the tag of an element, markup that
// is no element (a comment, a processing instruction, a DOCTYPE or the XML
// declaration), or a CDATA section.
enum class TokenMarkup : std::uint8_t { element, other, cdata };
inline TokenMarkup markup_of(std::string_view token) {
  if (token.size() < 2 || (token[1] != '!' && token[1] != '?')) return TokenMarkup::element;
  return token.starts_with("<![CDATA[") ? TokenMarkup::cdata : TokenMarkup::other;
}

struct ReadPass {
  // A pass that works on `record`, made by who started the pass.
  explicit ReadPass(PassState& record);
  // A walk outside a pass of the tag reader (the waiting Tilda words, the
  // tests): with a fresh record of its own, in read mode.
  ReadPass();
  ~ReadPass();
  ReadPass(const ReadPass&) = delete;
  ReadPass& operator=(const ReadPass&) = delete;

 private:
  ReadPass(std::unique_ptr<PassState> own, PassState* record);
  std::unique_ptr<PassState> own_state_;

 public:
  // The pass record: its mode, the stacks, the held closing name, the open
  // instances, the complex extraction running.
  PassState& state;

  // The chain tree and the nodes of the current stack (the root first).
  std::unique_ptr<ChainStore> chain_store;
  ChainNode root;
  std::vector<ChainNode*> stack;
  // The nodes of the stack of open elements (`element_stack`), in the same
  // tree: a node stands for its chain whichever stack reaches it, so the two
  // stacks share the nodes of the chains they have in common.
  std::vector<ChainNode*> elements;

  struct KeyRules;

  // Tag-matching rules per section, folded chain text -> key, first key in
  // map order; keys by index.
  struct SectionRules {
    std::string section;
    bool has_rules = false;
    // Hash of the folded chain text -> the folded texts with their keys.
    std::unordered_map<std::uint64_t, std::vector<std::pair<std::string, int>>> by_chain;
    std::vector<std::string> keys;
    std::vector<const KeyRules*> key_rules;  // by key index, once looked up
  };
  std::vector<SectionRules> sections;

  // The unknown chains as the pass found them: the hash of each chain
  // case-folded, with its place in the list, to test membership.
  std::unordered_multimap<std::uint64_t, std::size_t> unknown_by_hash;
  std::size_t unknown_count = 0;

  // The ignore-list path of the current section.
  std::optional<std::string> ignore_path_section;
  std::string ignore_path;

  // What the tag handler does with a token, by the token's text (the
  // settings of a pass do not change): drop it, hand it to the attribute
  // handling, hold it as a closing name, or open or close a name.
  struct TokenAction {
    enum class Kind : std::uint8_t { dropped, attributes, held_close, open, close };
    Kind kind = Kind::dropped;
    std::string text;           // the stripped token, the held name, or the name
    std::uint32_t name_id = 0;  // for a name: its number
    // What the token is to an XML parser: a tag of an element (which ends a
    // text value), markup that is no element (a comment, a processing
    // instruction, the DOCTYPE: a text value goes on after it) or a CDATA
    // section (whose text is part of the value).
    TokenMarkup markup = TokenMarkup::element;
    // For the stack of open elements: what the tag does with its element.
    enum class Element : std::uint8_t { none, open, close, empty };
    Element element_op = Element::none;
    std::string element;           // the element's name
    std::uint32_t element_id = 0;  // its number
  };
  TextMap<TokenAction> tokens;
  // Tokens with attributes, when attributes are stripped: by head and end.
  TextMap<TokenAction> heads;

  // Numbers for the names met in a pass (from 1), exact letters; those of a
  // token stream when the pass uses one.
  TextMap<std::uint32_t> name_ids;
  TextMap<std::uint32_t>* names = &name_ids;
  std::uint32_t name_id(std::string_view name) {
    auto it = names->find(name);
    if (it == names->end())
      it = names->emplace(std::string(name), static_cast<std::uint32_t>(names->size() + 1)).first;
    return it->second;
  }

  // Per key of the data templates: its rules in the current section.
  struct KeyRules {
    std::string key;              // the key as given
    std::uint32_t number = 0;     // from 0, in the order the pass met the keys
    bool extract = false;         // has complex-extract rules
    const Value* cast = nullptr;  // the casting entry that lists the key
    CastAction cast_action = CastAction::unknown;  // what that entry does
    // The key's complex-extract rules, made ready for this pass's values.
    std::optional<PreparedExtraction> extraction;
    std::string folded;           // the key, case-folded
    std::string base;             // folded, leading key marks aside
    // The list of Tilda words (its storage and size) that was last found
    // not to hold the key. During a pass the list only loses words.
    mutable const void* tilda_list_without = nullptr;
    mutable std::size_t tilda_list_size = 0;
  };
  TextMap<KeyRules> keys;

  // The value of a text read in the read pass. A short text read again
  // while it is still remembered is a copy of the value it gave before
  // (copies share their text until one of them changes it), so that a
  // document of millions of small repeated values does not hold each in a
  // store of its own. The texts are remembered in a bounded number of places,
  // one per text by its hash: a text in the same place as another takes it.
  // The places grow with the short texts read, so that the pass over a small
  // document makes and drops only a few of them.
  Value text_value(std::string&& text);
  // The same for a text not yet copied: it is copied only when it gives a
  // new value.
  Value text_value(std::string_view text);
  static constexpr std::size_t kShortText = 15;
  static constexpr std::size_t kFirstShortTextPlaces = std::size_t(1) << 6;
  static constexpr std::size_t kShortTextPlaces = std::size_t(1) << 12;
  std::vector<Value> short_texts;
  std::size_t short_texts_read = 0;
  // The place of a short text (the places grown first when due), or nullptr
  // for a long one.
  Value* short_text_place(std::string_view text);

  std::unique_ptr<SlotIndex> slots;
  // A Slot of the data tree: its block's pairs, the block's number in the
  // slot index (0 without one) and the pair number.
  struct FilledSlot {
    Series* items = nullptr;
    std::uint32_t index_block = 0;
    std::size_t pair = 0;
  };
  // While asked for (`note_fill`): the first Slot that a walk filled.
  bool note_fill = false;
  std::optional<FilledSlot> first_fill;
  // The name of a grow element that carries attributes, placed as a value,
  // while the element is open and no text of its own has come: that text,
  // when it maps to the same key, takes the name's place.
  struct PlacedName {
    FilledSlot slot;           // the Slot the name filled
    const KeyRules* key = nullptr;
    std::size_t depth = 0;     // the size of the stack of open elements with the element on top
  };
  std::optional<PlacedName> placed_name;
  // By key number: whether the chosen template has a Slot of the key at its
  // top level (-1 not asked, 0 no, 1 yes).
  std::vector<std::int8_t> top_level_slots;
  std::unordered_map<const void*, TemplateSummary> templates;
  // The second detection pass: the chosen sub-section's template.
  std::optional<Value> detection_template;
  TemplateSummary* detection_summary = nullptr;  // its summary, if it has one
  // The first detection pass: the sections of the detection copy (the map
  // `detection_copy`) with their section slots and sub-section templates,
  // each with its summary (nullptr for a template that is no map or block).
  struct DetectionSection {
    int slot = 0;
    std::vector<std::pair<Value, TemplateSummary*>> templates;
  };
  Value detection_copy;
  std::vector<DetectionSection> detection_sections;
  // The first detection pass: chains whose values, since the last walk of a
  // template, went into no template (no rule matched, or every walk would
  // have changed nothing), by the node of the tag chain and that of the
  // chain of open elements, in a few places by the first's address. A walk,
  // a new copy of the templates or a node given back starts them afresh.
  struct IdleChain {
    const ChainNode* node = nullptr;
    const ChainNode* element = nullptr;
    std::uint64_t round = 0;
  };
  static constexpr std::size_t kIdleChainPlaces = 64;
  std::array<IdleChain, kIdleChainPlaces> idle_chains{};
  std::uint64_t idle_round = 1;
  std::uint64_t idle_given_back = 0;  // the chain store's count when the round began

  // Node growth: the node each tag name grows (by exact name), or that it
  // depends on the elements the name stands in (a grow rule written as an
  // element path ends with the name), and what growth needs of each node and
  // of the node metrics.
  struct GrowTag {
    std::optional<std::string> node;
    bool by_chain = false;
  };
  TextMap<GrowTag> grow_tags;
  // By name number: the node the name grows, once looked up (in
  // `grow_tags`), and its growth plan.
  struct NameGrowth {
    const GrowTag* grows = nullptr;
    const void* plan = nullptr;
  };
  // The element paths of values that matched a rule but found no slot to go
  // to, case-folded: the place of each in `dropped_value_chains` of the
  // document.
  TextMap<std::size_t> dropped_chains;
  std::vector<NameGrowth> name_growth;
  NameGrowth& growth_of(std::uint32_t name_id) {
    if (name_growth.size() <= name_id) name_growth.resize(name_id + 1);
    return name_growth[name_id];
  }
  struct NodePlan {
    bool found = false;
    std::vector<std::string> parents;  // enclosing node names, outermost first
    std::vector<int> parent_metrics;   // their node metrics entries (-1: none)
    Value template_node;
    std::string node_key;
    Value key_word;               // the node's key in the tree, shared by its copies
    std::size_t child_items = 0;  // two per node directly inside the template node
    std::size_t numbering_items = 0;  // two per numbering of the node by the injection rules
    std::vector<SlotClass> classes;  // what the slot index makes of the copy's pairs
    // The template node's non-block pairs, of which every instance is a copy;
    // `ready_shared` when they hold no series (block, paren, path) or map,
    // so that a plain copy of them shares only texts, which are copied when
    // changed.
    Series ready;
    bool ready_shared = false;
    int metric = -1;  // its node metrics entry
    std::string_view name;  // the node's name in `node_plans`
    std::vector<std::size_t> deeper;  // the node metrics entries of deeper levels
    std::vector<const NodePlan*> parent_plans;  // the plans of `parents`, once looked up
    // Whether the node holds a Slot of a key, in itself or in a node inside
    // it in the template: the Slots' names, folded and one key mark aside,
    // once asked; the answers by key number (-1 not asked, 0 no, 1 yes).
    mutable std::optional<std::unordered_set<std::string>> slot_names;
    mutable std::vector<std::int8_t> holds;
  };
  TextMap<NodePlan> node_plans;
  // The plans of the nodes of the open instances (`open_instances` of the
  // parser state), while the two lists are in step.
  std::vector<const NodePlan*> open_plans;
  // The plan of the node that grew last and its new block, until its
  // instance opens.
  const NodePlan* grown_plan = nullptr;
  Value grown_block;
  // The index path vectors of closed instances, kept for the next ones.
  std::vector<std::vector<int>> spare_paths;
  struct MetricEntry {
    Value* record = nullptr;
    Value* count = nullptr;  // nullptr: read and written through the record
    std::int32_t level = 0;
    std::int32_t tags_before = 0;
    // The index path of the node's latest instance, once it has grown in
    // this pass.
    std::vector<int> latest;
  };
  const void* metrics_storage = nullptr;
  std::vector<MetricEntry> metrics;
};

// Kept in the Context for the life of the process.
class TokenStream;

// The chain tree of a pass that numbered its names as the token stream of
// the parse does, kept for the next pass that replays that stream: the same
// tokens make the same tree, so the next pass goes on with it instead of
// making it again. The nodes' rule matches go by section slot, so the
// sections' rules go with them, in their order.
struct KeptChains {
  std::unique_ptr<ChainStore> store;
  ChainNode root;
  std::vector<ReadPass::SectionRules> sections;
  const TextMap<std::uint32_t>* names = nullptr;  // the numbering of the nodes' names
};

struct ReadPathState {
  ReadPathState();
  ~ReadPathState();
  std::unique_ptr<TokenStream> stream;  // while the passes of a parse share one
  // How many passes are running (a pass may start inside another).
  int passes_running = 0;
  // The store of the last pass's chain tree, cleared, for the next pass of
  // the same parse; or the tree itself, for the next pass of the stream.
  std::unique_ptr<ChainStore> spare_chains;
  std::unique_ptr<KeptChains> kept_chains;
  std::unordered_map<std::string, IgnoreListFile> ignore_lists;
  std::uint64_t next_generation = 1;
};

ReadPathState& read_path_state(Context& ctx);

// The chain node of the current tag stack (or of the stack of open elements,
// when `tags_stack` is `element_stack`), when the pass's mirror of the stack
// is in step with it; nullptr otherwise.
ChainNode* current_chain_node(ReadPass& pass, const std::vector<std::string>& tags_stack);
// The same for the stack of open elements.
ChainNode* current_element_node(ReadPass& pass);

// Section slot of the pass for the section (rules read on first use).
int section_slot(ReadPass& pass, Context& ctx, std::string_view section);
// The key index that the rules of section slot `slot` give a node, or -1;
// looked up once per node and slot.
int look_up_node_match(ReadPass& pass, ChainNode& node, int slot);
inline int node_match(ReadPass& pass, ChainNode& node, int slot) {
  if (slot == 0) {
    if (node.first_match != -2) return node.first_match;
  } else if (node.rare && static_cast<std::size_t>(slot) <= node.rare->later_matches.size()) {
    const std::int32_t match = node.rare->later_matches[static_cast<std::size_t>(slot) - 1];
    if (match != -2) return match;
  }
  return look_up_node_match(pass, node, slot);
}

// Forgets `node`, the node of a chain just left, when nothing is lost with
// it: it has no children and is on neither stack of the pass, it matched no
// rule in any section slot, it was the last child its parent took, and the
// parent has many (the attributes of an element with thousands of them make
// a chain each, met once). Met again, the chain gets a new node, which finds
// the same answers again.
// True when it was forgotten.
bool forget_passing_chain(ReadPass& pass, ChainNode* node);
// The folded chain text, bracketed chain and ignore key of a node.
std::string folded_chain(const ChainNode& node);
std::string bracketed_chain_of(const ChainNode& node);
std::string ignore_key_of(const ChainNode& node);
// The key index that a section's rules give a node, or -1.
int match_of(const ReadPass::SectionRules& rules, const ChainNode& node);
// Whether an ignore list lists a node's chain.
bool lists(const IgnoreListFile& list, const ChainNode& node);
// The ignore key of a list entry or stack: the folded names, each preceded by
// its length, so that no two different lists of names share one.
std::string ignore_key(const std::vector<std::string>& names);

}  // namespace korvane
