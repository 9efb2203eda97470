/*
 * Checks the JSON delivery layer. Notation trees are built with to_block, turned into a JsonValue
 * by data_block_to_json, and printed by json_pretty and json_compact. json_pretty uses a
 * three-space indent and one member or item per line; json_compact uses no whitespace. The tests
 * pin string escaping, how rows, containers and repeated keys map to objects and arrays, and how
 * scalars and non-finite floats print. They also check that convert_data_to_JSON fills json_data
 * without changing the tree or printing anything.
 */
#include "delivery/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "notation/notation.h"

namespace korvane {
namespace {

// Both printings of one converted tree, so a case can check either form from a single conversion.
struct Forms {
  std::string pretty;
  std::string compact;
};

// Parses the notation text, converts the block once and prints the same JsonValue both ways; an
// empty text gives "{}" in both forms.
Forms forms_of(const std::string& tree) {
  const JsonValue document = data_block_to_json(to_block(tree));
  return {json_pretty(document), json_compact(document)};
}

// Builds {"a":1,"b":[1,2]} by hand without the notation, so only the printers are under test; each
// level adds three spaces and a closing bracket returns to its parent's indent.
TEST(Json, SevenLinePrettyExample) {
  JsonValue array;
  array.type = JsonValue::Type::Array;
  for (const char* digits : {"1", "2"}) {
    JsonValue n;
    n.type = JsonValue::Type::Number;
    // Numbers print from their stored text, so "1" stays "1".
    n.text = digits;
    array.items.push_back(n);
  }
  JsonValue one;
  one.type = JsonValue::Type::Number;
  one.text = "1";
  JsonValue root;
  root.type = JsonValue::Type::Object;
  root.members = {{"a", one}, {"b", array}};
  EXPECT_EQ(json_pretty(root),
            "{\n"
            "   \"a\": 1,\n"
            "   \"b\": [\n"
            "      1,\n"
            "      2\n"
            "   ]\n"
            "}");
  EXPECT_EQ(json_compact(root), "{\"a\":1,\"b\":[1,2]}");
}

TEST(Json, StringEscapes) {
  EXPECT_EQ(json_string("a\nb\tc\"d\x1f/\xC3\xA9\\\b\f\r\x01\x7f"),
            "\"a\\nb\\tc\\\"d\\u001F/\xC3\xA9\\\\\\b\\f\\r\\u0001\x7f\"");
  // The notation's ^/ inside a braced string is a newline, which the compact form writes as \n.
  EXPECT_EQ(forms_of("s: {x^/y}").compact, "{\"s\":\"x\\ny\"}");
}

// Every byte that needs an escape, and the bytes either side of the ones
// that do, at every place of texts longer than the eight bytes looked at at
// once: escaped as one byte at a time would escape them.
TEST(Json, StringEscapesWhereverTheyStand) {
  // Reference escaper working one byte at a time under the same rules as the StringEscapes case;
  // json_string must agree with it byte for byte.
  const auto one_by_one = [](const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\t') out += "\\t";
      else if (c == '\r') out += "\\r";
      else if (c == '\b') out += "\\b";
      else if (c == '\f') out += "\\f";
      else if (u < 0x20) out += "\\u00" + std::string(1, "0123456789ABCDEF"[u >> 4]) + "0123456789ABCDEF"[u & 15];
      else out += c;
    }
    return out + "\"";
  };
  int checked = 0;
  for (int byte = 0; byte < 256; ++byte) {
    // 19 is the sample's length (ten letters, two bytes at or above 0x80, seven letters), so each
    // position is overwritten in turn, including inside the two-byte pair.
    for (std::size_t at = 0; at < 19; ++at) {
      std::string text = "abcdefghij\xC3\xA9klmnopq";
      text[at] = static_cast<char>(byte);
      ASSERT_EQ(json_string(text), one_by_one(text)) << byte << " at " << at;
      ++checked;
    }
  }
  // Proves the loops ran to the end: 256 byte values times 19 places is 4864 checks.
  EXPECT_EQ(checked, 256 * 19);
}

TEST(Json, Shapes) {
  struct Case {
    const char* name;
    const char* tree;
    const char* compact;
  };
  // Each case pairs a notation tree with its expected compact JSON, and its name states the
  // mapping rule that case pins down.
  const Case cases[] = {
      {"empty tree", "", "{}"},
      {"empty container", "items: []", "{\"items\":[]}"},
      {"container of rows: no member for the repeated key", "parcels: [parcel: [n: 1] parcel: [n: 2]]",
       "{\"parcels\":[{\"n\":1},{\"n\":2}]}"},
      {"container of containers", "a: [b: [c: [x: 1]] b: []]", "{\"a\":[[{\"x\":1}],[]]}"},
      {"repeated row keys under the root: the later wins", "r: [x: 1] r: [x: 2 y: 3]",
       "{\"r\":{\"x\":2,\"y\":3}}"},
      {"keys equal without case: first place, last value", "Id: 1 n: 2 ID: 3", "{\"Id\":3,\"n\":2}"},
      {"row node holding a container", "row: [k: 1 items: [item: [s: \"a\"]]]",
       "{\"row\":{\"k\":1,\"items\":[{\"s\":\"a\"}]}}"},
      {"marks are no part of member names; node names keep every character",
       "-price: 5 ~x: none !f: true +n: [-k: 1] note: 1 -note: 2", "{\"price\":5,\"x\":null,\"f\":true,\"+n\":{\"k\":1},\"note\":2}"},
      {"constants: words, paths and parens", "w: invoice p: a/b q: (1 + 2)", "{\"w\":\"invoice\",\"p\":\"a/b\",\"q\":\"(1 + 2)\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(forms_of(c.tree).compact, c.compact) << c.name;

  // Empty objects and empty arrays stay on one line in the pretty form, with no inner newline.
  EXPECT_EQ(forms_of("").pretty, "{}");
  EXPECT_EQ(forms_of("items: []").pretty, "{\n   \"items\": []\n}");
  EXPECT_EQ(forms_of("a: [b: [c: [x: 1]]]").pretty,
            "{\n"
            "   \"a\": [\n"
            "      [\n"
            "         {\n"
            "            \"x\": 1\n"
            "         }\n"
            "      ]\n"
            "   ]\n"
            "}");
}

TEST(Json, Scalars) {
  EXPECT_EQ(forms_of("n: none t: true f: false w: Active g: #guid i: -12 x: 1.5 y: 7.0 d: 2021-03-15 s: \"\"").compact,
            "{\"n\":null,\"t\":true,\"f\":false,\"w\":\"Active\",\"g\":\"#guid\",\"i\":-12,\"x\":1.5,\"y\":7.0,"
            "\"d\":\"" + mold(load("2021-03-15")) + "\",\"s\":\"\"}");
  // Word kinds other than the plain word, paths and parens keep their written form.
  EXPECT_EQ(forms_of("sw: b: gw: :g lw: 'w p: a/b q: (1 2)").compact,
            "{\"sw\":\"b:\",\"gw\":\":g\",\"lw\":\"'w\",\"p\":\"a/b\",\"q\":\"(1 2)\"}");

  // Built with Value constructors rather than notation so NaN and infinity can be placed; both
  // become null, as JSON has no such numbers.
  Value tree = Value::block({Value::set_word("a"), Value::floating(std::nan("")), Value::set_word("b"),
                             Value::floating(HUGE_VAL), Value::set_word("c"), Value::none(), Value::set_word("d"),
                             Value::logic(true)});
  EXPECT_EQ(json_compact(data_block_to_json(tree)), "{\"a\":null,\"b\":null,\"c\":null,\"d\":true}");
}

TEST(Json, ConvertKeepsTheTreeAndFillsJsonData) {
  std::ostringstream out;
  // The context writes its messages to `out`; the last check that it stays empty shows conversion
  // prints nothing.
  Context ctx(out);
  ctx.doc.data = to_block("id: \"x\" lines: [line: [q: 1] line: [q: 2]]");
  // Molded text of the tree, compared afterwards to show conversion left the tree as it was.
  const std::string before = mold(ctx.doc.data);
  convert_data_to_JSON(ctx.doc);
  EXPECT_EQ(ctx.doc.json_data,
            "{\n"
            "   \"id\": \"x\",\n"
            "   \"lines\": [\n"
            "      {\n"
            "         \"q\": 1\n"
            "      },\n"
            "      {\n"
            "         \"q\": 2\n"
            "      }\n"
            "   ]\n"
            "}");
  EXPECT_EQ(mold(ctx.doc.data), before);
  // transform_data_block_to_json_ready yields the same structure that json_data holds, here in
  // compact form.
  EXPECT_EQ(json_compact(transform_data_block_to_json_ready(ctx.doc)), "{\"id\":\"x\",\"lines\":[{\"q\":1},{\"q\":2}]}");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace korvane
