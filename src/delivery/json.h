// The data tree as a JSON document, and the compact and pretty JSON writers.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"

namespace korvane {

struct JsonMember;

// A JSON value. Objects keep their members, arrays their elements, in order.
struct JsonValue {
  enum class Type { Null, Logic, Number, String, Array, Object };
  Type type = Type::Null;
  bool logic = false;
  std::string text;  // a number's digits or a string's characters
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// The document of a data tree: the root object holds the top-level pairs; a
// nested block holding at least one value that is not a block is an object,
// any other nested block an array of its nodes. Keys equal without regard to
// letter case name one member: where the first stands, with the last value.
JsonValue data_block_to_json(const Value& tree);

// The document of the document's tree (`doc.data`); the tree is not changed.
JsonValue transform_data_block_to_json_ready(const DocumentState& doc);

// Sets `doc.json_data` to the pretty form of the document of `doc.data`.
void convert_data_to_JSON(DocumentState& doc);

// How the pretty writer shares a long list among threads: once the text of
// a list has grown to `from_bytes`, the rest of its elements (or members) are
// written side by side in pieces of about `piece_bytes`, on `threads` threads
// (0: as many as are worth using, at most 5; 1: none beside the caller). A
// small document is written on the calling thread alone.
struct JsonPieces {
  std::size_t from_bytes = std::size_t(1) << 20;
  std::size_t piece_bytes = std::size_t(1) << 20;
  std::size_t threads = 0;
};

// Writes the pretty form of the document of a data tree to `out`, the same
// text as json_pretty(data_block_to_json(tree), indent), without making the
// document or the whole text in memory first. The tree must not change
// while it is written.
void write_json_pretty(const Value& tree, std::ostream& out, std::string_view indent = "   ",
                       const JsonPieces& pieces = {});

// No blank and no line break outside strings.
std::string json_compact(const JsonValue& document);
// One element or member per line, each level indented once more by `indent`;
// no line break after the last closing bracket.
std::string json_pretty(const JsonValue& document, std::string_view indent = "   ");

// A JSON string: the text between double quotes with the JSON escapes.
std::string json_string(std::string_view text);

}  // namespace korvane
