// The pretty JSON written straight from the tree must be the text that the
// document built in memory gives.
#include <gtest/gtest.h>

#include <sstream>

#include "delivery/json.h"
#include "notation/notation.h"

namespace korvane {
namespace {

TEST(JsonStream, SameTextAsTheDocumentInMemory) {
  const char* trees[] = {
      "",
      "a: none",
      R"(id: "x" n: 1 f: 1.5 t: true w: none l: 'lit g: #guid d: 2021-03-15 s: {a"b\c})",
      // Repeated keys: one member where the first stands, with the last value.
      R"(a: 1 B: 2 A: 3 b: [x: 1] c: 4)",
      // Containers and rows, empty blocks, nested containers.
      R"(lines: [line: [q: 1] line: [q: 2 sub: [] deep: [k: [v: "z"]]]] empty: [] rows: [])",
      R"(row: [a: 1] row: [a: 2] top: [inner: [x: none] inner: [x: 7]])",
      // Keys that are no words: a string and an integer.
      R"("quoted" 1 7 2 "QUOTED" 3)",
      // A float that is no finite number and a path.
      R"(x: 1.0e308 y: a/b)",
      // Marked keys beside their unmarked names; a node name keeps its first character.
      R"(-note: 1 note: 2 ~x: none !f: "c" +n: [-k: 1] q: (1 + 2))",
      // Rows whose layouts come back, a key that holds a block in one and a
      // value in another, keys of one text as a word and a string.
      R"(rows: [row: [a: 1 A: 2 b: 3] row: [a: 4 A: 5 b: 6] row: [b: 7 a: 8] row: [a: [x: 1] b: 2] row: [a: 1 A: 2 b: 3] row: ["a" 9 "B" 10] row: [b: 7 a: 8]])",
  };
  for (const char* text : trees) {
    Value tree = to_block(text);
    std::ostringstream streamed;
    write_json_pretty(tree, streamed);
    EXPECT_EQ(streamed.str(), json_pretty(data_block_to_json(tree))) << text;
    std::ostringstream two_blanks;
    write_json_pretty(tree, two_blanks, "  ");
    EXPECT_EQ(two_blanks.str(), json_pretty(data_block_to_json(tree), "  ")) << text;
  }
}

TEST(JsonStream, RowsOfMoreLayoutsThanAreKeptAtATime) {
  std::string text = "rows: [";
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 40; ++i)
      text += "row: [k" + std::to_string(i % 23) + ": " + std::to_string(i) + " -m: 1 M: " + std::to_string(round) +
              (i % 2 ? " sub: [v: 1]" : "") + "] ";
  text += "]";
  const Value tree = to_block(text);
  std::ostringstream streamed;
  write_json_pretty(tree, streamed);
  EXPECT_EQ(streamed.str(), json_pretty(data_block_to_json(tree)));
}

TEST(JsonStream, LargeDocumentInPieces) {
  // More than one buffer's worth.
  Series rows;
  for (int i = 0; i < 40000; ++i) {
    rows.push_back(Value::set_word("row"));
    rows.push_back(Value::block({Value::set_word("n"), Value::integer(i), Value::set_word("s"),
                                 Value::string("some text for the row " + std::to_string(i))}));
  }
  Value tree = Value::block({Value::set_word("rows"), Value::block(std::move(rows))});
  std::ostringstream streamed;
  write_json_pretty(tree, streamed);
  EXPECT_GT(streamed.str().size(), 2u << 20);
  EXPECT_EQ(streamed.str(), json_pretty(data_block_to_json(tree)));
}

TEST(JsonStream, LongTextsInPiecesWithEscapesAtEveryCut) {
  // Texts longer than a piece, with characters that are escaped standing on,
  // before and after the places where pieces are cut (every 256 KiB).
  const std::size_t piece = std::size_t(256) << 10;
  for (const char* escaped : {"\"", "\\", "\n", "\x01", "\xC3\xA4"}) {
    std::string text(3 * piece + 17, 'a');
    for (std::size_t cut = piece; cut < text.size(); cut += piece)
      for (const std::size_t at : {cut - 1, cut, cut + 1}) text[at] = escaped[0];
    text.back() = escaped[0];
    Value tree = Value::block({Value::set_word("v"), Value::string(text), Value::set_word("w"),
                               Value::string(std::string(piece, 'x'))});
    std::ostringstream streamed;
    write_json_pretty(tree, streamed);
    EXPECT_EQ(streamed.str(), json_pretty(data_block_to_json(tree))) << int(escaped[0]);
  }
}

}  // namespace
}  // namespace korvane
