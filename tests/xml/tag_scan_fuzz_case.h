// One check of the tokeniser and the tag handler's token actions on a text,
// without a pass: the first byte of the input chooses the settings (its three
// low bits) and whether a token stream takes the text down (the other five:
// 0 to 7 not at all, 31 side by side for a text whose length is 0 or 1
// modulo 4, in two runs or four, any other value in one run: the threads of
// the runs side by side take a hundred times as long as the checks of a
// short text); the rest is the text.
// What must hold:
// - the scan hands on tokens and values in order, without overlap, each
//   inside the text: a tag token from its "<" through the end its kind has
//   (an element's tag at its first ">" outside quoted attribute values, found
//   here the plain way, a byte at a time); a value is the whole text between
//   two tokens, holds no "<" (but the text of a CDATA section, handed on
//   right after its token), and no text between two tokens is lost but white
//   space between two tags of elements; a scan that stops early stops at a
//   "<" that has no end;
// - the action of every token is what `token_action` makes of it, also when
//   it is known by a key that other tokens share; element names hold no
//   white space, "/" or ">", and a name's number is the stream's number of
//   that name;
// - a token stream that takes the text down replays the same tokens' actions
//   and the same values.
// The result is empty when all holds, else what broke.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "xml/read_pass.h"
#include "xml/tag_reader.h"
#include "xml/token_stream.h"

namespace korvane::testing {

struct TagScanCase {
  TagSettings settings;
  bool stream = false;          // whether a token stream takes the text down
  std::size_t least_share = 0;  // 0: in one run
  std::string_view text;
};

inline TagScanCase tag_scan_case(std::string_view input) {
  TagScanCase c;
  if (input.empty()) return c;
  const unsigned first = static_cast<unsigned char>(input[0]);
  c.settings = TagSettings{(first & 1) != 0, (first & 2) != 0, (first & 4) != 0};
  c.text = input.substr(1);
  const unsigned mode = first >> 3;
  c.stream = mode >= 8;
  if (mode == 31 && c.text.size() % 4 < 2)
    c.least_share = std::max<std::size_t>(c.text.size() / (c.text.size() % 4 == 0 ? 2 : 4), 1);
  return c;
}

namespace tag_scan {

// Where the tag of an element that begins with the "<" at `pos` ends: its
// first ">" outside attribute values, a value being opened by a quote after
// "=" (white space between them aside) and running to the same quote; a
// value that meets "<" or the end of the text first is not closed, and the
// tag then ends at its first ">", as it does when the text ends with no ">"
// outside values. npos when it has no ">".
inline std::size_t element_tag_end(std::string_view text, std::size_t pos) {
  const std::size_t first = text.find('>', pos + 1);
  char last = 0;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '>') return i;
    if ((c == '"' || c == '\'') && last == '=') {
      std::size_t close = i + 1;
      while (close < text.size() && text[close] != c && text[close] != '<') ++close;
      if (close == text.size() || text[close] != c) return first;
      i = close;
      last = c;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') last = c;
  }
  return first;
}

inline bool is_markup(std::string_view token) { return token.size() > 1 && (token[1] == '!' || token[1] == '?'); }

inline bool blank(std::string_view run) { return run.find_first_not_of(" \t\r\n") == std::string_view::npos; }

struct Event {
  bool is_value = false;
  std::size_t pos = 0, length = 0;
};

inline std::string action_text(const ReadPass::TokenAction& a) {
  std::ostringstream out;
  out << "kind " << int(a.kind) << " text [" << a.text << "] markup " << int(a.markup) << " element "
      << int(a.element_op) << " [" << a.element << "]";
  return out.str();
}

// What is wrong with a token's place and end in the text, or nothing.
inline std::string token_problem(std::string_view text, std::size_t pos, std::string_view token) {
  if (token.empty() || token.front() != '<' || token.back() != '>') return "a token that is no <...>";
  const std::size_t end = pos + token.size() - 1;
  auto ends_first = [&](std::string_view close, std::size_t skip) {
    return token.size() >= skip + close.size() && token.ends_with(close) &&
           text.find(close, pos + skip) == end + 1 - close.size();
  };
  if (token.starts_with("<?")) return ends_first("?>", 2) ? "" : "an instruction not ended at its first ?>";
  if (token.starts_with("<!--")) return ends_first("-->", 4) ? "" : "a comment not ended at its first -->";
  if (token.starts_with("<![CDATA[")) return ends_first("]]>", 9) ? "" : "a CDATA section not ended at its first ]]>";
  if (is_markup(token)) return "";
  if (element_tag_end(text, pos) != end) return "a tag not ended at its first > outside quoted values";
  return "";
}

}  // namespace tag_scan

