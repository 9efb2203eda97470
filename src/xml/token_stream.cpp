#include "xml/token_stream.h"

#include "app/config.h"
#include "xml/tag_reader.h"

namespace korvane {

namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// A stream gives up rather than hold more than this many distinct actions or
// bytes of their texts: tokens that all differ (attributes kept, say) are
// cheaper to read again than to remember.
constexpr std::size_t kMostActions = std::size_t(1) << 16;
constexpr std::size_t kMostActionBytes = std::size_t(16) << 20;

void erase_first(std::string& s, char c) {
  if (std::size_t at = s.find(c); at != std::string::npos) s.erase(at, 1);
}

// True when the token holds one of the texts that make the tag handler drop
// it. The tests disregard letter case; the needles are ASCII, so lowering the
// token's ASCII letters and searching for the lowered needles finds the same.
bool dropped_token(std::string_view token, const TagSettings& settings) {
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

TagSettings read_tag_settings(Context& ctx) {
  return {setting_on(ctx, "skip-schema-version-tag"), setting_on(ctx, "ignore-namespaces"),
          setting_on(ctx, "ignore-tag-attributes")};
}

ReadPass::TokenAction token_action(std::string_view token, const TagSettings& settings) {
  using Kind = ReadPass::TokenAction::Kind;
  ReadPass::TokenAction action;
  if (dropped_token(token, settings)) return action;

  // Namespaces go only where a ":" is; attributes only where a blank is.
  std::string t;
  if (settings.ignore_namespaces && token.find(':') != npos) {
    t = remove_ns_from_tag(token);
  } else {
    t.assign(token);
  }
  if (settings.ignore_attributes && t.find(' ') != std::string::npos) t = remove_attrs_from_tag(t);

  if (t.find('=') != std::string::npos) {
    if (t.find("</") == std::string::npos) {
      // The element itself is not pushed, only its attribute pseudo-tags.
      action.kind = Kind::attributes;
      action.text = std::move(t);
    } else {
      action.kind = Kind::held_close;
      action.text = remove_attrs_and_ns_from_tag(t);
    }
    return action;
  }
  erase_first(t, '<');
  erase_first(t, '>');
  if (t.find('/') == std::string::npos) {
    action.kind = Kind::open;
  } else {
    erase_first(t, '/');
    action.kind = Kind::close;
  }
  action.text = std::move(t);
  return action;
}

std::optional<TokenKey> token_key(std::string_view token, const TagSettings& settings,
                                  char (&head)[kLongestTokenHead + 1]) {
  const std::size_t blank = settings.ignore_attributes ? token.find(' ') : npos;
  if (blank == npos || blank >= kLongestTokenHead) return TokenKey{token, false};
  if (dropped_token(token, settings)) return std::nullopt;
  const std::size_t self_closing = token.find("/>", blank + 1);
  const std::size_t closing = token.find('>', blank + 1);
  token.copy(head, blank);
  head[blank] = (self_closing != npos && self_closing < closing) ? '/' : (closing != npos ? '>' : '-');
  return TokenKey{std::string_view(head, blank + 1), true};
}

TokenStream::Use TokenStream::begin_pass(std::string_view text, const TagSettings& settings) {
  if (text.data() != text_.data() || text.size() != text_.size()) return Use::none;
  if (complete_) return settings == settings_ ? Use::replay : Use::none;
  if (started_) return Use::none;
  started_ = true;
  settings_ = settings;
  return Use::record;
}

std::optional<std::uint32_t> TokenStream::action_for(ReadPass& pass, std::string_view token) {
  using Kind = ReadPass::TokenAction::Kind;
  char head[kLongestTokenHead + 1];
  const std::optional<TokenKey> key = token_key(token, settings_, head);
  if (!key) return std::nullopt;
  TextMap<std::uint32_t>& known = key->by_head ? known_heads_ : known_tokens_;
  auto found = known.find(key->key);
  if (found == known.end()) {
    ReadPass::TokenAction fresh = token_action(token, settings_);
    action_bytes_ += key->key.size() + fresh.text.size();
    if (actions_.size() >= kMostActions || action_bytes_ > kMostActionBytes) {
      give_up();
      return std::nullopt;
    }
    if (fresh.kind == Kind::open || fresh.kind == Kind::close) fresh.name_id = pass.name_id(fresh.text);
    actions_.push_back(std::move(fresh));
    found = known.emplace(std::string(key->key), static_cast<std::uint32_t>(actions_.size() - 1)).first;
  }
  if (actions_[found->second].kind == Kind::dropped) return std::nullopt;
  return found->second;
}

void TokenStream::add_value(std::size_t offset, std::size_t length) {
  put((static_cast<std::uint64_t>(offset - last_value_end_) << 1) | 1);
  put(length);
  last_value_end_ = offset + length;
}

void TokenStream::put(std::uint64_t number) {
  while (number >= 0x80) {
    events_.push_back(static_cast<std::uint8_t>(number | 0x80));
    number >>= 7;
  }
  events_.push_back(static_cast<std::uint8_t>(number));
}

void TokenStream::give_up() {
  given_up_ = true;
  known_tokens_ = {};
  known_heads_ = {};
  actions_ = {};
  events_ = {};
}

std::uint64_t TokenStream::Reader::number() {
  std::uint64_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const std::uint8_t byte = events_[at_++];
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return n;
  }
}

bool TokenStream::Reader::next(Event& event) {
  if (at_ >= events_.size()) return false;
  const std::uint64_t n = number();
  event.is_value = (n & 1) != 0;
  if (event.is_value) {
    event.offset = value_end_ + static_cast<std::size_t>(n >> 1);
    event.length = static_cast<std::size_t>(number());
    value_end_ = event.offset + event.length;
  } else {
    event.action = static_cast<std::uint32_t>(n >> 1);
  }
  return true;
}

TokenStreamScope::TokenStreamScope(Context& ctx, std::string_view text) : ctx_(ctx) {
  read_path_state(ctx).stream = std::make_unique<TokenStream>(text);
}

TokenStreamScope::~TokenStreamScope() { read_path_state(ctx_).stream.reset(); }

}  // namespace korvane
