#include "xml/token_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <utility>

#include "base/hash.h"
#include "base/parallel.h"
#include "xml/tag_reader.h"

namespace korvane {

namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// A stream gives up rather than hold more than this many distinct actions or
// bytes of their texts: tokens that all differ (attributes kept, say) are
// cheaper to read again than to remember.
constexpr std::size_t kMostActions = std::size_t(1) << 16;
constexpr std::size_t kMostActionBytes = std::size_t(16) << 20;
constexpr std::size_t kEventBlock = std::size_t(1) << 20;
constexpr std::size_t kLongestNumber = 10;  // bytes of a 64-bit number

// True when the token holds one of the texts that make the tag handler drop
// it. The tests disregard letter case; the needles are ASCII, so lowering the
// token's ASCII letters and searching for the lowered needles finds the same.
// The ASCII letter lowered; any other byte as it is.
char lowered_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `token` holds "version" or "export xmlns" with their letters in
// either case.
bool may_be_dropped(std::string_view token) {
  auto holds_at = [&](std::size_t at, std::string_view needle) {
    if (at > token.size() || token.size() - at < needle.size()) return false;
    for (std::size_t j = 0; j < needle.size(); ++j)
      if (lowered_ascii(token[at + j]) != needle[j]) return false;
    return true;
  };
  // Each needle is looked for where its letter `rare` (at `offset` in it)
  // stands, in either case.
  auto holds = [&](char rare, std::size_t offset, std::string_view needle) {
    for (const char letter : {rare, static_cast<char>(rare - 'a' + 'A')}) {
      for (std::size_t i = token.find(letter, offset); i != npos; i = token.find(letter, i + 1))
        if (holds_at(i - offset, needle)) return true;
    }
    return false;
  };
  return holds('v', 0, "version") || holds('x', 1, "export xmlns");
}

bool dropped_token(std::string_view token, const TagSettings& settings) {
  // Most tokens hold neither needle: they are told apart without a lowered
  // copy of the token.
  if (!may_be_dropped(token)) return false;
  char small[256];
  std::string large;
  char* lowered = small;
  if (token.size() > sizeof small) {
    large.resize(token.size());
    lowered = large.data();
  }
  bool has_x = false, has_v = false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    has_x = has_x || c == 'x';
    has_v = has_v || c == 'v';
    lowered[i] = c;
  }
  const std::string_view t(lowered, token.size());
  if (has_x && t.find("export xmlns") != npos) return true;
  // "xml version", "schemeVersion" and the schema test all need "version".
  if (!has_v || t.find("version") == npos) return false;
  if (t.find("xml version") != npos) return true;
  return settings.skip_schema_version && (t.find("schema") != npos || t.find("scheme") != npos);
}

}  // namespace

TagSettings read_tag_settings(const Settings& s) {
  return {s.skip_schema_version_tag.on(), s.ignore_namespaces.on(), s.ignore_tag_attributes.on()};
}

namespace {

// The element a tag opens, closes or holds whole (self-closing), by its
// name: the text after "<" or "</" up to white space, "/" or ">", without
// its namespace prefix when the settings strip those.
void element_of(std::string_view token, const TagSettings& settings, ReadPass::TokenAction& action) {
  using Element = ReadPass::TokenAction::Element;
  if (action.markup != TokenMarkup::element || token.size() < 2 || token[0] != '<') return;
  const bool closing = token[1] == '/';
  const std::size_t from = closing ? 2 : 1;
  std::size_t to = token.find_first_of(" \t\r\n/>", from);
  if (to == npos) to = token.size();
  std::string_view name = token.substr(from, to - from);
  if (settings.ignore_namespaces)
    if (const std::size_t colon = name.find(':'); colon != npos) name.remove_prefix(colon + 1);
  if (name.empty()) return;
  action.element.assign(name);
  action.element_op = closing ? Element::close : token.ends_with("/>") ? Element::empty : Element::open;
}

}  // namespace

