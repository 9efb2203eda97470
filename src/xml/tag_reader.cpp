#include "xml/tag_reader.h"

#include <cstring>

#include "context/config.h"
#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"
#include "xml/data_tree.h"
#include "xml/file_text.h"
#include "xml/ignore_list.h"
#include "xml/node_growth.h"
#include "xml/read_pass.h"
#include "xml/slot_index.h"
#include "xml/slot_filling.h"
#include "xml/token_stream.h"

namespace korvane {

namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

using TokenAction = ReadPass::TokenAction;

void apply_tag(Context& ctx, ReadPass& pass, std::string_view token, const TagSettings& settings,
               const FirstPassHandler& first_pass, bool elements = true);
void perform(Context& ctx, ReadPass& pass, const TokenAction& action, const TagSettings& settings,
             const FirstPassHandler& first_pass, bool elements = true);
const ReadPass::KeyRules* dispatch(Context& ctx, ReadPass& pass, std::string_view value,
                                   const FirstPassHandler& first_pass, bool is_text = true,
                                   const std::string* decoded = nullptr);
void apply_attributes(Context& ctx, ReadPass& pass, std::string_view token, const TagSettings& settings,
                      const FirstPassHandler& first_pass);

}  // namespace

bool in_detection_mode(const ReadPass& pass) { return pass.state.detecting(); }

// ---------------------------------------------------------------- characters

bool is_letter_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= 0x0430 && c <= 0x044F) ||
         (c >= 0x0410 && c <= 0x042F);
}

bool is_digit_char(char32_t c) { return c >= U'0' && c <= U'9'; }

bool holds_value(std::string_view run) {
  for (char c : run)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
  return false;
}

char32_t code_point_at(std::string_view text, std::size_t pos) {
  constexpr char32_t invalid = 0xFFFFFFFF;
  if (pos >= text.size()) return invalid;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return b0;
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
  else return invalid;
  if (pos + len > text.size()) return invalid;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return invalid;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  return cp;
}

std::size_t tag_end(std::string_view text, std::size_t pos) {
  const std::string_view rest = text.substr(pos);
  auto through = [&](std::string_view close, std::size_t from) {
    const std::size_t at = text.find(close, pos + from);
    return at == npos ? npos : at + close.size() - 1;
  };
  if (rest.size() > 1 && rest[1] == '?') return through("?>", 2);
  if (rest.starts_with("<!--")) return through("-->", 4);
  if (rest.starts_with("<![CDATA[")) return through("]]>", 9);
  if (rest.starts_with("<!DOCTYPE")) {
    std::size_t depth = 0;
    char quote = 0;
    for (std::size_t i = pos + 9; i < text.size(); ++i) {
      const char c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']' && depth > 0) {
        --depth;
      } else if (c == '>' && depth == 0) {
        return i;
      }
    }
    return npos;
  }
  return tag_close_at(text, pos + 1);
}

