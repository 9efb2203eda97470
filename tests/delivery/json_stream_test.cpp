// The pretty JSON written straight from the tree must be the text that the
// document built in memory gives.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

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

// Where two long texts part, for a short message.
std::string first_difference(const std::string& got, const std::string& expected) {
  if (got == expected) return "same";
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return "at " + std::to_string(at) + ": \"" + got.substr(at, 40) + "\" for \"" + expected.substr(at, 40) + "\"";
}

// A tree whose lists are cut anywhere when they are written side by side:
// rows of several layouts with repeated keys, lists in lists, empty lists,
// texts longer than a piece of a text, a level of many members.
Value tree_for_pieces() {
  std::string text = "id: \"doc\" count: 3 rows: [";
  for (int i = 0; i < 60; ++i) {
    text += "row: [n: " + std::to_string(i);
    if (i % 3 == 0) text += " a: 1 A: 2 -a: \"marked\"";
    if (i % 4 == 1) text += " items: [item: [q: " + std::to_string(i) + "] item: [q: 2 sub: [s: [v: 1] s: [v: 2]]]]";
    if (i % 5 == 2) text += " empty: [] none: none";
    if (i % 7 == 3) text += " grid: [r: [c: [v: 1] c: [v: 2]] r: [c: [v: 3]] r: []]";
    text += " name: \"row " + std::to_string(i) + "\"]";
  }
  text += "] empty: [] nested: [list: [row: [x: 1] row: [x: 2] row: [x: 3]] list: [] list: [row: [x: 4]]]";
  for (int i = 0; i < 30; ++i) text += " k" + std::to_string(i % 20) + ": " + std::to_string(i);
  Value tree = to_block(text);
  const std::string long_text = std::string(300000, 'a') + "\"\n\\" + std::string(5000, 'b');
  Series texts;
  for (const std::string& t : {long_text, std::string("short"), long_text}) {
    texts.push_back(Value::set_word("t"));
    texts.push_back(Value::block({Value::set_word("v"), Value::string(t)}));
  }
  Series items = tree.items();
  items.push_back(Value::set_word("texts"));
  items.push_back(Value::block(std::move(texts)));
  return Value::block(std::move(items));
}

TEST(JsonStream, PiecesWrittenSideBySideGiveTheSameText) {
  const Value tree = tree_for_pieces();
  const std::string expected = json_pretty(data_block_to_json(tree));
  // From the first element on, once a little text is made (an inner list
  // goes first, then the one around it), and late; pieces of one element,
  // of a few and of many.
  for (const std::size_t from : {0, 1, 150, 3000, 400000})
    for (const std::size_t piece : {1, 500, 1 << 20})
      for (const std::size_t threads : {2, 3, 8}) {
        std::ostringstream streamed;
        write_json_pretty(tree, streamed, "   ", {from, piece, threads});
        EXPECT_EQ(first_difference(streamed.str(), expected), "same") << from << " " << piece << " " << threads;
      }
}

// A stream buffer that takes `room` bytes and fails after them.
class ShortBuffer : public std::streambuf {
 public:
  explicit ShortBuffer(std::size_t room) : room_(room) {}
  std::string taken;

 protected:
  int_type overflow(int_type ch) override {
    if (taken.size() >= room_ || traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::eof();
    taken += traits_type::to_char_type(ch);
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    const std::size_t n = std::min(room_ - taken.size(), static_cast<std::size_t>(count));
    taken.append(s, n);
    return static_cast<std::streamsize>(n);
  }

 private:
  std::size_t room_;
};

TEST(JsonStream, FailingOutputEndsTheWritingInPieces) {
  const Value tree = tree_for_pieces();
  const std::string expected = json_pretty(data_block_to_json(tree));
  for (const std::size_t room : {0, 2000, 310000}) {
    ShortBuffer buffer(room);
    std::ostream out(&buffer);
    write_json_pretty(tree, out, "   ", {0, 1, 4});
    EXPECT_FALSE(out) << room;
    EXPECT_EQ(first_difference(buffer.taken, expected.substr(0, room)), "same") << room;
  }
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
