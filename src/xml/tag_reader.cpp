#include "xml/tag_reader.h"

#include "context/config.h"
#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"
#include "xml/data_tree.h"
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

void apply_tag(Context& ctx, std::string_view token, const TagSettings& settings, const FirstPassHandler& first_pass);
void perform(Context& ctx, ReadPass* pass, const TokenAction& action, const TagSettings& settings,
             const FirstPassHandler& first_pass);
void dispatch(Context& ctx, std::string_view value, const FirstPassHandler& first_pass, bool is_text = true);
void apply_attributes(Context& ctx, std::string_view token, const TagSettings& settings,
                      const FirstPassHandler& first_pass);

}  // namespace

bool in_detection_mode(const Context& ctx) { return ctx.parser.check_morphology_mode.value_or(false); }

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

// ---------------------------------------------------------------- tokeniser

namespace {

// The state of one pass, in place from the start of `run_parser` to its end
// (a pass started inside another gives the outer one back at its end).
class PassScope {
 public:
  explicit PassScope(Context& ctx) : state_(read_path_state(ctx)), outer_(std::move(state_.pass)) {
    state_.pass = std::make_unique<ReadPass>();
    if (state_.spare_chains) state_.pass->chain_store = std::move(state_.spare_chains);
    if (!in_detection_mode(ctx) && ctx.data.is_block()) {
      state_.pass->slots = std::make_unique<SlotIndex>(ctx.data);
      if (!state_.pass->slots->usable()) state_.pass->slots.reset();
    }
  }
  // The chain store goes to the next pass of the same parse.
  ~PassScope() {
    if (state_.stream && !state_.spare_chains) {
      state_.pass->chain_store->clear();
      state_.spare_chains = std::move(state_.pass->chain_store);
    }
    state_.pass = std::move(outer_);
  }
  // A pass started inside another.
  bool nested() const { return outer_ != nullptr; }
  ReadPass& pass() { return *state_.pass; }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  ReadPathState& state_;
  std::unique_ptr<ReadPass> outer_;
};

}  // namespace

namespace {

// A closing name held for its attributes' element is applied when the next
// value comes.
void apply_held_tag(Context& ctx, const TagSettings& settings, const FirstPassHandler& first_pass) {
  if (!ctx.parser.tag_with_attrs_name) return;
  std::string held = std::move(*ctx.parser.tag_with_attrs_name);
  ctx.parser.tag_with_attrs_name.reset();
  apply_tag(ctx, held, settings, first_pass);
}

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
void replay(Context& ctx, std::string_view text, TokenStream& stream, const TagSettings& settings,
            const FirstPassHandler& first_pass, Progress& progress) {
  ReadPass* pass = current_pass(ctx);
  TokenStream::Reader reader = stream.read(!in_detection_mode(ctx));
  TokenStream::Event event;
  while (reader.next(event)) {
    if (!event.is_value) {
      perform(ctx, pass, stream.action(event.action), settings, first_pass);
      continue;
    }
    progress.at(event.offset);
    apply_held_tag(ctx, settings, first_pass);
    dispatch(ctx, text.substr(event.offset, event.length), first_pass);
  }
}

}  // namespace

void run_parser(Context& ctx, std::string_view text, const FirstPassHandler& first_pass,
                const std::function<void(std::size_t)>& done_with) {
  ctx.parser.tags_stack.clear();
  PassScope pass(ctx);
  // Instances are open only while the pass reads their elements.
  struct OpenInstances {
    Context& ctx;
    explicit OpenInstances(Context& c) : ctx(c) { clear_open_instances(ctx); }
    ~OpenInstances() { clear_open_instances(ctx); }
  } open_instances(ctx);
  begin_ignore_list_pass(ctx, text);
  // Taken once per pass, so that a settings file lacking one of them is
  // reported once, not at every tag.
  const TagSettings settings = read_tag_settings(ctx);
  Progress progress(done_with);

  // A stream shared by the passes of a parse: the first pass over the text
  // takes it down and replays it like the later ones.
  TokenStream* stream = read_path_state(ctx).stream.get();
  TokenStream::Use use = stream && !pass.nested() ? stream->begin_pass(text, settings) : TokenStream::Use::none;
  if (use != TokenStream::Use::none) pass.pass().names = &stream->names();
  if (use == TokenStream::Use::record && stream->record(pass.pass())) use = TokenStream::Use::replay;
  if (use == TokenStream::Use::replay) {
    replay(ctx, text, *stream, settings, first_pass, progress);
    return;
  }

  scan_tokens(
      text, 0, text.size(),
      [&](std::size_t pos, std::string_view token) {
        progress.at(pos);
        apply_tag(ctx, token, settings, first_pass);
        return true;
      },
      [&](std::size_t pos, std::size_t length) {
        progress.at(pos);
        apply_held_tag(ctx, settings, first_pass);
        dispatch(ctx, text.substr(pos, length), first_pass);
        return true;
      });
}