inline std::string tag_scan_problem(std::string_view input) {
  using namespace tag_scan;
  const TagScanCase c = tag_scan_case(input);
  const std::string_view text = c.text;
  std::ostringstream problem;
  std::vector<Event> events;
  std::vector<std::string_view> tokens;  // by event, empty for values
  std::size_t at = 0;                    // where the last event ended
  bool after_markup = false;
  std::size_t cdata_text = std::string_view::npos;  // where the CDATA section's text begins
  // Text between two tokens that no value took: white space between two
  // tags of elements alone.
  auto gap_problem = [&](std::size_t to, bool markup_next) {
    const std::string_view gap = text.substr(at, to - at);
    if (!gap.empty() && (after_markup || markup_next || !blank(gap)))
      problem << "text lost at " << at << ": [" << gap << "]\n";
  };
  const bool whole = scan_tokens(
      text, 0, text.size(),
      [&](std::size_t pos, std::string_view token) {
        if (pos < at || pos + token.size() > text.size()) problem << "token out of order at " << pos << "\n";
        else gap_problem(pos, is_markup(token));
        if (const std::string wrong = token_problem(text, pos, token); !wrong.empty())
          problem << wrong << " at " << pos << ": [" << token << "]\n";
        events.push_back({false, pos, token.size()});
        tokens.push_back(token);
        at = pos + token.size();
        after_markup = is_markup(token);
        cdata_text = token.starts_with("<![CDATA[") ? pos + 9 : std::string_view::npos;
        return true;
      },
      [&](std::size_t pos, std::size_t length) {
        if (pos == cdata_text) {
          if (length + 12 != events.back().length) problem << "CDATA text of the wrong length at " << pos << "\n";
        } else if (pos != at || pos + length > text.size() || text.find('<', pos) != pos + length) {
          problem << "value that is not the text up to the next tag at " << pos << "\n";
        }
        cdata_text = std::string_view::npos;
        events.push_back({true, pos, length});
        tokens.emplace_back();
        if (pos == at) at = pos + length;
        return true;
      });
  if (!whole) {
    const std::size_t lt = text.find('<', at);
    if (lt == std::string_view::npos || tag_end(text, lt) != std::string_view::npos ||
        (!is_markup(text.substr(lt)) && element_tag_end(text, lt) != std::string_view::npos))
      problem << "the scan stopped at " << at << " before a tag that has an end\n";
  }

  // The actions: each token's own, and for tokens that share a key, the same.
  std::map<std::string, ReadPass::TokenAction, std::less<>> by_key[2];
  char head[kLongestTokenHead + 1];
  std::vector<ReadPass::TokenAction> actions(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].is_value) continue;
    const std::optional<TokenKey> key = token_key(tokens[i], c.settings, head);
    if (!key) continue;  // dropped: an element's tag, which ends a value
    actions[i] = token_action(tokens[i], c.settings);
    const auto [known, fresh] = by_key[key->by_head].emplace(std::string(key->key), actions[i]);
    if (!fresh && action_text(known->second) != action_text(actions[i]))
      problem << "tokens of one key act apart: [" << tokens[i] << "] " << action_text(actions[i]) << " vs "
              << action_text(known->second) << "\n";
    const std::string& element = actions[i].element;
    if (actions[i].element_op != ReadPass::TokenAction::Element::none &&
        (element.empty() || element.find_first_of(" \t\r\n/>") != std::string::npos))
      problem << "element name [" << element << "] of [" << tokens[i] << "]\n";
  }

  // A token stream's replay.
  if (!c.stream) return problem.str();
  TokenStream stream(text);
  if (c.least_share > 0) {
    stream.side_by_side_from = 0;
    stream.least_share = c.least_share;
  }
  if (stream.begin_pass(text, c.settings) != TokenStream::Use::record) return problem.str() + "the stream took no record\n";
  ReadPass pass;
  pass.names = &stream.names();
  if (!stream.record(pass)) return problem.str();  // given up: the passes read the text themselves
  TokenStream::Reader reader = stream.read(false);
  TokenStream::Event event;
  std::size_t i = 0;
  for (; reader.next(event); ++i) {
    if (i >= events.size()) {
      problem << "the replay has more events than the scan\n";
      break;
    }
    if (event.is_value != events[i].is_value) {
      problem << "event " << i << " replayed as a " << (event.is_value ? "value" : "tag") << "\n";
      break;
    }
    if (event.is_value) {
      if (event.offset != events[i].pos || event.length != events[i].length)
        problem << "value " << i << " replayed at " << event.offset << "+" << event.length << ", scanned at "
                << events[i].pos << "+" << events[i].length << "\n";
      continue;
    }
    const ReadPass::TokenAction& replayed = stream.action(event.action);
    if (action_text(replayed) != action_text(actions[i]))
      problem << "token [" << tokens[i] << "] replayed as " << action_text(replayed) << ", read as "
              << action_text(actions[i]) << "\n";
    using Kind = ReadPass::TokenAction::Kind;
    const auto numbered = stream.names().find(replayed.text);
    if ((replayed.kind == Kind::open || replayed.kind == Kind::close) &&
        (numbered == stream.names().end() || numbered->second != replayed.name_id))
      problem << "name [" << replayed.text << "] replayed with another's number\n";
  }
  if (i < events.size() && problem.str().empty()) problem << "the replay has fewer events than the scan\n";
  return problem.str();
}

}  // namespace korvane::testing
