// Reading and writing the value notation: layouts byte for byte, the string
// rules, numbers, marks, maps and the syntax errors.
#include "notation/notation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "notation/notation_test_util.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Reads in binary, so the expected layouts are compared byte for byte with no line-end
// translation.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory under the system temp path, named from the current steady-clock count, created on
// construction and removed with its contents on destruction.
class TempDir {
 public:
  TempDir() {
    dir_ = fs::temp_directory_path() /
           ("korvane-notation-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  ~TempDir() { fs::remove_all(dir_); }
  // Gives the full path of a file inside the directory; the file itself is not created.
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// ------------------------------------------------------------ a notice template

// notice -> main -> the template as the user typed it in the editor.
Value notice_template_map() {
  // The line feeds mark the keys for writing, but to_map drops the marks of its own pairs; the
  // block inside parcels keeps its mark.
  Value tpl = to_map(load("id: #guid\nnumber: none\nparcels: [\nparcel: [parcel_number: none price: none]\n]"));
  Value sub = to_map(Value::block({Value::set_word("main"), tpl}));
  return to_map(Value::block({Value::set_word("notice"), sub}));
}

TEST(NotationLayout, WriteOfNestedMapsGivesTheElevenLines) {
  TempDir tmp;
  Value map = notice_template_map();
  // write lays out each map level with its pairs one per line, four blanks deeper per level, the
  // whole wrapped in #[ and ].
  write(tmp.file("data-templates.vel"), map);
  const std::string expected =
      "#[\n"
      "    notice: #[\n"
      "        main: #[\n"
      "            id: #guid\n"
      "            number: none\n"
      "            parcels: [\n"
      "                parcel: [parcel_number: none price: none]\n"
      "            ]\n"
      "        ]\n"
      "    ]\n"
      "]";
  EXPECT_EQ(read_bytes(tmp.file("data-templates.vel")), expected);
  // same_with_marks compares the line-break marks too, so the written layout reads back to the
  // very same map.
  EXPECT_TRUE(same_with_marks(load_file(tmp.file("data-templates.vel")), map));
}

TEST(NotationLayout, SaveOfMapBlockGivesTheSecondLayout) {
  TempDir tmp;
  Value map = notice_template_map();
  // save writes the contents of the block without its outer brackets, one level shallower than
  // write gives for the map.
  save(tmp.file("t.vel"), map_to_block(map));
  const std::string expected =
      "notice: #[\n"
      "    main: #[\n"
      "        id: #guid\n"
      "        number: none\n"
      "        parcels: [\n"
      "            parcel: [parcel_number: none price: none]\n"
      "        ]\n"
      "    ]\n"
      "]";
  EXPECT_EQ(read_bytes(tmp.file("t.vel")), expected);
  Value reread = to_map(load_file(tmp.file("t.vel")));
  EXPECT_TRUE(same_with_marks(reread, map));
  write(tmp.file("w.vel"), map);
  // Writing the map and reading it back gives the same value as the saved block read back.
  EXPECT_TRUE(same_with_marks(to_map(load_file(tmp.file("w.vel"))), reread));
}

TEST(NotationLayout, BlocksFollowTheirMarks) {
  // Every key marked: one pair per line, lines end in the blank before the
  // next marked value, nothing before the first or after the last.
  Value pairs = load("\na: 1\nb: \"x\"\nc: [d e]");
  // Passing true writes only the contents, without the outer brackets; each blank before a line
  // feed is the separator that ends the previous value.
  EXPECT_EQ(mold(pairs, true), "a: 1 \nb: \"x\" \nc: [d e]");
  // A block whose first value is marked spreads over lines, one level deeper,
  // its closing bracket on a line of its own; marks deeper in nest further.
  EXPECT_EQ(mold(pairs), "[\n    a: 1 \n    b: \"x\" \n    c: [d e]\n]");
  // x is marked, so k's block spreads; the block after x has its first value marked and nests one
  // level deeper; z follows the closing bracket on the same line.
  Value nested = load("k: [\n  x [\n y\n ] z\n]");
  EXPECT_EQ(mold(nested, true), "k: [\n    x [\n        y\n    ] z\n]");
  // Marks after the first value break lines at the block's own level.
  EXPECT_EQ(mold(load("[a b\nc]")), "[a b \nc]");
  EXPECT_EQ(mold(load("[]")), "[]");
  EXPECT_EQ(mold(load("(a\nb)")), "(a \nb)");
  EXPECT_EQ(mold(Value::map()), "#[]");
  // A map inside a block: its pairs one level below the block's values.
  EXPECT_EQ(mold(load("[\nm: #[a: 1 b: [x\ny]]\n]")), "[\n    m: #[\n        a: 1\n        b: [x \n        y]\n    ]\n]");
}

// ------------------------------------------------------------ strings

TEST(NotationStrings, WrittenFormTable) {
  // Fifty letters appended push a text past the length at which strings are written in braces.
  const std::string letters50(50, 'a');
  struct Case {
    std::string text, written;
  } cases[] = {
      {"id ASC", "\"id ASC\""},
      {std::string(49, 'x'), "\"" + std::string(49, 'x') + "\""},
      {std::string(50, 'x'), "{" + std::string(50, 'x') + "}"},
      // characters are counted, not bytes: 49 Cyrillic letters stay in quotes
      {[] { std::string s; for (int i = 0; i < 49; ++i) s += "ж"; return s; }(),
       [] { std::string s = "\""; for (int i = 0; i < 49; ++i) s += "ж"; return s + "\""; }()},
      {"say \"hi\"", "{say \"hi\"}"},
      {"a\nb\nc", "\"a^/b^/c\""},
      {"a\nb\nc\nd", "{a^/b^/c^/d}"},
      {"\t^\x1E\x7F", "\"^-^^^(1E)^~\""},
      {std::string("\0\x01\r\x1A\x1B\x1C\x1D\x1F", 8), "\"^@^A^M^Z^[^\\^]^_\""},
      {"\xC2\x85 \xC2\x9F \xC2\xA0", "\"^(85) ^(9F) \xC2\xA0\""},
      {"Grüße, Привет", "\"Grüße, Привет\""},
      {"a{b}c}", "\"a{b}c}\""},  // braces are plain inside quotes
      {"a{b" + letters50, "{a^{b" + letters50 + "}"},
      {"{x}}" + letters50, "{{x}^}" + letters50 + "}"},
      // after an unmatched opening brace every later one is escaped too
      {"a{b{c}" + letters50, "{a^{b^{c^}" + letters50 + "}"},
      {"{a{b}c}\"", "{{a{b}c}\"}"},
  };
  // Each case is checked three ways: the written form, the plain form giving the raw text, and
  // reading the written form back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Value s = Value::string(c.text);
    EXPECT_EQ(mold(s), c.written);
    EXPECT_EQ(form(s), c.text);
    EXPECT_EQ(load(c.written).text(), c.text);
  }
}

// mold_quoted quotes whatever the length, escaping quotation marks with a caret but leaving braces
// plain.
TEST(NotationStrings, AlwaysQuotedForm) {
  const std::string long_text(60, 'x');
  struct Case {
    std::string text, written;
  } cases[] = {
      {long_text, "\"" + long_text + "\""},
      {"say \"hi\" {x}", "\"say ^\"hi^\" {x}\""},
      {"a\nb\nc\nd\t^", "\"a^/b^/c^/d^-^^\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mold_quoted(c.text), c.written);
    EXPECT_EQ(load(c.written).text(), c.text);
  }
}

TEST(NotationStrings, CaretEscapesRead) {
  // Covers escaped quotes and brackets, letter escapes of either case (^z is the same as ^Z),
  // named escapes, hex up to 10FFFF written out as UTF-8, and a caret before any other character
  // giving that character.
  Value v = load(
      "\"^\"^-^/^^^{^}^~^@^A^z^[^\\^]^_^(1E)^(1e)^(null)^(back)^(TAB)^(line)^(page)^(esc)^(del)^(41)^(10FFFF)^%^ж\"");
  // Built with an explicit length of 23 because the text holds NUL bytes that would end a plain C
  // string.
  const std::string expected = std::string("\"\t\n^{}\x7F\0\x01\x1A\x1B\x1C\x1D\x1F\x1E\x1E\0\b\t\n\f\x1B\x7F", 23) +
                               "A\xF4\x8F\xBF\xBF%ж";
  EXPECT_EQ(v.text(), expected);
  // Braced strings: nesting braces count, escaped ones do not, raw line feeds stay.
  EXPECT_EQ(load("{a{b}^}c\nd}").text(), "a{b}}c\nd");
  EXPECT_EQ(load("{x^{}").text(), "x{");
}

// ------------------------------------------------------------ scalars and words

TEST(NotationRead, TokenKinds) {
  // Integers outside the 32-bit range, such as 2147483648, read as floats; an eleven-digit run of
  // zeros and a one reads as a float too, even though its value is 1.
  struct Case {
    std::string text;
    Kind kind;
    std::string written;
  } cases[] = {
      {"2147483647", Kind::Integer, "2147483647"},
      {"2147483648", Kind::Float, "2147483648.0"},
      {"-2147483648", Kind::Integer, "-2147483648"},
      {"-2147483649", Kind::Float, "-2147483649.0"},
      {"00000000001", Kind::Float, "1.0"},
      {"1'000", Kind::Integer, "1000"},
      {"+1'000'000", Kind::Integer, "1000000"},
      {"1.5", Kind::Float, "1.5"},
      {"-3.25", Kind::Float, "-3.25"},
      {"1e3", Kind::Float, "1000.0"},
      {"1.5E-10", Kind::Float, "1.5e-10"},
      {"2.5e20", Kind::Float, "2.5e20"},
      {"0.1", Kind::Float, "0.1"},
      {"2021-03-15", Kind::Date, "2021-03-15"},
      {"2020-02-29", Kind::Date, "2020-02-29"},
      {"none", Kind::Word, "none"},
      {"true", Kind::Word, "true"},
      {"#(none)", Kind::None, "none"},
      {"#(true)", Kind::Logic, "true"},
      {"#(false)", Kind::Logic, "false"},
      {"to-integer", Kind::Word, "to-integer"},
      {"limit:", Kind::SetWord, "limit:"},
      {"-id:", Kind::SetWord, "-id:"},
      {"+x", Kind::Word, "+x"},
      {":name", Kind::GetWord, ":name"},
      {"'name", Kind::LitWord, "'name"},
      {"Привет_мир!", Kind::Word, "Привет_мир!"},
      {"#guid", Kind::Issue, "#guid"},
      {"data/lines/line", Kind::Path, "data/lines/line"},
      {"a/1/:i", Kind::Path, "a/1/:i"},
      {"a/b:", Kind::SetPath, "a/b:"},
      {":a/b", Kind::GetPath, ":a/b"},
      {"'a/b", Kind::LitPath, "'a/b"},
      {"/", Kind::Word, "/"},
      {"\"id ASC\"", Kind::String, "\"id ASC\""},
      {"{id ASC}", Kind::String, "\"id ASC\""},
      {"#[a: 1 \"b c\" 2]", Kind::Map, "#[\n    a: 1\n    \"b c\" 2\n]"},
      {"(a b)", Kind::Paren, "(a b)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Value v = load(c.text);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(mold(v), c.written);
  }
  EXPECT_EQ(load("1'000").as_integer(), 1000);
  EXPECT_EQ(load("2021-03-15").as_date(), (Date{2021, 3, 15}));
  // A set-word's text leaves out the colon; the same holds for the last segment of a set-path,
  // which reads as a plain word.
  EXPECT_EQ(load("-id:").text(), "-id");
  Value path = load("a/b:");
  ASSERT_EQ(path.items().size(), 2u);
  EXPECT_TRUE(strict_equal(path.items()[1], Value::word("b")));
}

TEST(NotationRead, LoadGivesOneValueOrABlock) {
  // An empty text reads as an empty block, and so does text that holds only a comment.
  EXPECT_TRUE(load("").is_block());
  EXPECT_TRUE(load("").items().empty());
  EXPECT_TRUE(load(" ; only a comment\n").items().empty());
  EXPECT_TRUE(to_map(load("")).map_data().empty());
  // A single block is returned as it is, while to_block always wraps the result, so "[a b]" there
  // is one value.
  EXPECT_TRUE(load("[a b]").is_block());
  EXPECT_EQ(load("[a b]").items().size(), 2u);
  EXPECT_EQ(to_block("[a b]").items().size(), 1u);
  EXPECT_EQ(load("a b").items().size(), 2u);
  EXPECT_EQ(to_block("").items().size(), 0u);
  // to_set_word accepts a text with or without the colon, and to_word drops the lit mark; a string
  // or more than one value fails.
  EXPECT_TRUE(strict_equal(to_set_word("integer-list:"), Value::set_word("integer-list")));
  EXPECT_TRUE(strict_equal(to_set_word("Abc"), Value::set_word("Abc")));
  EXPECT_TRUE(strict_equal(to_word("'abc"), Value::word("abc")));
  EXPECT_THROW(to_word("\"abc\""), Failure);
  EXPECT_THROW(to_word("a b"), Failure);
}

TEST(NotationRead, LineBreakMarks) {
  // The expected marks, in order, are for a, b, the block, e, f, the braced string, g, h and the
  // map: the comment does not stop f's mark, the line feed inside the string marks nothing, and
  // two line feeds give one mark.
  Value b = to_block("a\nb [\nc d\n] e ;comment\nf {x\ny} g\n\n h #[k: 1\nl: [\nm]]");
  const Series& s = b.items();
  ASSERT_EQ(s.size(), 9u);
  std::vector<bool> marks;
  for (const Value& v : s) marks.push_back(v.new_line());
  EXPECT_EQ(marks, (std::vector<bool>{false, true, false, false, true, false, false, true, false}));
  // The block at s[2] has c marked by the line feed after its opening bracket.
  EXPECT_TRUE(s[2].items()[0].new_line());   // first value after "[" and a line feed
  EXPECT_FALSE(s[2].items()[1].new_line());
  EXPECT_TRUE(to_block("\nx").items()[0].new_line());
  // A map's own pairs lose their marks, blocks inside it keep theirs.
  const MapData& m = s[8].map_data();
  EXPECT_FALSE(m.entries()[1].first.new_line());
  EXPECT_TRUE(m.find("l")->items()[0].new_line());
}

// ------------------------------------------------------------ errors

TEST(NotationRead, SyntaxErrors) {
  struct Case {
    std::string text;
    int line;
    std::string kind;  // the kind named in the message
    std::string near;  // the text from the failure point
  } cases[] = {
      {"[a b", 1, "block", "near: [a b"},
      {"x\n(a", 2, "paren", "near: (a"},
      {"#[a: 1", 1, "map", "near: #[a: 1"},
      {"x {abc\ndef", 1, "string", "near: {abc"},
      {"[a)", 1, "unexpected \")\"", "near: )"},
      {"a ]", 1, "unexpected \"]\"", "near: ]"},
      {"}", 1, "unexpected \"}\"", "near: }"},
      {"a\n\"b\nc\"", 2, "raw line feed in string", "near: \"b"},
      {"\"^(zz)\"", 1, "escape in string", "near: ^(zz)\""},
      {"\"^(1234567)\"", 1, "escape in string", "near: ^(1234567)"},
      {"\"^(110000)\"", 1, "escape in string", "near: ^(110000)"},
      {"{a^(", 1, "escape in string", "near: ^("},
      {"1''000", 1, "invalid integer", "near: 1''000"},
      {"1000'", 1, "invalid integer", "near: 1000'"},
      {"12abc", 1, "invalid integer", "near: 12abc"},
      {"1.5x", 1, "invalid float", "near: 1.5x"},
      {"#[a: 1 b:]", 1, "odd number of values in map", "near: #[a: 1 b:]"},
      {"#[[x] 1]", 1, "invalid map key", "near: #[[x] 1]"},
      {"2021-02-29", 1, "invalid date", "near: 2021-02-29"},
      {"2021-13-01", 1, "invalid date", "near: 2021-13-01"},
      {"#(maybe)", 1, "invalid construction", "near: #(maybe)"},
      {"a\n\nb c:d", 3, "invalid word", "near: c:d"},
      {"a//b", 1, "invalid path", "near: a//b"},
      {"#", 1, "invalid issue", "near: #"},
      {"\"a\xC0\"", 1, "invalid byte in string", "near: ?\""},
      {"a\xC1", 1, "invalid byte in word", "near: ?"},
      {"; \xF8\n", 1, "invalid byte in comment", "near: ?"},
      {"x\n{\n\xFF}", 3, "invalid byte in string", "near: ?}"},
  };
  // what() carries the line, the kind and the near text; reason() carries only the kind, and
  // line() repeats the number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      load(c.text);
      ADD_FAILURE() << "no error";
    } catch (const SyntaxError& e) {
      std::string message = e.what();
      EXPECT_EQ(e.kind(), "syntax");
      EXPECT_NE(message.find("(line " + std::to_string(c.line) + ")"), std::string::npos) << message;
      EXPECT_NE(message.find(c.kind), std::string::npos) << message;
      EXPECT_NE(message.find(c.near), std::string::npos) << message;
      // The reason alone names the kind, not the text at the failure point.
      EXPECT_EQ(e.line(), c.line);
      EXPECT_NE(e.reason().find(c.kind), std::string::npos) << e.reason();
      EXPECT_EQ(e.reason().find("near:"), std::string::npos) << e.reason();
    }
  }
}

// The near text is cut at 30 characters counted as characters: "[" plus 10 Cyrillic letters plus
// 19 q is 30, though the letters take two bytes each.
TEST(NotationRead, ErrorTextStopsAtThirtyCharactersOrTheLineEnd) {
  std::string zh;
  for (int i = 0; i < 10; ++i) zh += "ж";
  std::string long_line = "[" + zh + std::string(40, 'q');
  try {
    load(long_line);
    FAIL();
  } catch (const SyntaxError& e) {
    std::string message = e.what();
    EXPECT_EQ(message.substr(message.find("near: ") + 6), "[" + zh + std::string(19, 'q'));
  }
  try {
    load("[abc\ndef");
    FAIL();
  } catch (const SyntaxError& e) {
    std::string message = e.what();
    // A line feed ends the near text before the limit.
    EXPECT_EQ(message.substr(message.find("near: ") + 6), "[abc");
  }
}

TEST(NotationRead, DeepNestingIsAnErrorNotACrash) {
  // A hundred thousand levels must raise a syntax error, whether the brackets close or not.
  EXPECT_THROW(load(std::string(100000, '[')), SyntaxError);
  EXPECT_THROW(load(std::string(100000, '[') + std::string(100000, ']')), SyntaxError);
  EXPECT_THROW(load(std::string(100000, '(')), SyntaxError);
  // Ordinary depths read and write back.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  // 200 levels read and write back as the same text.
  EXPECT_EQ(mold(load(deep)), deep);
}

// How fast they read is measured in bench/, not here.
TEST(NotationRead, LargeTextsReadWhole) {
  // A 8 MB string, a 4 MB file of small values and a 1 MB map.
  std::string big_string = "{" + std::string(8 << 20, 'x') + "}";
  std::string many_values;
  while (many_values.size() < (4u << 20)) many_values += "key: [a \"b\" 12 1.5]\n";
  std::string big_map = "#[\n";
  for (int i = 0; big_map.size() < (1u << 20); ++i) big_map += "key" + std::to_string(i) + ": [a \"b\" 12]\n";
  // The appended pairs repeat key0, add KEY0, the string "key0" and the integer 1 twice, so the
  // map's last key is 1 with the later value 5.
  big_map += "key0: 1 KEY0: 2 \"key0\" 3 1 4 1 5]";
  EXPECT_EQ(load(big_string).text().size(), 8u << 20);
  Value map = load(big_map);
  ASSERT_TRUE(map.is_map());
  const auto& pairs = map.map_data().entries();
  // The loop stops once the text reaches 1 MiB, and each line of about 21 bytes adds a pair, so
  // more than 40000 pairs are expected.
  EXPECT_GT(pairs.size(), 40000u);
  // The repeated key0 replaced the first pair's value in its place; KEY0,
  // the string "key0" and the integer 1 are keys of their own.
  EXPECT_EQ(mold(pairs.front().second), "1");
  EXPECT_EQ(mold(pairs[pairs.size() - 3].first) + " " + mold(pairs[pairs.size() - 2].first) + " " +
                mold(pairs.back().first) + " " + mold(pairs.back().second),
            "KEY0: \"key0\" 1 5");
  Value values = load(many_values);
  EXPECT_GT(values.items().size(), 100000u);
  // Written back: a blank before each line feed but the first, no final line feed.
  EXPECT_EQ(mold(values, true).size() + 2, many_values.size() + values.items().size() / 2);
}

// ------------------------------------------------------------ maps and marks

TEST(NotationMaps, ToMapReplacesIdenticalKeysOnly) {
  // The second value replaces the first and only one pair is left.
  Value one = to_map(load("a: 1 a: 2"));
  ASSERT_EQ(one.map_data().size(), 1u);
  EXPECT_EQ(mold(one), "#[\n    a: 2\n]");

  // The two keys differ in letter case, so both stay; yet find and put ignore case and reach the
  // first pair, which is Name.
  Value two = to_map(load("Name: 1 name: 2"));
  ASSERT_EQ(two.map_data().size(), 2u);
  EXPECT_EQ(two.map_data().find("name")->as_integer(), 1);
  two.map_data().put("name", Value::integer(3));
  EXPECT_EQ(mold(two), "#[\n    Name: 3\n    name: 2\n]");

  // Word keys of any kind become set-words; a map literal works the same way.
  Value lit = load("#['a 1 :b 2 c 3 a: 4]");
  EXPECT_EQ(mold(lit), "#[\n    a: 4\n    b: 2\n    c: 3\n]");

  // Marks of the map's own pairs are cleared; to-map of a map is a copy.
  Value marked = to_map(load("k: [\nx]\nl: 2"));
  EXPECT_FALSE(marked.map_data().entries()[1].first.new_line());
  // to_map of a map returns new storage: a key added to the copy leaves the original with two
  // pairs.
  Value copy = to_map(marked);
  EXPECT_FALSE(copy.same_storage(marked));
  copy.map_data().put("m", Value::integer(1));
  EXPECT_EQ(marked.map_data().size(), 2u);
}

TEST(NotationMaps, ToMapErrors) {
  // The odd count fails and leaves the block untouched with its three values.
  Value odd = load("a: 1 b:");
  EXPECT_THROW(to_map(odd), Failure);
  EXPECT_EQ(odd.items().size(), 3u);
  // A block key, a none key and a value that is not a block all fail.
  EXPECT_THROW(to_map(load("[x] 1")), Failure);
  EXPECT_THROW(to_map(load("#(none) 1")), Failure);
  EXPECT_THROW(to_map(Value::integer(1)), Failure);
}

TEST(NotationMaps, MapToBlockAndNewLine) {
  // map_to_block marks every key and no value; the marks inside the values stay.
  Value block = map_to_block(load("#[a: [\nx] \"s\" 2]"));
  const Series& s = block.items();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_TRUE(s[0].new_line() && s[2].new_line());
  EXPECT_FALSE(s[1].new_line() || s[3].new_line());
  EXPECT_TRUE(s[1].items()[0].new_line());  // inside a value marks stay
  EXPECT_EQ(mold(block, true), "a: [\n    x\n] \n\"s\" 2");

  Value b = load("a b c d e");
  Series& items = b.items();
  // Marks b only.
  new_line(items, 1, true);
  EXPECT_EQ(mold(b), "[a \nb c d e]");
  // Marks every value from index 2 on; b keeps its earlier mark.
  new_line_all(items, 2, true);
  EXPECT_EQ(mold(b), "[a \nb \nc \nd \ne]");
  // Marks every second value from index 0 and clears the ones between, leaving a, c and e marked;
  // a's mark prints nothing as the first value.
  new_line_all_skip(items, 0, true, 2);
  EXPECT_EQ(mold(b, true), "a b \nc d \ne");
  new_line_all(items, 0, false);
  EXPECT_EQ(mold(b), "[a b c d e]");
  // An index past the end is ignored, while a step of 0 throws.
  new_line(items, 99, true);  // past the end: nothing
  EXPECT_THROW(new_line_all_skip(items, 0, true, 0), Failure);
}

// ------------------------------------------------------------ plain form and files

TEST(NotationForm, PlainForms) {
  // The plain form drops word marks and string quotes, and flattens nested blocks into one
  // blank-separated line.
  EXPECT_EQ(form(load("[a: 'b :c #d \"e f\" 1 2.0 none [g h]]")), "a b c d e f 1 2.0 none g h");
  // No blank is put between these strings, which end in a tab or a line feed.
  EXPECT_EQ(form(Value::block({Value::string("x\t"), Value::string("y\n"), Value::string("z")})), "x\ty\nz");
  // A map's plain form gives one pair per line with molded values, keeping the mark inside the c
  // block.
  EXPECT_EQ(form(load("#[a: 1 b: \"x y\" c: [d\ne]]")), "a: 1\nb: \"x y\"\nc: [d \ne]");
  EXPECT_EQ(form(Value::none()), "none");
  EXPECT_EQ(form(Value::logic(false)), "false");
  EXPECT_EQ(form(load("a/b/c")), "a/b/c");
  EXPECT_EQ(mold(Value::none()), "none");
  EXPECT_EQ(mold(Value::logic(true)), "true");
  // The words read back as words, not as the values.
  EXPECT_TRUE(load(mold(Value::logic(true))).is(Kind::Word));
}

TEST(NotationFiles, SaveWriteAndLoadFile) {
  TempDir tmp;
  // write gives a string's text as it is, with no quotes or escapes.
  write(tmp.file("s.txt"), Value::string("plain \"text\"\n"));
  EXPECT_EQ(read_bytes(tmp.file("s.txt")), "plain \"text\"\n");
  write(tmp.file("b.txt"), load("[a \"b\"]"));
  EXPECT_EQ(read_bytes(tmp.file("b.txt")), "[a \"b\"]");
  // save writes a block's contents without its brackets, the second line's mark giving the blank
  // and the line feed.
  save(tmp.file("p.txt"), load("x: 1\ny: 2"));
  EXPECT_EQ(read_bytes(tmp.file("p.txt")), "x: 1 \ny: 2");
  // Saving an empty block empties the file, which loads as an empty block.
  save(tmp.file("p.txt"), Value::block());  // replaces the file
  EXPECT_EQ(read_bytes(tmp.file("p.txt")), "");
  EXPECT_TRUE(load_file(tmp.file("p.txt")).items().empty());

  std::string missing = tmp.file("no-such.txt");
  try {
    load_file(missing);
    FAIL();
  } catch (const Failure& e) {
    // A missing file fails with kind "access", and the message names the path.
    EXPECT_EQ(e.kind(), "access");
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
  }
  // Writing into a directory that does not exist throws Failure.
  EXPECT_THROW(write(tmp.file("no-dir/x.txt"), Value::string("x")), Failure);
}

TEST(NotationFiles, JobTemplateLoadsAsSixPairs) {
  // The job file a new project gets: 19 lines, 270 bytes.
  const std::string job =
      "\n"
      "job-number: 1 ; default job number\n"
      "xml-table-name: \"xml_files\"\n"
      "limit: 1000 \n"
      "order_by: {id ASC} \n"
      "\n"
      "; without quotation marks any case\n"
      "; id and xml_path required! Other columns are optional\n"
      "select-fields: [ \n"
      " id xml_path \n"
      "]\n"
      "\n"
      "where-condition: [       \n"
      "[\n"
      " \n"
      "]           \n"
      "\n"
      "]\n"
      " ";
  // Guards the literal, so a change to its blanks or lines fails here before the load is tested.
  ASSERT_EQ(job.size(), 270u);
  TempDir tmp;
  {
    std::ofstream out(tmp.file("job.txt"), std::ios::binary);
    out << job;
  }
  Value content = load_file(tmp.file("job.txt"));
  ASSERT_TRUE(content.is_block());
  Value map = to_map(content);
  ASSERT_EQ(map.map_data().size(), 6u);
  const MapData& m = map.map_data();
  EXPECT_EQ(m.find("job-number")->as_integer(), 1);
  EXPECT_EQ(m.find("xml-table-name")->text(), "xml_files");
  EXPECT_EQ(m.find("limit")->as_integer(), 1000);
  ASSERT_TRUE(m.find("order_by")->is_string());
  EXPECT_EQ(m.find("order_by")->text(), "id ASC");
  // The line feed after select-fields' opening bracket marks id, so the block is written spread
  // over lines.
  EXPECT_EQ(mold(*m.find("select-fields")), "[\n    id xml_path\n]");
  const Value& where = *m.find("where-condition");
  // where-condition holds one empty block; the blanks and line feeds inside it add no values.
  ASSERT_EQ(where.items().size(), 1u);
  EXPECT_TRUE(where.items()[0].is_block());
  EXPECT_TRUE(where.items()[0].items().empty());
}

}  // namespace
}  // namespace korvane