ReadPass::TokenAction token_action(std::string_view token, const TagSettings& settings) {
  using Kind = ReadPass::TokenAction::Kind;
  ReadPass::TokenAction action;
  action.markup = markup_of(token);
  if (dropped_token(token, settings)) return action;
  element_of(token, settings, action);

  // Namespaces go only where a ":" is; attributes only where a blank is.
  std::string t;
  if (settings.ignore_namespaces && token.find(':') != npos) {
    t = remove_ns_from_tag(token);
  } else {
    t.assign(token);
  }
  if (settings.ignore_attributes && first_white_space(t) != npos) t = remove_attrs_from_tag(t);

  if (t.find('=') != std::string::npos) {
    if (t.find("</") == std::string::npos) {
      // A comment, CDATA section or DOCTYPE has no attributes: its "=" gives
      // no value, and it leaves the stack as it is. A processing
      // instruction's pseudo-attributes are read as attributes.
      if (action.markup != TokenMarkup::element && !token.starts_with("<?")) return action;
      // The element itself is not pushed, only its attribute pseudo-tags.
      action.kind = Kind::attributes;
      action.text = std::move(t);
    } else {
      action.kind = Kind::held_close;
      action.text = remove_attrs_and_ns_from_tag(t);
    }
    return action;
  }
  // The name: the text without its first "<", its first ">" and, for a
  // closing name, its first "/", taken in one sweep.
  const std::size_t lt = t.find('<'), gt = t.find('>'), slash = t.find('/');
  action.kind = slash == npos ? Kind::open : Kind::close;
  action.text.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != lt && i != gt && i != slash) action.text += t[i];
  return action;
}

std::optional<TokenKey> token_key(std::string_view token, const TagSettings& settings,
                                  char (&head)[kLongestTokenHead + 1]) {
  // Markup that is no element is known by its whole text, dropped or not: a
  // text value goes on after it.
  if (markup_of(token) != TokenMarkup::element) return TokenKey{token, false};
  const std::size_t blank = settings.ignore_attributes ? first_white_space(token) : npos;
  if (blank == npos || blank >= kLongestTokenHead) return TokenKey{token, false};
  // Namespaces taken off after the white space can change the end that
  // stripping keeps (a "</p:>" inside the tag becomes "</>"): such a token is
  // known by its whole text.
  if (settings.ignore_namespaces && token.find(':', blank) != npos) return TokenKey{token, false};
  if (dropped_token(token, settings)) return std::nullopt;
  // Its head, and the end that stripping keeps.
  const KeptEnd end = end_kept(token, blank);
  // Whether the element closes itself is read from the token's own end:
  // where the end that stripping keeps is another (a value opened before the
  // white space hides it), the token is known by its whole text.
  if ((end == KeptEnd::self_close) != token.ends_with("/>")) return TokenKey{token, false};
  token.copy(head, blank);
  head[blank] = end == KeptEnd::self_close ? '/' : end == KeptEnd::close ? '>' : '-';
  return TokenKey{std::string_view(head, blank + 1), true};
}

void number_name(ReadPass& pass, ReadPass::TokenAction& action) {
  using Kind = ReadPass::TokenAction::Kind;
  if (action.kind == Kind::open || action.kind == Kind::close) action.name_id = pass.name_id(action.text);
  if (action.element_op != ReadPass::TokenAction::Element::none) action.element_id = pass.name_id(action.element);
}

TokenStream::Use TokenStream::begin_pass(std::string_view text, const TagSettings& settings) {
  if (text.data() != text_.data() || text.size() != text_.size()) return Use::none;
  if (complete_) return settings == settings_ ? Use::replay : Use::none;
  if (started_) return Use::none;
  started_ = true;
  settings_ = settings;
  return Use::record;
}

namespace {

// The tokens of one run of the text, as a thread takes them down: actions
// numbered within the run, with the keys they are known by.
struct RunTokens {
  TextMap<std::uint32_t> known_tokens, known_heads;
  std::vector<ReadPass::TokenAction> actions;
  std::vector<std::pair<std::string, bool>> keys;  // key, by head
  std::size_t action_bytes = 0;
  std::vector<TokenStream::EventBlock> events;  // as in the stream, numbered within the run
  bool too_much = false;
  // A comment, CDATA section, processing instruction or DOCTYPE that began
  // in the run and did not end in it: the runs do not read as the text does.
  bool crossed = false;
  bool failed = false;
};

// The tokens a run met last, each in one of a few places chosen by its
// length and the bytes at its ends: a token met again is mostly found there,
// without hashing all of its bytes for the run's map. The tokens are views
// of the text, which outlives the run.
class RecentTokens {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::size_t place_of(std::string_view token) const {
    return static_cast<std::size_t>(ends_hash(token) >> (64 - kPlaceBits));
  }
  // The action of the token in `place`, if it is that token.
  std::uint32_t find(std::size_t place, std::string_view token) const {
    const Entry& e = entries_[place];
    if (e.size != token.size() || !e.data || std::memcmp(e.data, token.data(), token.size()) != 0) return kNone;
    return e.action;
  }
  void put(std::size_t place, std::string_view token, std::uint32_t action) {
    entries_[place] = {token.data(), static_cast<std::uint32_t>(token.size()), action};
  }