std::size_t tag_close_at(std::string_view text, std::size_t from) {
  const std::size_t first = text.find('>', from);
  if (first == npos) return npos;
  // No value can open before the first "=": most tags hold none before
  // their first ">" and end there.
  const char* const s = text.data();
  const void* equals = std::memchr(s + from, '=', first - from);
  if (!equals) return first;
  const std::size_t n = text.size();
  char last = 0;  // the last character other than white space
  for (std::size_t i = static_cast<const char*>(equals) - s; i < n; ++i) {
    const char c = s[i];
    // Every character that matters here sorts at or below ">".
    if (c > '>') {
      last = c;
      continue;
    }
    if (c == '>') return i;
    if ((c == '"' || c == '\'') && last == '=') {
      // The value runs to the same quote; one that meets a "<" first (which
      // no value holds) or the end of the text is not closed, and the tag
      // then ends at its first ">".
      std::size_t close = i + 1;
      while (close < n && s[close] != c && s[close] != '<') ++close;
      if (close == n || s[close] != c) return first;
      i = close;
      last = c;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') last = c;
  }
  return first;
}

// ---------------------------------------------------------------- tokeniser

namespace {

// The state of one pass, made at the start of `run_parser` and dropped at
// its end, with the pass record its starter gave; the read path gets it as
// an argument. A pass started inside another (complex extraction reads a
// text of its own) has a state of its own.
class PassScope {
 public:
  PassScope(Context& ctx, PassState& record)
      : state_(read_path_state(ctx)), nested_(state_.passes_running > 0), pass_(std::make_unique<ReadPass>(record)) {
    ++state_.passes_running;
    if (state_.spare_chains) pass_->chain_store = std::move(state_.spare_chains);
    if (!in_detection_mode(*pass_) && ctx.doc.data.is_block()) {
      pass_->slots = std::make_unique<SlotIndex>(ctx.doc.data);
      if (!pass_->slots->usable()) pass_->slots.reset();
    }
  }
  // The chain tree goes to the next pass of the same stream; otherwise its
  // store, cleared, to the next pass of the same parse.
  ~PassScope() {
    if (state_.stream) {
      if (!nested_ && pass_->names == &state_.stream->names()) {
        keep_chains();
      } else if (!state_.spare_chains) {
        pass_->chain_store->clear();
        state_.spare_chains = std::move(pass_->chain_store);
      }
    }
    --state_.passes_running;
  }
  // A pass that replays the stream goes on with the tree of the pass before
  // it that numbered its names the same way. What a node found out in that
  // pass about the unknown chains is that pass's own. Any other pass (one
  // that reads the text itself, say) takes the tree's store, cleared.
  void take_kept_chains(bool replays) {
    std::unique_ptr<KeptChains> kept = std::move(state_.kept_chains);
    if (!kept) return;
    ReadPass& pass = *pass_;
    if (pass.root.first_child || !pass.sections.empty()) return;  // (not so far: it has begun)
    // Its own store, not yet used, goes back for a later pass.
    std::unique_ptr<ChainStore> own = std::move(pass.chain_store);
    own->clear();
    if (!state_.spare_chains) state_.spare_chains = std::move(own);
    pass.chain_store = std::move(kept->store);
    if (!replays || kept->names != pass.names) {
      pass.chain_store->clear();
      return;
    }
    move_root(pass.root, kept->root);
    pass.sections = std::move(kept->sections);
    for (ReadPass::SectionRules& section : pass.sections) section.key_rules.clear();
    pass.chain_store->each_node([](ChainNode& node) { node.unknown_seen = false; });
    pass.root.unknown_seen = false;
  }
  // A pass started inside another.
  bool nested() const { return nested_; }
  ReadPass& pass() { return *pass_; }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  // The root's part of a tree, moved: its children are told of their new
  // parent.
  static void move_root(ChainNode& to, ChainNode& from) {
    to = std::move(from);
    for (ChainNode* child = to.first_child; child; child = child->next_sibling) child->parent = &to;
  }
  void keep_chains() {
    auto kept = std::make_unique<KeptChains>();
    kept->store = std::move(pass_->chain_store);
    move_root(kept->root, pass_->root);
    kept->sections = std::move(pass_->sections);
    kept->names = pass_->names;
    state_.kept_chains = std::move(kept);
  }

  ReadPathState& state_;
  bool nested_;
  std::unique_ptr<ReadPass> pass_;
};

}  // namespace

namespace {

// A closing name held for its attributes' element is applied when the next
// value comes.
void apply_held_tag(Context& ctx, ReadPass& pass, const TagSettings& settings, const FirstPassHandler& first_pass) {
  if (!pass.state.tag_with_attrs_name) return;
  std::string held = std::move(*pass.state.tag_with_attrs_name);
  pass.state.tag_with_attrs_name.reset();
  // Its element was closed when its token was read.
  apply_tag(ctx, pass, held, settings, first_pass, false);
}

// The text of an element between two tags of elements: runs of text and
// CDATA sections, read as one value; comments and processing instructions
// between them neither end it nor enter it. The text of a CDATA section is
// taken as written, the runs with their references decoded.
class TextValue {
 public:
  TextValue(Context& ctx, ReadPass& pass, std::string_view text, const TagSettings& settings,
            const FirstPassHandler& first_pass)
      : ctx_(ctx), pass_(pass), text_(text), settings_(settings), first_pass_(first_pass) {}
  // A tag token: a tag of an element ends the value (it is dispatched now,
  // before the tag is applied).
  void tag(TokenMarkup markup) {
    last_run_ = false;
    cdata_next_ = markup == TokenMarkup::cdata;
    if (markup == TokenMarkup::element) flush();
  }
  // A run of text, or the text of the CDATA section just told of. Two runs
  // with no tag between them stand either side of a dropped tag of an
  // element.
  void run(std::size_t pos, std::size_t length) {
    const bool cdata = cdata_next_;
    cdata_next_ = false;
    if (!cdata && last_run_) flush();
    last_run_ = !cdata;
    add(pos, length, cdata);
  }
  // Where the value being gathered begins, or `pos` when there is none.
  std::size_t from(std::size_t pos) const { return pieces_ ? std::min(first_, pos) : pos; }
  void flush() {
    if (pieces_ == 0) return;
    const std::size_t pieces = pieces_;
    pieces_ = 0;
    if (pieces == 1) {
      const std::string_view value = text_.substr(first_, first_length_);
      if (!holds_value(value)) return;
      apply_held_tag(ctx_, pass_, settings_, first_pass_);
      dispatch(ctx_, pass_, value, first_pass_, !first_cdata_);
      return;
    }
    if (!holds_value(raw_)) return;
    apply_held_tag(ctx_, pass_, settings_, first_pass_);
    dispatch(ctx_, pass_, raw_, first_pass_, false, &decoded_);
  }

 private:
  void add(std::size_t pos, std::size_t length, bool cdata) {
    const std::string_view piece = text_.substr(pos, length);
    if (pieces_ == 0) {
      first_ = pos;
      first_length_ = length;
      first_cdata_ = cdata;
      pieces_ = 1;
      return;
    }
    if (pieces_ == 1) {
      const std::string_view first = text_.substr(first_, first_length_);
      raw_.assign(first);
      decoded_ = first_cdata_ ? std::string(first) : decode_references(first);
    }
    raw_.append(piece);
    decoded_ += cdata ? std::string(piece) : decode_references(piece);
    ++pieces_;
  }

  Context& ctx_;
  ReadPass& pass_;
  std::string_view text_;
  const TagSettings& settings_;
  const FirstPassHandler& first_pass_;
  std::size_t pieces_ = 0;
  std::size_t first_ = 0, first_length_ = 0;
  bool first_cdata_ = false;
  bool cdata_next_ = false;
  bool last_run_ = false;
  std::string raw_, decoded_;
};

// Tells `done_with` now and then, at most once a megabyte, a position
// before which the text will not be read again.
class Progress {
 public:
  explicit Progress(const std::function<void(std::size_t)>& done_with) : done_with_(done_with) {}
  void at(std::size_t pos) {
    if (!done_with_ || pos < next_) return;
    done_with_(pos);
    next_ = pos + kStep;
  }

 private:
  static constexpr std::size_t kStep = 1 << 20;
  const std::function<void(std::size_t)>& done_with_;
  std::size_t next_ = kStep;
};

// The passes after the first one over a text take its tokens from the
// stream the first one took down. The read pass is the last to use the
// stream: it gives the stream's memory back as it goes.
void replay(Context& ctx, ReadPass& pass, TokenStream& stream, const TagSettings& settings,
            const FirstPassHandler& first_pass, Progress& progress, TextValue& value) {
  TokenStream::Reader reader = stream.read(!in_detection_mode(pass));
  TokenStream::Event event;
  while (reader.next(event)) {
    if (!event.is_value) {
      const TokenAction& action = stream.action(event.action);
      value.tag(action.markup);
      perform(ctx, pass, action, settings, first_pass);
      continue;
    }
    progress.at(value.from(event.offset));
    value.run(event.offset, event.length);
  }
  value.flush();
}

}  // namespace

void run_parser(Context& ctx, std::string_view text, const std::function<void(std::size_t)>& done_with) {
  PassState record;
  run_parser(ctx, text, record, {}, done_with);
}

void run_parser(Context& ctx, std::string_view text, PassState& record, const FirstPassHandler& first_pass,
                const std::function<void(std::size_t)>& done_with) {
  // Nothing of a pass before stays for this one but the mode it was started
  // in (a pass started inside another, given that one's record, clears it
  // too: the two share it).
  record = PassState(record.mode);
  PassScope scope(ctx, record);
  ReadPass& pass = scope.pass();
  // Instances are open only while the pass reads their elements.
  struct OpenInstances {
    ReadPass& pass;
    explicit OpenInstances(ReadPass& p) : pass(p) { clear_open_instances(pass); }
    ~OpenInstances() { clear_open_instances(pass); }
  } open_instances(pass);
  begin_ignore_list_pass(ctx, pass.state, text);
  // Taken once per pass, so that a settings file lacking one of them is
  // reported once, not at every tag.
  const TagSettings settings = read_tag_settings(korvane::settings(ctx));
  Progress progress(done_with);

  // A stream shared by the passes of a parse: the first pass over the text
  // takes it down and replays it like the later ones.
  TokenStream* stream = read_path_state(ctx).stream.get();
  TokenStream::Use use = stream && !scope.nested() ? stream->begin_pass(text, settings) : TokenStream::Use::none;
  if (use != TokenStream::Use::none) pass.names = &stream->names();
  if (use == TokenStream::Use::record && stream->record(pass)) use = TokenStream::Use::replay;
  TextValue value(ctx, pass, text, settings, first_pass);
  if (!scope.nested()) scope.take_kept_chains(use == TokenStream::Use::replay);
  const bool read_pass = !in_detection_mode(pass) && !scope.nested();
  if (read_pass) ctx.doc.dropped_value_chains.clear();
  if (use == TokenStream::Use::replay) {
    replay(ctx, pass, *stream, settings, first_pass, progress, value);
  } else {
    scan_tokens(
        text, 0, text.size(),
        [&](std::size_t pos, std::string_view token) {
          progress.at(value.from(pos));
          value.tag(markup_of(token));
          apply_tag(ctx, pass, token, settings, first_pass);
          return true;
        },
        [&](std::size_t pos, std::size_t length) {
          progress.at(value.from(pos));
          value.run(pos, length);
          return true;
        });
    value.flush();
  }
  if (read_pass) {
    for (const auto& [chain, count] : ctx.doc.dropped_value_chains)
      ctx.out << "[WARNING] Values with no slot to go to were dropped: " << chain << " (" << count << ")\n";
  }
}

// ---------------------------------------------------------------- tag handler

void save_parent(Context& ctx, ReadPass& pass, std::string_view token, const FirstPassHandler& first_pass) {
  apply_tag(ctx, pass, token, read_tag_settings(settings(ctx)), first_pass);
}

namespace {

// The chain node of `name` below the pass's current one.
ChainNode* child_node(ReadPass& pass, ChainNode* top, const std::string& name, std::uint32_t name_id) {
  if (ChainNode* child = top->child(name_id)) return child;
  return top->add_child(make_chain_node(*pass.chain_store, top, name, name_id));
}

// Tokens repeat: a pass remembers what it did with the short ones (and
// starts afresh when it has remembered many, as tokens that carry an
// attribute value may all differ).
constexpr std::size_t kRememberedTokens = 1 << 13;

void apply_tag(Context& ctx, ReadPass& pass, std::string_view token, const TagSettings& settings,
               const FirstPassHandler& first_pass, bool elements) {
  char head[kLongestTokenHead + 1];
  const std::optional<TokenKey> key = token_key(token, settings, head);
  if (!key) return;  // dropped
  if (key->key.size() > kLongestTokenHead) {
    TokenAction own = token_action(token, settings);
    number_name(pass, own);
    perform(ctx, pass, own, settings, first_pass, elements);
    return;
  }
  TextMap<TokenAction>& memo = key->by_head ? pass.heads : pass.tokens;
  auto known = memo.find(key->key);
  if (known == memo.end()) {
    if (memo.size() >= kRememberedTokens) memo.clear();
    TokenAction fresh = token_action(token, settings);
    number_name(pass, fresh);
    known = memo.emplace(std::string(key->key), std::move(fresh)).first;
  }
  perform(ctx, pass, known->second, settings, first_pass, elements);
}

// The stack of open elements, and the pass's chain nodes of it while the two
// are in step.
// `known`, when given, is a node just found below `known->parent`, which is
// the child looked for when it has the same parent and name.
void push_element(ReadPass& pass, const std::string& name, std::uint32_t name_id, const ChainNode* known = nullptr) {
  std::vector<std::string>& elements = pass.state.element_stack;
  if (pass.elements.size() == elements.size() + 1) {
    ChainNode* top = pass.elements.back();
    const bool same = known && known->parent == top && known->name_id == name_id && name_id != 0;
    pass.elements.push_back(same ? const_cast<ChainNode*>(known) : child_node(pass, top, name, name_id));
  }
  elements.push_back(name);
}

void cut_elements(ReadPass& pass, std::size_t size) {
  std::vector<std::string>& elements = pass.state.element_stack;
  if (pass.placed_name && size < pass.placed_name->depth) pass.placed_name.reset();
  const bool in_step = pass.elements.size() == elements.size() + 1;
  if (size + 1 == elements.size()) {
    // Most often one element closes.
    elements.pop_back();
    if (in_step) pass.elements.pop_back();
  } else {
    if (in_step) pass.elements.resize(size + 1);
    elements.resize(size);
  }
  const auto& open = pass.state.open_instances;
  if (!open.empty() && open.back().element_depth >= size) close_instances_of_elements(pass, size);
}

// A closing tag pops up to the innermost open element of its name, if one
// is open.
void close_element(ReadPass& pass, std::string_view name, std::uint32_t name_id) {
  const std::vector<std::string>& elements = pass.state.element_stack;
  // While the pass's nodes are in step, the same name by number needs no
  // comparison of letters.
  const bool mirrored = name_id != 0 && pass.elements.size() == elements.size() + 1;
  for (std::size_t i = elements.size(); i-- > 0;) {
    if ((mirrored && pass.elements[i + 1]->name_id == name_id) || equal_ci(elements[i], name)) {
      cut_elements(pass, i);
      return;
    }
  }
}

[[gnu::always_inline]] inline void apply_element(ReadPass& pass, const TokenAction& action,
                                              const ChainNode* known = nullptr) {
  using Element = TokenAction::Element;
  if (action.element_op == Element::open) push_element(pass, action.element, action.element_id, known);
  else if (action.element_op == Element::close) close_element(pass, action.element, action.element_id);
}

// What a tag with attributes does; kept out of `perform`, which every tag
// goes through.
[[gnu::noinline]] void perform_attributes(Context& ctx, ReadPass& pass, const TokenAction& action,
                                          const TagSettings& settings, const FirstPassHandler& first_pass,
                                          bool elements) {
  // A remembered action may be forgotten while its attributes are
  // handled: its text is copied. With attributes read, only short tokens
  // are remembered (by their own text), so a long one (an element of a
  // million attributes) is read where it is. The element is open while
  // they are: an attribute value's element chain ends in the element and
  // its pseudo-tag.
  std::string copied;
  std::string_view stripped = action.text;
  if (stripped.size() <= kLongestTokenHead || settings.ignore_attributes) stripped = copied = action.text;
  const bool opens = elements && action.element_op != TokenAction::Element::none &&
                     action.element_op != TokenAction::Element::close;
  const bool empty = action.element_op == TokenAction::Element::empty;
  const std::size_t depth = pass.state.element_stack.size();
  if (opens) push_element(pass, action.element, action.element_id);
  // The pseudo-attributes of markup that is no element (a processing
  // instruction, say) stand above its name, so that no rule written for
  // an element matches them.
  const bool markup = elements && action.markup != TokenMarkup::element;
  if (markup) {
    const std::string name(stripped.substr(1, stripped.find_first_of(" \t\r\n", 1) - 1));
    push_element(pass, name, pass.name_id(name));
  }
  apply_attributes(ctx, pass, stripped, settings, first_pass);
  if ((opens && empty) || markup) cut_elements(pass, depth);
}

// What a token's action does to the tag stack and the data tree; with
// `elements`, to the stack of open elements too.
void perform(Context& ctx, ReadPass& pass, const TokenAction& action, const TagSettings& settings,
             const FirstPassHandler& first_pass, bool elements) {
  std::vector<std::string>& stack = pass.state.tags_stack;
  switch (action.kind) {
    case TokenAction::Kind::dropped:
      return;
    case TokenAction::Kind::attributes:
      perform_attributes(ctx, pass, action, settings, first_pass, elements);
      return;
    case TokenAction::Kind::held_close:
      pass.state.tag_with_attrs_name = action.text;
      if (elements) apply_element(pass, action);
      return;
    case TokenAction::Kind::open: {
      const std::string& name = action.text;
      // The pass follows the stack in its chain tree while the two agree.
      const bool mirrored = pass.stack.size() == stack.size() + 1;
      ChainNode* node = mirrored ? child_node(pass, pass.stack.back(), name, action.name_id) : nullptr;
      if (!in_detection_mode(pass)) {
        // Its element: the one this tag opens, or the one whose attributes
        // are being read (already on the stack of open elements).
        const auto& elements = pass.state.element_stack;
        const bool pushed = action.element_op != TokenAction::Element::open && !elements.empty() &&
                            equal_ci(elements.back(), name);
        // The node a name grows is most often the same wherever the name
        // stands. The instance it grows stays open while the name is on the
        // stack.
        bool grew = false;
        if (node) {
          ReadPass::NameGrowth& growth = pass.growth_of(action.name_id);
          if (!growth.grows) growth.grows = &remembered_grow_tag(ctx, pass, name);
          if (growth.grows->by_chain) {
            if (std::optional<std::string> grown = section_appender(ctx, pass, name, pushed)) {
              open_instance(ctx, pass, *grown, stack.size());
              grew = true;
            }
          } else if (growth.grows->node && grow_node_of_plan(ctx, pass, growth.plan, *growth.grows->node)) {
            open_instance(ctx, pass, *growth.grows->node, stack.size());
            grew = true;
          }
        } else if (std::optional<std::string> grown = section_appender(ctx, pass, name, pushed)) {
          open_instance(ctx, pass, *grown, stack.size());
          grew = true;
        }
        if (grew) pass.state.open_instances.back().element_depth = elements.size() - (pushed ? 1 : 0);
        auto& latest = pass.state.latest_block_in_data;
        if (latest && !latest->empty()) latest->pop_back();
      }
      if (node) pass.stack.push_back(node);
      stack.push_back(name);
      // The element's node is most often the tag's.
      if (elements) apply_element(pass, action, node);
      return;
    }
    case TokenAction::Kind::close: {
      const bool mirrored = pass.stack.size() == stack.size() + 1;
      // The same name by number needs no comparison of letters.
      const bool same = mirrored && !stack.empty() && pass.stack.back()->name_id == action.name_id;
      if (!stack.empty() && (same || equal_ci(stack.back(), action.text))) {
        stack.pop_back();
        if (mirrored) pass.stack.pop_back();
        if (!pass.state.open_instances.empty()) close_instances(pass);
      }
      if (elements) apply_element(pass, action);
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- stripping

std::string remove_ns_from_tag(std::string_view token) {
  // White space of any kind separates, and values in either kind of quotes
  // keep their colons.
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string out;
  out.reserve(token.size());
  char quote = 0;
  std::size_t i = 0;
  while (i < token.size()) {
    // Up to the next quote, "<" or white space, nothing changes.
    std::size_t j = i;
    if (quote) {
      while (j < token.size() && token[j] != quote) ++j;
    } else {
      while (j < token.size() && token[j] != '"' && token[j] != '\'' && token[j] != '<' && !white(token[j])) ++j;
    }
    out.append(token, i, j - i);
    i = j;
    if (i >= token.size()) break;
    const char c = token[i];
    if (c == '"' || c == '\'') {
      if (!quote) quote = c;
      else if (c == quote) quote = 0;
      out += c;
      ++i;
      continue;
    }
    // After "<", "</" or white space: a prefix run followed by ":" goes.
    out += c;
    ++i;
    if (c == '<' && i < token.size() && token[i] == '/') {
      out += '/';
      ++i;
    }
    std::size_t run_end = i;
    while (run_end < token.size() && !white(token[run_end]) && token[run_end] != '"' && token[run_end] != '\'' &&
           token[run_end] != '=' && token[run_end] != ':')
      ++run_end;
    if (run_end > i && run_end < token.size() && token[run_end] == ':') {
      i = run_end + 1;
    } else {
      // A run inside this one ends at the same place, so none of them is a
      // prefix either.
      out.append(token, i, run_end - i);
      i = run_end;
    }
  }
  return out;
}

KeptEnd end_kept(std::string_view token, std::size_t blank) {
  const std::size_t closing = tag_close_at(token, blank + 1);
  if (closing == npos) return KeptEnd::none;
  return closing > blank + 1 && token[closing - 1] == '/' ? KeptEnd::self_close : KeptEnd::close;
}

std::string remove_attrs_from_tag(std::string_view token) {
  std::size_t blank = first_white_space(token);
  if (blank == npos) return std::string(token);
  std::size_t lt = token.find('<');
  std::size_t name_from = (lt == npos || lt > blank) ? 0 : lt + 1;
  std::string out = "<";
  out += token.substr(name_from, blank - name_from);
  const KeptEnd end = end_kept(token, blank);
  if (end == KeptEnd::self_close) out += "/>";
  else if (end == KeptEnd::close) out += ">";
  return out;
}

std::string remove_attrs_and_ns_from_tag(std::string_view token) {
  std::string head;
  std::size_t i = 0;
  if (!token.empty() && token[0] == '<') {
    head = "<";
    i = 1;
    if (token.size() > 1 && token[1] == '/') {
      head = "</";
      i = 2;
    }
  }
  std::string_view rest = token.substr(i);
  if (std::size_t colon = rest.find(':'); colon != npos) rest.remove_prefix(colon + 1);
  return remove_attrs_from_tag(head + std::string(rest));
}

// ---------------------------------------------------------------- attributes

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

namespace {

// Hands `take(name, value)` each attribute of a tag's attribute text in
// turn. An attribute ends at white space after its value's closing quote; a
// value is quoted with double quotes or apostrophes, and the other kind of
// quote inside it is part of it. Its name is the text before its first "="
// outside quotes, its value the text after it: as read when the value
// clean-up makes of it what it makes of the text between its quotes,
// otherwise without its quotes. A text without "=" is a name with an empty
// value.
template <class Take>
void each_attribute_item(std::string_view attrs, Take&& take) {
  std::size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && is_white_space(attrs[i])) ++i;
    const std::size_t start = i;
    std::size_t eq = npos;
    char quote = 0;
    bool just_closed = false;
    for (; i < attrs.size(); ++i) {
      const char c = attrs[i];
      if (quote) {
        if (c == quote) {
          quote = 0;
          just_closed = true;
        }
        continue;
      }
      if (is_white_space(c) && just_closed) break;
      just_closed = false;
      if (c == '"' || c == '\'') quote = c;
      else if (c == '=' && eq == npos) eq = i;
    }
    const std::string_view item = attrs.substr(start, i - start);
    if (item.empty()) continue;
    if (eq == npos) {
      take(trim_white_space(item), std::string(), nullptr);
      continue;
    }
    std::string name = trim_white_space(item.substr(0, eq - start));
    std::string value = trim_white_space(item.substr(eq - start + 1));
    // What the value means is the text between its quotes with its
    // references decoded: decoding it with its quotes on would let a quote
    // it decodes to merge with them. Without references it is handed on as
    // read when the clean-up makes of it what it makes of the text between
    // the quotes; otherwise (empty, holding a quote, blanks at its ends)
    // without its quotes.
    std::string meant;
    bool decoded = false;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      std::string inner = value.substr(1, value.size() - 2);
      // (A reference always decodes to fewer bytes than it is written in.)
      if (inner.find('&') != npos) {
        meant = decode_references(inner);
        decoded = meant.size() != inner.size();
      }
      std::string as_read = value, bare = inner;
      string_cleanup(as_read);
      string_cleanup(bare);
      if (inner.empty() || as_read != bare) value = std::move(inner);
    }
    take(std::move(name), std::move(value), decoded ? &meant : nullptr);
  }
}

// Takes back the number of a name that was numbered last, when no chain node
// has it any more: the tokens remembered with it are forgotten too, so that
// the number can go to the next new name. The names of the attributes of an
// element with a million of them, each met once, then take no room.
void forget_last_name(ReadPass& pass, const std::string& name, std::uint32_t id,
                      std::initializer_list<std::string_view> tokens) {
  if (id == 0 || id != pass.names->size()) return;
  auto numbered = pass.names->find(name);
  if (numbered == pass.names->end() || numbered->second != id) return;
  for (std::string_view token : tokens)
    if (auto known = pass.tokens.find(token); known != pass.tokens.end()) pass.tokens.erase(known);
  pass.names->erase(numbered);
  if (id < pass.name_growth.size()) pass.name_growth[id] = {};
}

// The name of a grow element that carries attributes is dispatched as a
// value, with the chain that ends in the name. When it fills a Slot and the
// element is open (not self-closing), the Slot is remembered: the element's
// own text, when it maps to the same key, takes the name's place (the name
// is no text of the document).
void place_grown_name(Context& ctx, ReadPass& pass, const std::string& element, const FirstPassHandler& first_pass,
                      bool self_closing) {
  const auto& elements = pass.state.element_stack;
  if (in_detection_mode(pass) || self_closing || elements.empty() || !equal_ci(elements.back(), element)) {
    dispatch(ctx, pass, element, first_pass, false);
    return;
  }
  pass.note_fill = true;
  pass.first_fill.reset();
  const ReadPass::KeyRules* key = dispatch(ctx, pass, element, first_pass, false);
  pass.note_fill = false;
  if (key && pass.first_fill) pass.placed_name = ReadPass::PlacedName{*pass.first_fill, key, elements.size()};
  pass.first_fill.reset();
}

void apply_attributes(Context& ctx, ReadPass& pass, std::string_view token, const TagSettings& settings,
                      const FirstPassHandler& first_pass) {
  std::size_t lt = token.find('<');
  std::size_t name_from = lt == npos ? 0 : lt + 1;
  // A processing instruction ends at its "?>".
  const bool instruction = token.starts_with("<?") && token.ends_with("?>");
  auto end_of_tag = [&](std::size_t from) {
    if (instruction) return std::max(from, token.size() - 2);
    const std::size_t closing = tag_close_at(token, from);
    if (closing == npos) return token.size();
    return closing > from && token[closing - 1] == '/' ? closing - 1 : closing;
  };

  // The element name ends at the first blank. A name followed by a tab or a
  // line break instead is cut there the same way, so that such attributes
  // still read as attributes of that element. A token without any white
  // space has no attribute text; its name then ends before the first "=",
  // "/>" or ">".
  std::string element;
  std::string_view attrs;
  std::size_t cut = token.find_first_of(" \t\r\n", name_from);
  if (cut != npos) {
    element = std::string(token.substr(name_from, cut - name_from));
    std::size_t attrs_end = std::max(end_of_tag(cut + 1), cut + 1);
    attrs = token.substr(cut + 1, attrs_end - (cut + 1));
  } else {
    std::size_t end = std::min(end_of_tag(name_from), token.find('=', name_from));
    element = std::string(token.substr(name_from, std::max(end, name_from) - name_from));
  }

  const auto& elements = pass.state.element_stack;
  if (find_tag_for_growing(ctx, pass, element, !elements.empty() && equal_ci(elements.back(), element))) {
    apply_tag(ctx, pass, element, settings, first_pass);
    // A self-closing element is never closed.
    const bool self_closing = token.size() >= 2 && token.substr(token.size() - 2) == "/>";
    if (self_closing) instance_never_closed(pass);
    place_grown_name(ctx, pass, element, first_pass, self_closing);
  }

  // The attributes are taken one by one (an element may have a million),
  // and the chain nodes of those that match nothing are not kept where they
  // would pile up.
  each_attribute_item(attrs, [&](std::string&& name, std::string&& value, const std::string* meant) {
    std::string pseudo_tag = element + "_" + name;
    const std::string open = "<" + pseudo_tag + ">", close = "</" + pseudo_tag + ">";
    apply_tag(ctx, pass, open, settings, first_pass);
    ChainNode* tag_node = current_chain_node(pass, pass.state.tags_stack);
    ChainNode* element_node = current_element_node(pass);
    dispatch(ctx, pass, value, first_pass, true, meant);
    apply_tag(ctx, pass, close, settings, first_pass);
    if (tag_node || element_node) {
      const ChainNode* either = tag_node ? tag_node : element_node;
      const std::string kept_name(either->name());
      const std::uint32_t id = either->name_id;
      // The element's node was made after the tag's: given back first.
      bool forgotten = element_node == tag_node || !element_node || forget_passing_chain(pass, element_node);
      forgotten = (!tag_node || forget_passing_chain(pass, tag_node)) && forgotten;
      // (Tokens with attributes stripped are also remembered by their
      // heads, which are not looked through: names are then kept.)
      if (forgotten && !settings.ignore_attributes) forget_last_name(pass, kept_name, id, {open, close});
    }
  });
}

}  // namespace

// ---------------------------------------------------------------- dispatch

void do_operation_on_tags_tree_with_value(Context& ctx, ReadPass& pass, std::string value,
                                          const FirstPassHandler& first_pass) {
  dispatch(ctx, pass, value, first_pass);
}

namespace {

// The dispatch of one value, which is copied only where it is kept or handed
// on as a text. A text value or attribute value (`is_text`) is handed on with
// its character references decoded; the ignore-list test sees it as read.
// The result: the key's rules when a rule matched, else nullptr.
const ReadPass::KeyRules* dispatch(Context& ctx, ReadPass& pass, std::string_view value,
                                   const FirstPassHandler& first_pass, bool is_text, const std::string* decoded) {
  const FirstPassText as_read(value, is_text, decoded);
  const std::vector<std::string>& stack = pass.state.tags_stack;
  if (pass.state.mode == PassMode::FirstDetection) {
    if (first_pass) first_pass(ctx, pass, stack, as_read);
    return nullptr;
  }
  // The chain node gives the key with its rules while the pass's mirror of
  // the stack is in step; otherwise the key is looked up by its text. The
  // chain of open elements is matched when the tag chain matches no rule.
  ChainNode* node = ctx.doc.section_name ? current_chain_node(pass, stack) : nullptr;
  const ReadPass::KeyRules* rules = nullptr;
  if (node) {
    const int slot = section_slot(pass, ctx, *ctx.doc.section_name);
    rules = matched_key(pass, ctx, *node, slot);
    if (!rules) {
      if (ChainNode* element = current_element_node(pass)) {
        rules = matched_key(pass, ctx, *element, slot);
      } else if (const auto by_elements =
                     check_if_section_rule_have_tag_tree(ctx, pass, *ctx.doc.section_name, pass.state.element_stack)) {
        rules = &key_rules(pass, ctx, *by_elements);
      }
    }
  } else if (ctx.doc.section_name) {
    std::optional<std::string> key = check_if_section_rule_have_tag_tree(ctx, pass, *ctx.doc.section_name, stack);
    if (!key) key = check_if_section_rule_have_tag_tree(ctx, pass, *ctx.doc.section_name, pass.state.element_stack);
    if (key) rules = &key_rules(pass, ctx, *key);
  }
  // The first value inside a grow element whose name filled a Slot: its
  // own text.
  std::optional<ReadPass::PlacedName> placed_name;
  if (pass.placed_name && pass.placed_name->depth == pass.state.element_stack.size()) {
    placed_name = std::move(pass.placed_name);
    pass.placed_name.reset();
  }
  if (!rules) {
    tree_is_in_ignore_list(ctx, pass, stack, value);
    return nullptr;
  }
  if (!in_detection_mode(pass)) {
    // A text with no reference to decode is taken as it stands.
    Value text = decoded || !is_text || value.find('&') == npos ? pass.text_value(decoded ? std::string_view(*decoded) : value)
                                                                 : pass.text_value(as_read.take());
    if (placed_name && placed_name->key == rules) empty_slot_again(ctx, pass, placed_name->slot, *rules);
    place_read_value(ctx, pass, *rules, std::move(text));
    return rules;
  }
  // The chosen sub-section's template of the detection copy, found once per
  // pass.
  if (!pass.detection_template) {
    pass.detection_template = sub_section_template(ctx.project.data_templates_morphology, ctx);
    pass.detection_summary = template_summary(pass, *pass.detection_template);
  }
  const Value& start = *pass.detection_template;
  if (pass.detection_summary && data_walk_changes_nothing(ctx, start, *pass.detection_summary, *rules)) return rules;
  data_walk(ctx, pass, start, *rules, Value::string(as_read.take()));
  return rules;
}

}  // namespace

std::string FirstPassText::take() const {
  return decoded_ ? *decoded_ : is_text_ ? decode_references(raw_) : std::string(raw_);
}

// ---------------------------------------------------------------- chains

std::string tag_chain(const std::vector<std::string>& tags_stack) { return join_with(tags_stack, " "); }

std::string bracketed_chain(const std::vector<std::string>& tags_stack) {
  Series names;
  names.reserve(tags_stack.size());
  for (const std::string& name : tags_stack) names.push_back(Value::string(name));
  return mold(Value::block(std::move(names)));
}

std::optional<std::string> check_if_section_rule_have_tag_tree(Context& ctx, ReadPass& pass, std::string_view section,
                                                               const std::vector<std::string>& tags_stack) {
  if (ChainNode* node = current_chain_node(pass, tags_stack)) {
    // A chain the pass's mirror has a node of is looked up once per section.
    const int slot = section_slot(pass, ctx, section);
    const int match = node_match(pass, *node, slot);
    if (match < 0) return std::nullopt;
    return pass.sections[static_cast<std::size_t>(slot)].keys[static_cast<std::size_t>(match)];
  }
  if (!ctx.project.tags_matching_rules.is_map()) return std::nullopt;
  const Value* rules = ctx.project.tags_matching_rules.map_data().find(section);
  if (!rules) return std::nullopt;
  std::size_t keys = pair_count(*rules);
  if (keys == 0) return std::nullopt;
  std::string chain = tag_chain(tags_stack);
  for (std::size_t i = 0; i < keys; ++i) {
    const Value& chains = pair_value(*rules, i);
    if (!chains.is_block()) continue;
    for (const Value& rule_chain : chains.items()) {
      if (rule_chain.has_text() && equal_ci(rule_chain.text(), chain)) return key_name(pair_key(*rules, i));
    }
  }
  return std::nullopt;
}

}  // namespace korvane
