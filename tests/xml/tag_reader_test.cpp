#include "xml/tag_reader.h"
#include "context/config.h"

#include <chrono>
#include <fstream>

#include "xml/slot_filling.h"
#include "xml/token_stream.h"
#include "xml_fixture.h"

namespace korvane::testing {
namespace {

using Seens = std::vector<Seen>;

// ---------------------------------------------------------------- stripping

TEST(Stripping, RemoveNamespaces) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(<ns:Order xmlns:ns="urn:x" id="7">)", R"(<Order ns="urn:x" id="7">)"},
      {"</ns:Order>", "</Order>"},
      {"<a:b:c>", "<b:c>"},                                // one prefix per place
      {R"(<e v="a:b" w:x="1"/>)", R"(<e v="a:b" x="1"/>)"},  // quoted values keep their colons
      {"<Order>", "<Order>"},
      {"<:x>", "<:x>"},  // an empty run is no prefix
      {"<!-- a:b -->", "<!-- b -->"},
      // Any white space separates; apostrophes quote like double quotes.
      {"<Doc\txmlns:ns='u:v'\nns:id=\"1\">", "<Doc\tns='u:v'\nid=\"1\">"},
      {"<e t='a b:c' u=\"it's x:y\">", "<e t='a b:c' u=\"it's x:y\">"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(remove_ns_from_tag(in), want) << in;
}

TEST(Stripping, RemoveAttributes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(<Order ns="urn:x" id="7">)", "<Order>"},
      {R"(<br x="1"/>)", "<br/>"},
      {"<br />", "<br/>"},
      {"<!-- note -->", "<!-->"},
      {"<Order>", "<Order>"},           // no blank: unchanged
      {R"(<a href="x/y">)", "<a>"},
      // Any white space ends the name; a ">" or "/>" inside a quoted value
      // is no end of the tag.
      {"<e\tid=\"7\">", "<e>"},
      {"<entry\r\n code=\"B2\"\n\tname=\"Three Four\"/>", "<entry/>"},
      {R"(<E cond="a > b">)", "<E>"},
      {R"(<E c='x/>y' d="1"/>)", "<E/>"},
      {R"(<E c="x/>)", "<E/>"},  // a value never closed holds nothing open
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(remove_attrs_from_tag(in), want) << in;
}

TEST(Stripping, RemoveAttributesAndNamespace) {
  EXPECT_EQ(remove_attrs_and_ns_from_tag(R"(</ns:a x="1">)"), "</a>");
  EXPECT_EQ(remove_attrs_and_ns_from_tag(R"(</a x="1">)"), "</a>");
  // The first colon anywhere in the rest counts, even one inside a value.
  EXPECT_EQ(remove_attrs_and_ns_from_tag(R"(</a x="u:v">)"), R"(</v">)");
}

TEST(ValueCharacters, ARunIsAValueUnlessWhiteSpaceAlone) {
  for (const char* run : {"x", " x", "\n  x\n", ".5", "&amp;", "\xC3\xA9", "\t\v", "\xC2\xA0"})
    EXPECT_TRUE(holds_value(run)) << run;
  for (const char* run : {"", " ", "\n", " \t\r\n "}) EXPECT_FALSE(holds_value(run)) << run;
  EXPECT_EQ(code_point_at("\xD0\x96", 0), char32_t{0x0416});
  EXPECT_FALSE(is_letter_char(code_point_at("\xD0", 0)));  // cut sequence
}

// ---------------------------------------- an order with a namespace, a comment and attributes

constexpr const char* kExample =
    "<?xml version=\"1.0\"?>\n"
    "<ns:Order xmlns:ns=\"urn:x\" id=\"7\">\n"
    "  <ns:Number>17</ns:Number>\n"
    "  <!-- note -->\n"
    "  <Line no=\"1\"><Sku>A</Sku></Line>\n"
    "  <Empty/>\n"
    "</ns:Order>\n";

class ExampleDocument : public XmlTest {
 protected:
  ExampleDocument() { ctx.project.grow_rules = rules(R"(sec: [line: ["Line"]])"); }
};

TEST_F(ExampleDocument, NamespacesAndAttributesKept) {
  settings(false, false, true);
  EXPECT_EQ(dispatched(kExample), (Seens{{"ns:Order_xmlns:ns", "\"urn:x\""},
                                         {"ns:Order_id", "\"7\""},
                                         {"ns:Number", "17"},
                                         {"!-- note -- Line", "Line"},
                                         {"!-- note -- Line Line_no", "\"1\""},
                                         {"!-- note -- Line Sku", "A"}}));
  // The closing tag of the root popped nothing: the comment stands on top.
  EXPECT_EQ(pass_record.tags_stack, (std::vector<std::string>{"!-- note --"}));
}

TEST_F(ExampleDocument, NamespacesAndAttributesIgnored) {
  settings(true, true, true);
  EXPECT_EQ(dispatched(kExample), (Seens{{"Order Number", "17"}, {"Order !-- Line Sku", "A"}}));
  EXPECT_EQ(pass_record.tags_stack, (std::vector<std::string>{"Order", "!--"}));
}

// ---------------------------------------------------------------- chains

struct ChainCase {
  const char* name;
  const char* xml;
  bool attributes_kept;
  bool skip_schema_version;
  Seens want;
};

class Chains : public XmlTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(Chains, ValuesAndTheirChains) {
  const ChainCase& c = GetParam();
  settings(true, !c.attributes_kept, c.skip_schema_version);
  EXPECT_EQ(dispatched(c.xml), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    TagReader, Chains,
    ::testing::Values(
        ChainCase{"SelfClosingPopsTheSameName", "<r><a>x<a/>y</a>z</r>", false, true,
                  {{"r a", "x"}, {"r", "y"}, {"r", "z"}}},
        ChainCase{"SelfClosingOfAnotherNameChangesNothing", "<r><Empty/>v</r>", false, true, {{"r", "v"}}},
        ChainCase{"AnyRunThatIsNotWhiteSpaceAloneIsAValue",
                  "<r><a> x</a><a>\nx</a><a>&amp;x</a><a>.5</a><a>/x</a><a>[x</a><a> \n\t\r</a><a></a></r>", false,
                  true, {{"r a", " x"}, {"r a", "\nx"}, {"r a", "&x"}, {"r a", ".5"}, {"r a", "/x"}, {"r a", "[x"}}},
        ChainCase{"LettersOfEveryScriptBeginAValue",
                  "<r><a>\xC3\xA9t\xC3\xA9</a><a>\xD0\x81</a><a>\xE6\x9D\xB1</a><a>\xE2\x82\xAC 5</a></r>", false, true,
                  {{"r a", "\xC3\xA9t\xC3\xA9"}, {"r a", "\xD0\x81"}, {"r a", "\xE6\x9D\xB1"}, {"r a", "\xE2\x82\xAC 5"}}},
        ChainCase{"ReferencesInTextAndAttributeValuesAreDecoded",
                  "<r><a>&lt;b&gt; &amp;lt; &#233;&#x4E2D; &nbsp;</a><e k=\"O&apos;Brien &quot;x&quot;\">v</e></r>", true,
                  true, {{"r a", "<b> &lt; \xC3\xA9\xE4\xB8\xAD &nbsp;"}, {"r e_k", "O'Brien \"x\""}, {"r", "v"}}},
        ChainCase{"QuotesBeginAValue", "<r><a>'x'</a><a>\"y\"</a></r>", false, true,
                  {{"r a", "'x'"}, {"r a", "\"y\""}}},
        ChainCase{"TextBeforeTheFirstElementHasChainNone", "lead<r>v</r>", false, true,
                  {{"none", "lead"}, {"r", "v"}}},
        ChainCase{"TextAfterTheLastTagIsNeverAValue", "<r>v</r>tail", false, true, {{"r", "v"}}},
        ChainCase{"SchemaVersionSkipped", "<r><SchemaVersion>2</SchemaVersion><b>1</b></r>", false, true,
                  {{"r", "2"}, {"r b", "1"}}},
        ChainCase{"SchemaVersionKept", "<r><SchemaVersion>2</SchemaVersion><b>1</b></r>", false, false,
                  {{"r SchemaVersion", "2"}, {"r b", "1"}}},
        ChainCase{"SchemeVersionAttributeSkipsTheWholeToken", "<r><d schemeVersion=\"1\">3</d></r>", true, true,
                  {{"r", "3"}}},
        ChainCase{"ExportWithXmlnsIsIgnored", "<export xmlns=\"u\"><a>1</a></export><b>2</b>", false, true,
                  {{"a", "1"}, {"b", "2"}}},
        ChainCase{"MismatchedClosingTagsAreIgnored", "<a><b>1</c>2</b>3</a>4<z/>", false, true,
                  {{"a b", "1"}, {"a b", "2"}, {"a", "3"}, {"none", "4"}}},
        ChainCase{"CdataIsTextOfItsElement", "<r><![CDATA[hidden text]]><x>1</x></r>", false, true,
                  {{"r ![CDATA[hidden", "hidden text"}, {"r ![CDATA[hidden x", "1"}}},
        ChainCase{"CommentWithSlashAndLessThanKept", "<r><!-- a < b / c --><x>1</x></r>", true, true,
                  {{"r x", "1"}}},
        ChainCase{"CommentWithSlashAndLessThanStripped", "<r><!-- a < b / c --><x>1</x></r>", false, true,
                  {{"r !-- x", "1"}}},
        // The internal subset is part of the DOCTYPE's token.
        ChainCase{"DoctypeWithInternalSubset", "<!DOCTYPE r [\n<!ENTITY e \"v>\">\n]>\n<r>1</r>", false, true,
                  {{"!DOCTYPE r", "1"}}},
        ChainCase{"ProcessingInstructionCutToItsName", "<?xml-stylesheet href=\"s.xsl\"?><r>1</r>", false, true,
                  {{"?xml-stylesheet r", "1"}}},
        // With attributes kept: markup holding "=" gives no value and leaves
        // the stack as it is, except a processing instruction, whose
        // pseudo-attributes end at its "?>".
        ChainCase{"CommentCdataAndDoctypeHoldingEqualsGiveNoValue",
                  "<!DOCTYPE r [<!ENTITY e \"a=b\">]><r><!-- s=t --><![CDATA[x = y]]><m>v</m></r>", true, true,
                  {{"r", "x = y"}, {"r m", "v"}}},
        ChainCase{"ProcessingInstructionPseudoAttributes", "<r><?pi s=\"u\" b='w'?><m>v</m></r>", true, true,
                  {{"r ?pi_s", "\"u\""}, {"r ?pi_b", "'w'"}, {"r m", "v"}}},
        ChainCase{"LessThanWithoutGreaterThanEndsTheReading", "<r>1<b>2</b><broken 3", false, true,
                  {{"r", "1"}, {"r b", "2"}}},
        ChainCase{"AttributeValuesAlwaysDispatched", "<e a=\"\" b=\"&x\" c=\"k=v\"/>", true, true,
                  {{"e_a", ""}, {"e_b", "\"&x\""}, {"e_c", "\"k=v\""}}},
        ChainCase{"AttributesSeparatedByAnyWhiteSpace", "<e a=\"1\"\nb='2'\tc = \"3\"\r\nd='say \"x\"'>v</e>", true,
                  true, {{"e_a", "\"1\""}, {"e_b", "'2'"}, {"e_c", "\"3\""}, {"e_d", "say \"x\""}, {"none", "v"}}},
        ChainCase{"ElementNameEndsAtATab", "<r><e\tid=\"7\" no=\"8\">v</e></r>", true, true,
                  {{"r e_id", "\"7\""}, {"r e_no", "\"8\""}, {"r", "v"}}},
        ChainCase{"ElementNameEndsAtALineBreak", "<r><e\nid=\"7\">v</e></r>", true, true,
                  {{"r e_id", "\"7\""}, {"r", "v"}}},
        ChainCase{"NoWhiteSpaceMeansNoAttributes", "<r><e=\"7\">v</e></r>", true, true, {{"r", "v"}}},
        ChainCase{"AttributeWithoutValue", "<e a=\"1\" b>v</e>", true, true,
                  {{"e_a", "\"1\""}, {"e_b", ""}, {"none", "v"}}},
        ChainCase{"GreaterThanInQuotedValuesKeepsTheTagOpen",
                  "<r><E cond=\"a > b\">text</E><F c='x > y'/>t2<G d=\"x/>y\">t3</G></r>", false, true,
                  {{"r E", "text"}, {"r", "t2"}, {"r G", "t3"}}},
        ChainCase{"GreaterThanInQuotedValuesWithAttributesKept",
                  "<r><E cond=\"a > b\">text</E><F c='x > y'/>t2</r>", true, true,
                  {{"r E_cond", "\"a > b\""}, {"r", "text"}, {"r F_c", "'x > y'"}, {"r", "t2"}}},
        // A quote that is no value's (none after "="), or one never closed
        // before the next "<", leaves the tag to end at its first ">".
        ChainCase{"QuotesOutsideValuesAndUnclosedValues", "<r><it's>a</it's><e a=\"x>v</e>w</r>", false, true,
                  {{"r it's", "a"}, {"r e", "v"}, {"r", "w"}}},
        // With attributes ignored no attribute text becomes a value, however
        // the attributes are spread over lines.
        ChainCase{"NameEndsAtAnyWhiteSpaceWithAttributesIgnored",
                  "<r><entry\n\tcode=\"B2\"\n\tname=\"Three Four\">v</entry><entry\r\n code=\"C\">w</entry>"
                  "<e\tk=\"1 2\"/>x</r>",
                  false, true, {{"r entry", "v"}, {"r entry", "w"}, {"r", "x"}}},
        ChainCase{"HeldClosingTagAppliedBeforeTheNextText", "<r><a>x</a y=\"1\">z</r>", true, true,
                  {{"r a", "x"}, {"r", "z"}}}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// An attribute value whose references decode to quotes is stored as an XML
// parser reads it, then cleaned like any text: its own quotes never merge
// with the quotes it decodes to. Checked where it is stored by the read pass
// and where template detection takes it.
TEST_F(XmlTest, AttributeValueIsWhatItsReferencesDecodeTo) {
  struct Case {
    const char* attribute;
    const char* stored;
  };
  const Case cases[] = {
      {R"(a="say &quot;hi&quot;")", R"(say "hi")"},
      {R"(a='say &quot;hi&quot;')", R"(say "hi")"},
      {R"(a="&quot;>")", R"(">)"},
      {R"(a='&quot;')", R"(")"},
      {R"(a="&quot;x&quot;")", "x"},  // enclosing quotes of the value itself go
      {R"(a='&apos;x&apos;')", "x"},
  };
  settings(true, false, true);
  use_template("v: none");
  ctx.project.tags_matching_rules = rules(R"(sec: #[v: ["r e_a"]])");
  for (const Case& c : cases) {
    const std::string xml = std::string("<r><e ") + c.attribute + ">t</e></r>";
    begin_file();
    run_parser(ctx, xml);
    EXPECT_TRUE(tree_is("v: " + mold(Value::string(c.stored)))) << c.attribute;
    const Seens seen = dispatched(xml);
    ASSERT_EQ(seen.size(), 2u) << c.attribute;
    std::string taken = seen[0].value;
    string_cleanup(taken);
    EXPECT_EQ(taken, c.stored) << c.attribute;
  }
}

// A closing tag held at the end of a text closes nothing in the next text.
TEST_F(XmlTest, HeldClosingTagEndsWithItsPass) {
  settings(true, false, true);
  EXPECT_EQ(dispatched("<a>x</a k=\"1\">"), (Seens{{"a", "x"}}));
  ASSERT_TRUE(pass_record.tag_with_attrs_name);
  EXPECT_EQ(dispatched("<a>y</a>"), (Seens{{"a", "y"}}));
  EXPECT_FALSE(pass_record.tag_with_attrs_name);
}

// Settings the project's file lacks are read with their defaults (reported
// when the file was loaded, not by the pass).
TEST_F(XmlTest, MissingSettingsTakeTheirDefaults) {
  ctx.config = settings_from(to_block("telegram-notifications: none"));
  EXPECT_EQ(dispatched("<ns:a x=\"1\"><b>1</b><SchemaVersion>2</SchemaVersion><c>3</c></ns:a>"),
            (Seens{{"a b", "1"}, {"a", "2"}, {"a c", "3"}}));
  EXPECT_EQ(printed(), "");
}

// ---------------------------------------------------------------- element chains

// The chain of open elements beside each value, and the value as handed on.
class ElementChains : public XmlTest {
 protected:
  Seens element_chains(std::string_view xml) {
    Seens seen;
    PassState first_pass = PassState::detection(true);
    run_parser(ctx, xml, first_pass, [&](Context&, ReadPass& pass, const std::vector<std::string>&, const FirstPassText& value) {
      seen.push_back({tag_chain(pass.state.element_stack), value.take()});
    });
    return seen;
  }
};

TEST_F(ElementChains, FollowTheElementsAsAParserSeesThem) {
  struct Case {
    const char* xml;
    bool attributes_kept;
    Seens want;
  };
  const Case cases[] = {
      // Comments, processing instructions, CDATA and the DOCTYPE never enter it.
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"]>\">]><!-- c --><a><!-- note --><?pi x?><b>x</b></a>",
       false, {{"a b", "x"}}},
      // A comment or processing instruction inside a text run neither ends
      // it nor enters it; CDATA text is taken as written.
      {"<a><b>A<!-- x -->B<?p q?>C</b><b>&lt;<![CDATA[x &lt; <y>]]> z</b></a>", false,
       {{"a b", "ABC"}, {"a b", "<x &lt; <y> z"}}},
      {"<a><b>  <!-- x -->  </b><c><![CDATA[ ]]></c></a>", false, {}},
      {"<a>x<!-- c --></a>", false, {{"a", "x"}}},
      // Elements with attributes are on it, with or without the attributes
      // kept; an attribute value has its pseudo-tag on top of its element.
      {"<r id='1'><Price currency=\"EUR\">5</Price><key name=\"k1\"/><key name=\"k2\"/><n>x</n></r>", true,
       {{"r r_id", "'1'"},
        {"r Price Price_currency", "\"EUR\""},
        {"r Price", "5"},
        {"r key key_name", "\"k1\""},
        {"r key key_name", "\"k2\""},
        {"r n", "x"}}},
      {"<r id='1'><Price currency=\"EUR\">5</Price><key name=\"k1\"/><n>x</n></r>", false,
       {{"r Price", "5"}, {"r n", "x"}}},
      // A closing tag pops up to its element when it is open, and changes
      // nothing otherwise; a self-closing tag pops nothing else.
      {"<a><b><c>1</b>2</x>3<a/>4</a>5", false, {{"a b c", "1"}, {"a", "2"}, {"a", "3"}, {"a", "4"}}},
      // Namespace prefixes go as the settings say.
      {"<ns:a xmlns:ns=\"u\"><ns:b>1</ns:b></ns:a>", false, {{"a b", "1"}}},
  };
  for (const Case& c : cases) {
    settings(true, !c.attributes_kept, true);
    EXPECT_EQ(element_chains(c.xml), c.want) << c.xml;
  }
}

TEST_F(ElementChains, TheSameWhenTheTokensAreReplayed) {
  // The second and later passes over a text replay its tokens: the values
  // and chains are those of the first reading, at any size of text.
  settings(true, true, true);
  std::string xml = "<r>";
  for (int i = 0; i < 3000; ++i)
    xml += "<i k='x > " + std::to_string(i) + "'><!-- " + std::to_string(i) + " --><v>a<![CDATA[<" +
           std::to_string(i) + ">]]><?p?>b</v></i>";
  xml += "</r>";
  const Seens read = element_chains(xml);
  ASSERT_EQ(read.size(), 3000u);
  EXPECT_EQ(read[7], (Seen{"r i v", "a<7>b"}));
  TokenStreamScope scope(read_path_state(ctx), xml);
  scope.stream().side_by_side_from = 0;
  scope.stream().least_share = 4096;
  EXPECT_EQ(element_chains(xml), read);  // taken down in runs, then replayed
  EXPECT_EQ(element_chains(xml), read);
}

// ---------------------------------------------------------------- bad input at size

TEST_F(XmlTest, DeepNestingNeedsNoRecursion) {
  constexpr std::size_t depth = 100000;
  std::string xml;
  xml.reserve(depth * 8);
  for (std::size_t i = 0; i < depth; ++i) xml += "<a>";
  xml += "v";
  for (std::size_t i = 0; i < depth; ++i) xml += "</a>";
  Seens seen = dispatched(xml);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].chain.size(), depth * 2 - 1);
  EXPECT_TRUE(pass_record.tags_stack.empty());