 private:
  static constexpr unsigned kPlaceBits = 8;
  struct Entry {
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t action = 0;
  };
  std::array<Entry, std::size_t{1} << kPlaceBits> entries_{};
};

// Appends numbers to the last of `blocks`, in a new block when one would
// not fit (so that no number straddles two blocks). The block being filled
// is a megabyte long while it is written, and cut to what it holds at
// `finish`.
// The first block is made for about as many bytes as the run's text has (a
// short text's events take a short block, which is zeroed when it is made),
// the next ones whole.
class EventWriter {
 public:
  EventWriter(std::vector<TokenStream::EventBlock>& blocks, std::size_t text_size)
      : blocks_(blocks), next_size_(std::min(kEventBlock, text_size + 4 * kLongestNumber)) {}
  [[gnu::always_inline]] void put(std::uint64_t number) {
    if (static_cast<std::size_t>(stop_ - at_) < kLongestNumber) next_block();
    while (number >= 0x80) {
      *at_++ = static_cast<std::uint8_t>(number | 0x80);
      number >>= 7;
    }
    *at_++ = static_cast<std::uint8_t>(number);
  }
  void finish() {
    if (at_) blocks_.back().resize(static_cast<std::size_t>(at_ - blocks_.back().data()));
    at_ = stop_ = nullptr;
  }

 private:
  void next_block() {
    finish();
    blocks_.emplace_back(next_size_);
    at_ = blocks_.back().data();
    stop_ = at_ + next_size_;
    next_size_ = kEventBlock;
  }
  std::vector<TokenStream::EventBlock>& blocks_;
  std::size_t next_size_;
  std::uint8_t* at_ = nullptr;
  std::uint8_t* stop_ = nullptr;
};

// Reads [begin, end) as the tag reader does. `end` is where the next run's
// first tag begins, or the end of the text for the last run: a tag that
// begins in the run ends in it, and so does a text run, so that the runs
// read together read as the whole text does.
void read_run(std::string_view text, std::size_t begin, std::size_t end, const TagSettings& settings,
              RunTokens& run) {
  std::size_t last_value_end = begin;
  EventWriter events(run.events, end - begin);
  char head[kLongestTokenHead + 1];
  RecentTokens recent;
  auto on_tag = [&](std::size_t pos, std::string_view token) {
    if (pos + token.size() > end) {
      run.crossed = true;
      return false;
    }
    // A dropped tag of an element is taken down too (as one action known by
    // a key that no token has): it ends a text value.
    // What a token does follows from its text: a token met again may be
    // among the recent ones.
    const std::size_t place = recent.place_of(token);
    if (const std::uint32_t action = recent.find(place, token); action != RecentTokens::kNone) {
      events.put(static_cast<std::uint64_t>(action) << 1);
      return true;
    }
    const std::optional<TokenKey> key = token_key(token, settings, head);
    const TokenKey taken = key ? *key : TokenKey{"\x01", false};
    TextMap<std::uint32_t>& known = taken.by_head ? run.known_heads : run.known_tokens;
    auto found = known.find(taken.key);
    if (found == known.end()) {
      ReadPass::TokenAction fresh = key ? token_action(token, settings) : ReadPass::TokenAction{};
      run.action_bytes += taken.key.size() + fresh.text.size();
      if (run.actions.size() >= kMostActions || run.action_bytes > kMostActionBytes) {
        run.too_much = true;
        return false;
      }
      run.actions.push_back(std::move(fresh));
      run.keys.emplace_back(std::string(taken.key), taken.by_head);
      found = known.emplace(std::string(taken.key), static_cast<std::uint32_t>(run.actions.size() - 1)).first;
    }
    recent.put(place, token, found->second);
    events.put(static_cast<std::uint64_t>(found->second) << 1);
    return true;
  };
  auto on_value = [&](std::size_t pos, std::size_t length) {
    events.put((static_cast<std::uint64_t>(pos - last_value_end) << 1) | 1);
    events.put(length);
    last_value_end = pos + length;
    return true;
  };
  if (!scan_tokens(text, begin, end, on_tag, on_value) && end != text.size()) run.crossed = true;
  events.finish();
}

// Where the runs begin: the first at the start of the text, each other one
// at a tag. The first "<" after any ">" begins a tag, as the reader reads:
// a ">" ends a tag, lies in a text run or in an attribute value (which ends
// before any "<"), and either way the next "<" opens the next tag. Where it
// does not (a "<" inside a markup's text), the tag before reaches over the
// start of the run, and the text is read in one run.
std::vector<std::size_t> run_starts(std::string_view text, std::size_t least_share) {
  std::vector<std::size_t> starts{0};
  for (const Chunk& chunk : split_into_chunks(text.size(), least_share)) {
    if (chunk.begin == 0) continue;
    const std::size_t gt = text.find('>', std::max(chunk.begin, starts.back()));
    if (gt == npos) break;
    const std::size_t lt = text.find('<', gt + 1);
    if (lt == npos) break;
    if (lt > starts.back()) starts.push_back(lt);
  }
  return starts;
}

}  // namespace