// ---------------------------------------------------------------- tag handler

void save_parent(Context& ctx, std::string_view token, const FirstPassHandler& first_pass) {
  apply_tag(ctx, token, read_tag_settings(ctx), first_pass);
}

void convert_tags_args_to_tags(Context& ctx, std::string_view token, const FirstPassHandler& first_pass) {
  apply_attributes(ctx, token, read_tag_settings(ctx), first_pass);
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

void apply_tag(Context& ctx, std::string_view token, const TagSettings& settings, const FirstPassHandler& first_pass) {
  ReadPass* pass = current_pass(ctx);
  if (!pass) {
    perform(ctx, nullptr, token_action(token, settings), settings, first_pass);
    return;
  }
  char head[kLongestTokenHead + 1];
  const std::optional<TokenKey> key = token_key(token, settings, head);
  if (!key) return;  // dropped
  if (key->key.size() > kLongestTokenHead) {
    TokenAction own = token_action(token, settings);
    number_name(*pass, own);
    perform(ctx, pass, own, settings, first_pass);
    return;
  }
  TextMap<TokenAction>& memo = key->by_head ? pass->heads : pass->tokens;
  auto known = memo.find(key->key);
  if (known == memo.end()) {
    if (memo.size() >= kRememberedTokens) memo.clear();
    TokenAction fresh = token_action(token, settings);
    number_name(*pass, fresh);
    known = memo.emplace(std::string(key->key), std::move(fresh)).first;
  }
  perform(ctx, pass, known->second, settings, first_pass);
}

// What a token's action does to the tag stack and the data tree.
void perform(Context& ctx, ReadPass* pass, const TokenAction& action, const TagSettings& settings,
             const FirstPassHandler& first_pass) {
  std::vector<std::string>& stack = ctx.parser.tags_stack;
  switch (action.kind) {
    case TokenAction::Kind::dropped:
      return;
    case TokenAction::Kind::attributes: {
      // A remembered action may be forgotten while its attributes are
      // handled.
      const std::string stripped = action.text;
      apply_attributes(ctx, stripped, settings, first_pass);
      return;
    }
    case TokenAction::Kind::held_close:
      ctx.parser.tag_with_attrs_name = action.text;
      return;
    case TokenAction::Kind::open: {
      const std::string& name = action.text;
      // The pass follows the stack in its chain tree while the two agree.
      const bool mirrored = pass && pass->stack.size() == stack.size() + 1;
      ChainNode* node = mirrored ? child_node(*pass, pass->stack.back(), name, action.name_id) : nullptr;
      if (!in_detection_mode(ctx)) {
        // The node a name grows is the same wherever the name stands. The
        // instance it grows stays open while the name is on the stack.
        if (node) {
          ReadPass::NameGrowth& growth = pass->growth_of(action.name_id);
          if (!growth.grows) growth.grows = &remembered_grow_tag(ctx, *pass, name);
          if (*growth.grows && grow_node_of_plan(ctx, growth.plan, **growth.grows))
            open_instance(ctx, **growth.grows, stack.size());
        } else if (std::optional<std::string> grown = section_appender(ctx, name)) {
          open_instance(ctx, *grown, stack.size());
        }
        auto& latest = ctx.parser.latest_block_in_data;
        if (latest && !latest->empty()) latest->pop_back();
      }
      if (node) pass->stack.push_back(node);
      stack.push_back(name);
      return;
    }
    case TokenAction::Kind::close: {
      const bool mirrored = pass && pass->stack.size() == stack.size() + 1;
      // The same name by number needs no comparison of letters.
      const bool same = mirrored && !stack.empty() && pass->stack.back()->name_id == action.name_id;
      if (!stack.empty() && (same || equal_ci(stack.back(), action.text))) {
        stack.pop_back();
        if (mirrored) pass->stack.pop_back();
        if (!ctx.parser.open_instances.empty()) close_instances(ctx);
      }
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- stripping

std::string remove_ns_from_tag(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  bool in_quotes = false;
  std::size_t i = 0;
  while (i < token.size()) {
    // Up to the next double quote, "<" or blank, nothing changes.
    std::size_t j = i;
    if (in_quotes) {
      while (j < token.size() && token[j] != '"') ++j;
    } else {
      while (j < token.size() && token[j] != '"' && token[j] != '<' && token[j] != ' ') ++j;
    }
    out.append(token, i, j - i);
    i = j;
    if (i >= token.size()) break;
    const char c = token[i];
    if (c == '"') {
      in_quotes = !in_quotes;
      out += c;
      ++i;
      continue;
    }
    // After "<", "</" or a blank: a prefix run followed by ":" goes.
    out += c;
    ++i;
    if (c == '<' && i < token.size() && token[i] == '/') {
      out += '/';
      ++i;
    }
    std::size_t run_end = i;
    while (run_end < token.size() && token[run_end] != ' ' && token[run_end] != '"' && token[run_end] != '=' &&
           token[run_end] != ':')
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

std::string remove_attrs_from_tag(std::string_view token) {
  std::size_t blank = token.find(' ');
  if (blank == npos) return std::string(token);
  std::size_t lt = token.find('<');
  std::size_t name_from = (lt == npos || lt > blank) ? 0 : lt + 1;
  std::string out = "<";
  out += token.substr(name_from, blank - name_from);
  std::size_t self_closing = token.find("/>", blank + 1);
  std::size_t closing = token.find('>', blank + 1);
  if (self_closing != npos && self_closing < closing) out += "/>";
  else if (closing != npos) out += ">";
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

void apply_attributes(Context& ctx, std::string_view token, const TagSettings& settings,
                      const FirstPassHandler& first_pass) {
  std::size_t lt = token.find('<');
  std::size_t name_from = lt == npos ? 0 : lt + 1;
  auto end_of_tag = [&](std::size_t from) {
    std::size_t self_closing = token.find("/>", from);
    std::size_t closing = token.find('>', from);
    std::size_t end = std::min(self_closing, closing);
    return end == npos ? token.size() : end;
  };

  // The element name ends at the first blank. A name followed by a tab or a
  // line break instead is cut there the same way, so that such attributes
  // still read as attributes of that element. A token without any white
  // space has no attribute text; its name then ends before the first "=",
  // "/>" or ">".
  std::string element;
  std::string attrs;
  std::size_t cut = token.find_first_of(" \t\r\n", name_from);
  if (cut != npos) {
    element = std::string(token.substr(name_from, cut - name_from));
    std::size_t attrs_end = std::max(end_of_tag(cut + 1), cut + 1);
    attrs = std::string(token.substr(cut + 1, attrs_end - (cut + 1)));
  } else {
    std::size_t end = std::min(end_of_tag(name_from), token.find('=', name_from));
    element = std::string(token.substr(name_from, std::max(end, name_from) - name_from));
  }

  if (find_tag_for_growing(ctx, element)) {
    apply_tag(ctx, element, settings, first_pass);
    // A self-closing element is never closed.
    if (token.size() >= 2 && token.substr(token.size() - 2) == "/>") instance_never_closed(ctx);
    dispatch(ctx, element, first_pass, false);
  }

  // Items run through the next double quote followed by a blank, or to the
  // end; attributes separated otherwise stay in one item.
  std::vector<std::string> items;
  std::size_t from = 0;
  while (from < attrs.size()) {
    std::size_t quote = attrs.find("\" ", from);
    std::size_t to = quote == std::string::npos ? attrs.size() : quote + 1;
    std::string item = trim_white_space(std::string_view(attrs).substr(from, to - from));
    if (!item.empty()) items.push_back(std::move(item));
    from = to;
  }

  for (const std::string& item : items) {
    // An attribute without "=" is named by the whole item and has an empty
    // value.
    std::size_t first_eq = item.find('=');
    std::size_t last_eq = item.rfind('=');
    std::string name = first_eq == std::string::npos ? item : item.substr(0, first_eq);
    std::string value = last_eq == std::string::npos ? std::string() : item.substr(last_eq + 1);
    std::string pseudo_tag = element + "_" + name;
    apply_tag(ctx, "<" + pseudo_tag + ">", settings, first_pass);
    dispatch(ctx, value, first_pass);
    apply_tag(ctx, "</" + pseudo_tag + ">", settings, first_pass);
  }
}

}  // namespace

// ---------------------------------------------------------------- dispatch

void do_operation_on_tags_tree_with_value(Context& ctx, std::string value, const FirstPassHandler& first_pass) {
  dispatch(ctx, value, first_pass);
}

namespace {

// The dispatch of one value, which is copied only where it is kept or handed
// on as a text. A text value or attribute value (`is_text`) is handed on with
// its character references decoded; the ignore-list test sees it as read.
void dispatch(Context& ctx, std::string_view value, const FirstPassHandler& first_pass, bool is_text) {
  auto read = [&] { return is_text ? decode_references(value) : std::string(value); };
  const std::vector<std::string>& stack = ctx.parser.tags_stack;
  if (in_detection_mode(ctx) && ctx.parser.check_morphology_mode_first_pass) {
    if (first_pass) first_pass(ctx, stack, read());
    return;
  }
  // During a pass the chain node gives the key with its rules; otherwise the
  // key is looked up by its text.
  ReadPass* pass = current_pass(ctx);
  ChainNode* node = ctx.parser.section_name ? current_chain_node(ctx, stack) : nullptr;
  const ReadPass::KeyRules* rules = nullptr;
  std::optional<std::string> key;
  if (node) {
    rules = matched_key(*pass, ctx, *node, section_slot(*pass, ctx, *ctx.parser.section_name));
  } else if (ctx.parser.section_name) {
    key = check_if_section_rule_have_tag_tree(ctx, *ctx.parser.section_name, stack);
    if (key && pass) rules = &key_rules(*pass, ctx, *key);
  }
  if (!rules && !key) {
    tree_is_in_ignore_list(ctx, stack, value);
    return;
  }
  if (!in_detection_mode(ctx)) {
    Value text = pass ? pass->text_value(read()) : Value::string(read());
    if (rules)
      place_read_value(ctx, *rules, std::move(text));
    else
      place_read_value(ctx, *key, std::move(text));
    return;
  }
  // The chosen sub-section's template of the detection copy, found once per
  // pass.
  Value own;
  const Value* start = &own;
  if (pass) {
    if (!pass->detection_template) {
      pass->detection_template = sub_section_template(ctx.project.data_templates_morphology, ctx);
      pass->detection_summary = template_summary(ctx, *pass->detection_template);
    }
    start = &*pass->detection_template;
    if (pass->detection_summary && data_walk_changes_nothing(ctx, *start, *pass->detection_summary, *rules)) return;
  } else {
    own = sub_section_template(ctx.project.data_templates_morphology, ctx);
  }
  if (rules)
    data_walk(ctx, *start, *rules, Value::string(read()));
  else
    data_walk(ctx, *start, *key, Value::string(read()));
}

}  // namespace

// ---------------------------------------------------------------- chains

std::string tag_chain(const std::vector<std::string>& tags_stack) { return join_with(tags_stack, " "); }

std::string bracketed_chain(const std::vector<std::string>& tags_stack) {
  Series names;
  names.reserve(tags_stack.size());
  for (const std::string& name : tags_stack) names.push_back(Value::string(name));
  return mold(Value::block(std::move(names)));
}

std::optional<std::string> check_if_section_rule_have_tag_tree(Context& ctx, std::string_view section,
                                                               const std::vector<std::string>& tags_stack) {
  if (ChainNode* node = current_chain_node(ctx, tags_stack)) {
    // During a pass: each chain is looked up once per section.
    ReadPass& pass = *current_pass(ctx);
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
