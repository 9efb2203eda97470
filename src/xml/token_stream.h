// The tokens of one text, taken down in the first pass over it and handed to
// the later passes of the same parse.
//
// A parse reads its text up to three times (the two detection passes, then
// the read pass), and the tokeniser finds the same tokens each time: the
// tag tokens and what the tag handler makes of each, and the text runs that
// are values. The first pass writes them down as it goes; the later ones
// take them from there instead of scanning the text again. What the tag
// handler then does with them (the stack, growth, values) is done afresh in
// every pass, as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "context/settings.h"
#include "xml/read_pass.h"
#include "xml/text_map.h"

namespace korvane {

// The settings that decide what the tag handler makes of a token.
struct TagSettings {
  bool skip_schema_version = false;
  bool ignore_namespaces = false;
  bool ignore_attributes = false;
  bool operator==(const TagSettings&) const = default;
};

class TokenStream {
 public:
  explicit TokenStream(std::string_view text) : text_(text) {}

  // How a pass over `text`, read with `settings`, uses the stream: the first
  // pass over the same bytes in the same place takes it down; a later one,
  // read the same way, replays it once it is whole. A first pass that did
  // not come to its end leaves the stream unused.
  enum class Use { none, record, replay };
  Use begin_pass(std::string_view text, const TagSettings& settings);

  // The numbers of names, shared by every pass over the text so that the
  // actions taken down carry numbers that mean the same in each.
  TextMap<std::uint32_t>& names() { return names_; }

  // Takes the whole text down, then the stream is whole; false when it
  // gives up instead, for it would hold too much (tokens that all differ,
  // attributes kept, say): the pass then reads the text itself. A long text
  // is read by several threads, each reading a run of tokens of its own.
  bool record(ReadPass& pass);
  // Texts at least this long are taken down side by side.
  std::size_t side_by_side_from = std::size_t(8) << 20;
  // The least a thread is given to read.
  std::size_t least_share = std::size_t(2) << 20;
  const ReadPass::TokenAction& action(std::uint32_t index) const { return actions_[index]; }

  // One event of a taken-down text: a tag token's action, or a value.
  struct Event {
    bool is_value = false;
    std::uint32_t action = 0;
    std::size_t offset = 0, length = 0;
  };
  // Events are kept in blocks of about a megabyte, as variable-length
  // numbers (seven bits a byte; no number straddles two blocks): a tag as
  // its action times two; a value as one plus twice its distance from the
  // end of the value before, then its length. A text read side by side
  // keeps the events of each run as the run's thread took them down, with
  // the actions numbered within the run: a segment, whose numbers are turned
  // into the stream's as it is read.
  using EventBlock = std::vector<std::uint8_t>;
  struct Segment {
    std::vector<EventBlock> blocks;
    std::size_t start = 0;              // where the run begins in the text
    std::vector<std::uint32_t> number;  // the run's action numbers -> the stream's
  };
  class Reader {
   public:
    // Reads `segments` one after the other; with `consume`, each block is
    // given back once it has been read.
    Reader(std::vector<Segment>& segments, bool consume) : segments_(segments), consume_(consume) {}
    bool next(Event& event) {
      if (at_ == end_ && !next_block()) return false;
      const std::uint64_t n = number();
      event.is_value = (n & 1) != 0;
      if (!event.is_value) {
        event.action = number_[n >> 1];
        return true;
      }
      event.offset = value_end_ + static_cast<std::size_t>(n >> 1);
      if (at_ == end_) next_block();
      event.length = static_cast<std::size_t>(number());
      value_end_ = event.offset + event.length;
      return true;
    }

   private:
    // Moves to the next block that holds events, in this segment or the
    // next ones; false at the end.
    bool next_block();
    std::uint64_t number() {
      std::uint64_t n = *at_++;
      if (n < 0x80) return n;
      n &= 0x7F;
      for (unsigned shift = 7;; shift += 7) {
        const std::uint8_t byte = *at_++;
        n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return n;
      }
    }
    std::vector<Segment>& segments_;
    bool consume_;
    std::size_t segment_ = 0;  // the segment being read
    std::size_t block_ = 0;    // the block after the one being read, in that segment
    bool entered_ = false;     // whether the segment's start and numbers are taken
    std::size_t value_end_ = 0;
    const std::uint32_t* number_ = nullptr;
    const std::uint8_t* at_ = nullptr;
    const std::uint8_t* end_ = nullptr;
  };
  // A reader of the whole stream. A consuming one leaves the stream spent:
  // later passes read the text themselves.
  Reader read(bool consume);

 private:
  void give_up();

  std::string_view text_;
  TagSettings settings_;
  bool started_ = false, complete_ = false, given_up_ = false;
  TextMap<std::uint32_t> names_;
  // Tag tokens, and heads of tokens with attributes when those are
  // stripped -> action.
  TextMap<std::uint32_t> known_tokens_;
  TextMap<std::uint32_t> known_heads_;
  std::vector<ReadPass::TokenAction> actions_;
  std::size_t action_bytes_ = 0;
  std::vector<Segment> segments_;
};

// While it lives, the passes over `text` that use the read path's state
// `state` (`read_path_state` of their context) share one token stream.
class TokenStreamScope {
 public:
  TokenStreamScope(ReadPathState& state, std::string_view text);
  TokenStream& stream();
  ~TokenStreamScope();
  TokenStreamScope(const TokenStreamScope&) = delete;
  TokenStreamScope& operator=(const TokenStreamScope&) = delete;

 private:
  ReadPathState& state_;
};

// The tag settings among a project's settings.
TagSettings read_tag_settings(const Settings& settings);

// What the tag handler makes of a token: drop it, hand it to the attribute
// handling, hold it as a closing name, or open or close a name (without the
// name's number).
ReadPass::TokenAction token_action(std::string_view token, const TagSettings& settings);
// Gives an action that opens or closes a name the pass's number for it.
void number_name(ReadPass& pass, ReadPass::TokenAction& action);

// The key that a token's action is remembered by. A token with attributes,
// when they are stripped, does what its head (up to the first white space) and its
// end (">" or "/>") make it do once it is not dropped, which depends on all
// of it: such a token is keyed by its head and end, written into `head`, and
// gives nothing when it is dropped. Any other token is its own key.
constexpr std::size_t kLongestTokenHead = 96;
struct TokenKey {
  std::string_view key;
  bool by_head = false;
};
std::optional<TokenKey> token_key(std::string_view token, const TagSettings& settings,
                                  char (&head)[kLongestTokenHead + 1]);

}  // namespace korvane