  // Unclosed, the same depth stays on the stack.
  dispatched(xml.substr(0, depth * 3));
  EXPECT_EQ(pass_record.tags_stack.size(), depth);
}

TEST_F(XmlTest, HundredMegabyteTextRun) {
  constexpr std::size_t size = 100u << 20;
  std::string xml = "<r>" + std::string(size, 'x') + "</r><r>" + std::string(size / 4, 'y');
  std::size_t got = 0;
  int values = 0;
  PassState first_pass = PassState::detection(true);
  auto started = std::chrono::steady_clock::now();
  run_parser(ctx, xml, first_pass, [&](Context&, ReadPass&, const std::vector<std::string>&, const FirstPassText& value) {
    got = value.take().size();
    ++values;
  });
  EXPECT_EQ(values, 1);  // the unterminated tail is never a value
  EXPECT_EQ(got, size);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(XmlTest, ManyUnclosedLessThanSignsAreLinear) {
  // Every "<" here opens a token that runs to the single ">" at the end.
  std::string xml = std::string(1u << 22, '<') + ">" + "<r>1</r>";
  EXPECT_EQ(dispatched(xml), (Seens{{std::string((1u << 22) - 1, '<') + " r", "1"}}));
}

// ---------------------------------------------------------------- chain matching

class ChainMatching : public XmlTest {
 protected:
  ChainMatching() {
    ctx.project.tags_matching_rules = rules(R"(
      sec: #[
        number: ["Order Number" "Order Total"]
        first: ["Order Name"]
        second: ["Order Name" "Order"]
      ]
      quiet: #[]
    )");
  }
  std::optional<std::string> key_for(std::string_view section, std::vector<std::string> stack) {
    ReadPass pass;
    return check_if_section_rule_have_tag_tree(ctx, pass, section, stack);
  }
};

TEST_F(ChainMatching, WholeChainsWithoutRegardToCaseFirstKeyWins) {
  EXPECT_EQ(key_for("sec", {"Order", "Number"}), "number");
  EXPECT_EQ(key_for("sec", {"ORDER", "NUMBER"}), "number");
  EXPECT_EQ(key_for("SEC", {"order", "total"}), "number");
  EXPECT_EQ(key_for("sec", {"Order", "Name"}), "first");
  EXPECT_EQ(key_for("sec", {"Order"}), "second");
  EXPECT_EQ(key_for("sec", {"X", "Order", "Number"}), std::nullopt);  // no suffix match
  EXPECT_EQ(key_for("sec", {"Order", "Number", "X"}), std::nullopt);  // no prefix match
  EXPECT_EQ(key_for("quiet", {"Order"}), std::nullopt);
  EXPECT_EQ(key_for("absent", {"Order"}), std::nullopt);
}

TEST(TagChains, PlainAndBracketedForms) {
  EXPECT_EQ(tag_chain({}), "none");
  EXPECT_EQ(tag_chain({"Order", "Line", "Sku"}), "Order Line Sku");
  EXPECT_EQ(bracketed_chain({"Order", "Line", "Sku"}), R"(["Order" "Line" "Sku"])");
  EXPECT_EQ(bracketed_chain({}), "[]");
}

}  // namespace
}  // namespace korvane::testing