bool TokenStream::record(ReadPass& pass) {
  std::vector<std::size_t> starts =
      text_.size() >= side_by_side_from ? run_starts(text_, least_share) : std::vector<std::size_t>{0};
  std::vector<RunTokens> runs(starts.size());
  starts.push_back(text_.size());
  auto read_runs = [&] {
    run_side_by_side(runs.size(), [&](std::size_t i) {
      try {
        read_run(text_, starts[i], starts[i + 1], settings_, runs[i]);
      } catch (const std::exception&) {
        runs[i].failed = true;
      }
    });
  };
  read_runs();
  // Markup that holds "<" or ">" can reach over the start of the next run:
  // the text is then read in one run.
  bool crossed = false;
  for (const RunTokens& run : runs) crossed = crossed || run.crossed;
  if (crossed) {
    starts = {0, text_.size()};
    runs = std::vector<RunTokens>(1);
    read_runs();
  }
  for (const RunTokens& run : runs) {
    if (run.too_much || run.failed) {
      give_up();
      return false;
    }
  }

  // The runs' actions join the stream's in the order of the text, and their
  // events follow one another as they are: each run's numbers are turned
  // into the stream's as they are read.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    RunTokens& run = runs[i];
    Segment segment;
    segment.start = starts[i];
    segment.number.resize(run.actions.size());
    for (std::size_t a = 0; a < run.actions.size(); ++a) {
      const auto& [key, by_head] = run.keys[a];
      TextMap<std::uint32_t>& known = by_head ? known_heads_ : known_tokens_;
      auto found = known.find(key);
      if (found == known.end()) {
        ReadPass::TokenAction& fresh = run.actions[a];
        action_bytes_ += key.size() + fresh.text.size();
        if (actions_.size() >= kMostActions || action_bytes_ > kMostActionBytes) {
          give_up();
          return false;
        }
        number_name(pass, fresh);
        actions_.push_back(std::move(fresh));
        found = known.emplace(key, static_cast<std::uint32_t>(actions_.size() - 1)).first;
      }
      segment.number[a] = found->second;
    }
    segment.blocks = std::move(run.events);
    segments_.push_back(std::move(segment));
    run = RunTokens{};
  }
  complete_ = true;
  return true;
}

void TokenStream::give_up() {
  given_up_ = true;
  complete_ = false;
  known_tokens_ = {};
  known_heads_ = {};
  actions_ = {};
  segments_ = {};
}

TokenStream::Reader TokenStream::read(bool consume) {
  if (consume) {
    // Spent once read: the blocks go as they are read, the rest at the end.
    complete_ = false;
    given_up_ = true;
  }
  return Reader(segments_, consume);
}

bool TokenStream::Reader::next_block() {
  while (segment_ < segments_.size()) {
    Segment& segment = segments_[segment_];
    if (!entered_) {
      entered_ = true;
      value_end_ = segment.start;
      number_ = segment.number.data();
    }
    std::vector<EventBlock>& blocks = segment.blocks;
    while (block_ < blocks.size()) {
      // The block read before this one is given back.
      if (consume_ && block_ > 0) EventBlock().swap(blocks[block_ - 1]);
      const EventBlock& block = blocks[block_++];
      at_ = block.data();
      end_ = block.data() + block.size();
      if (at_ != end_) return true;
    }
    // The segment is read: a consuming reader gives back the rest of it.
    if (consume_) segment = Segment{};
    ++segment_;
    block_ = 0;
    entered_ = false;
  }
  at_ = end_ = nullptr;
  return false;
}

TokenStreamScope::TokenStreamScope(ReadPathState& state, std::string_view text) : state_(state) {
  state_.stream = std::make_unique<TokenStream>(text);
}

TokenStream& TokenStreamScope::stream() { return *state_.stream; }

TokenStreamScope::~TokenStreamScope() {
  state_.stream.reset();
  state_.spare_chains.reset();
  state_.kept_chains.reset();
}

}  // namespace korvane
