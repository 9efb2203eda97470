// The passes of a parse share one token stream: the first over a text takes
// its tokens down, the later ones replay them. Replayed passes must see what
// a pass that reads the text sees.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "detect/morphology.h"
#include "xml/token_stream.h"
#include "xml/xml_fixture.h"

namespace korvane::testing {
namespace {

class TokenStreamTest : public XmlTest {};

// The name of a token is what is left once its first "<" and first ">" are
// taken out, one after the other, and then, for a closing name (one with a
// "/" left), its first "/"; checked on every token of up to six characters
// over the characters that matter.
TEST(TokenActionNames, FirstBracketsAndSlashTakenOut) {
  using Kind = ReadPass::TokenAction::Kind;
  const auto erase_first = [](std::string& s, char c) {
    if (const std::size_t at = s.find(c); at != std::string::npos) s.erase(at, 1);
  };
  int checked = 0;
  for_each_text("<>/ab", 6, [&](const std::string& token) {
    std::string want = token;
    erase_first(want, '<');
    erase_first(want, '>');
    const bool closing = want.find('/') != std::string::npos;
    if (closing) erase_first(want, '/');
    const ReadPass::TokenAction action = token_action(token, TagSettings{});
    EXPECT_EQ(action.kind, closing ? Kind::close : Kind::open) << token;
    EXPECT_EQ(action.text, want) << token;
    ++checked;
  });
  EXPECT_GT(checked, 10000);
}

TEST_F(TokenStreamTest, ServesOnlyItsOwnTextReadTheSameWay) {
  const std::string text = "<a>1</a>";
  const std::string copy = text;
  const TagSettings settings{true, true, true};
  TagSettings other = settings;
  other.ignore_attributes = false;

  TokenStream stream(text);
  EXPECT_EQ(stream.begin_pass(copy, settings), TokenStream::Use::none);  // same bytes, elsewhere
  EXPECT_EQ(stream.begin_pass(text, settings), TokenStream::Use::record);
  EXPECT_EQ(stream.begin_pass(text, settings), TokenStream::Use::none);  // not whole yet
  ReadPass pass;
  EXPECT_TRUE(stream.record(pass));
  EXPECT_EQ(stream.begin_pass(text, other), TokenStream::Use::none);
  EXPECT_EQ(stream.begin_pass(text, settings), TokenStream::Use::replay);
  stream.read(false);
  EXPECT_EQ(stream.begin_pass(text, settings), TokenStream::Use::replay);
  stream.read(true);  // the read pass gives the stream back as it goes
  EXPECT_EQ(stream.begin_pass(text, settings), TokenStream::Use::none);
}

// Tokens, dropped ones, held closing names, attributes, namespaces, a text
// run that is no value, ">" in text, and a "<" without ">" that ends the
// reading: three passes with a shared stream see what one pass without it
// sees, with every combination of the settings, whether the first pass
// takes the text down in one run or side by side in runs of every size.
TEST_F(TokenStreamTest, ReplayedPassesSeeWhatAReadingPassSees) {
  const std::string text =
      "<?xml version=\"1.0\"?><ns:Doc xmlns:ns=\"u\"> a > b <ns:N a=\"1\" b=\"2\">x</ns:N><Pair k=\"v\"></Pair q=\"w\">"
      "after held<E/>  <ns:N>  \n</ns:N><N>Ж</N><schemaVersion>3</schemaVersion> . skipped <M>m</M></ns:Doc>"
      "<tail>t</tail> trailing < never closed";
  for (int bits = 0; bits < 8; ++bits) {
    settings(bits & 1, bits & 2, bits & 4);
    const std::vector<Seen> reading = dispatched(text);
    ASSERT_FALSE(reading.empty());
    for (std::size_t share : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(40), text.size()}) {
      TokenStreamScope scope(read_path_state(ctx), text);
      if (share > 0) {
        scope.stream().side_by_side_from = 0;
        scope.stream().least_share = share;
      }
      for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(dispatched(text), reading) << "settings " << bits << ", share " << share << ", pass " << pass;
    }
  }
}

// Tokens of one length whose first and last bytes agree are told apart by
// what lies between: by their names, and a dropped one ("xml version")
// from one that is not, repeated so that each is met again after the other.
TEST_F(TokenStreamTest, TokensAlikeAtTheirEndsAreToldApart) {
  std::string text = "<Doc>";
  for (int i = 0; i < 3; ++i)
    text += "<Aaaaaaaa1Bbbbbbbbb>x</Aaaaaaaa1Bbbbbbbbb><Aaaaaaaa2Bbbbbbbbb>y</Aaaaaaaa2Bbbbbbbbb>"
            "<Item xml version=\"1\">v</Item><Item xmX version=\"1\">w</Item>";
  text += "</Doc>";
  for (int bits = 0; bits < 8; ++bits) {
    settings(bits & 1, bits & 2, bits & 4);
    const std::vector<Seen> reading = dispatched(text);
    ASSERT_FALSE(reading.empty());
    TokenStreamScope scope(read_path_state(ctx), text);
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(dispatched(text), reading) << "settings " << bits << ", pass " << pass;
  }
}

// Tokens that all differ (attributes kept) would make the stream hold as
// much as the text: it gives up in the first pass, and the passes read the
// text themselves, seeing the same.
TEST_F(TokenStreamTest, GivesUpOnTokensThatAllDiffer) {
  settings(true, false, true);
  std::string text = "<Doc>";
  for (int i = 0; i < 70000; ++i) text += "<Row id=\"" + std::to_string(i) + "\"><V>" + std::to_string(i % 7) + "</V></Row>";
  text += "</Doc>";
  const std::vector<Seen> reading = dispatched(text);
  ASSERT_EQ(reading.size(), 140000u);
  for (bool side_by_side : {false, true}) {
    TokenStreamScope scope(read_path_state(ctx), text);
    if (side_by_side) {
      scope.stream().side_by_side_from = 0;
      scope.stream().least_share = 1 << 16;
    }
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(dispatched(text), reading) << side_by_side << " pass " << pass;
  }
}

// A run whose events fill more than one block, with more names than the
// recording keeps at hand (many share a place there, with attributes that
// the heads' keys stand for): replayed, it reads as the text does.
TEST_F(TokenStreamTest, LongRunOfManyNamesReplaysAsRead) {
  settings(false, true, false);
  std::string text = "<Doc>";
  for (int i = 0; i < 200000; ++i) {
    const std::string name = "N" + std::to_string(i % 1000);
    text += "<" + name + (i % 3 ? ">" : " k=\"" + std::to_string(i) + "\">") + std::to_string(i % 10) + "</" + name + ">";
  }
  text += "</Doc>";
  const std::vector<Seen> reading = dispatched(text);
  ASSERT_EQ(reading.size(), 200000u);
  TokenStreamScope scope(read_path_state(ctx), text);
  scope.stream().side_by_side_from = text.size() + 1;  // one run
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(dispatched(text), reading) << "pass " << pass;
}

}  // namespace
}  // namespace korvane::testing

namespace korvane::testing {
namespace {

// The passes that replay the stream go on with the chain tree of the pass
// before (its nodes, their rule matches by section slot). A read pass that
// goes on with it, after the window's new file has cleared the unknown
// chains, records the same chains and fills the same tree as one that reads
// the text alone; here with the chosen section second in the rules, so that
// its matches are kept under the second slot.
using SharedChainTree = IgnoreListTest;

TEST_F(SharedChainTree, ReadPassOnAKeptChainTreeFindsWhatAFreshOneFinds) {
  write_list("[\"Doc\" \"Skip\"]\n");
  RecordingWindow window;
  ctx.window = &window;
  ctx.project.data_templates = rules("other: #[main: #[title: none]] sec: #[main: #[code: none n: none]]");
  ctx.project.tags_matching_rules =
      rules("other: [title: [\"Doc Title\"]] sec: [code: [\"Doc Row Code\"] n: [\"Doc Row N\"]]");
  const std::string text =
      "<Doc><Title>t</Title><Row id=\"1\"><Code>c1</Code><N>1</N><Extra>e</Extra></Row>"
      "<Skip>s</Skip><Row><Code>c2</Code><More><Deep>d</Deep></More></Row><Tail>x</Tail></Doc>";

  struct Found {
    std::vector<std::string> unknown, rows;
    std::string tree;
  };
  // The parse's passes; with `shared`, over one token stream.
  auto parse = [&](bool shared) {
    ctx.doc.unknown_tag_list.clear();
    window.rows.clear();
    std::optional<TokenStreamScope> tokens;
    if (shared) tokens.emplace(read_path_state(ctx), text);
    const ChainStore* first_store = nullptr;
    ctx.project.data_templates_morphology = deep_copy(ctx.project.data_templates);
    ctx.doc.section_name.reset();
    PassState first = PassState::detection(true);
    run_parser(ctx, text, first, fill_all_subsections_with_rules);
    if (shared) {
      const auto& kept = read_path_state(ctx).kept_chains;
      EXPECT_TRUE(kept && kept->root.first_child);
      if (kept) first_store = kept->store.get();
    }
    ctx.doc.section_name = "sec";
    PassState second = PassState::detection(false);
    run_parser(ctx, text, second);
    EXPECT_EQ(ctx.doc.unknown_tag_list.size(), 4u);
    // A new file in the window: the list starts empty for the read pass.
    ctx.doc.unknown_tag_list.clear();
    window.rows.clear();
    begin_file();
    PassState read;
    run_parser(ctx, text, read);
    if (shared) {
      const auto& kept = read_path_state(ctx).kept_chains;
      EXPECT_TRUE(kept && kept->store.get() == first_store) << "the tree of the first pass went on";
    }
    return Found{ctx.doc.unknown_tag_list, window.rows, mold(ctx.doc.data)};
  };
  const Found fresh = parse(false);
  EXPECT_EQ(fresh.unknown, (std::vector<std::string>{R"(["Doc" "Title"])", R"(["Doc" "Row" "Extra"])",
                                                     R"(["Doc" "Row" "More" "Deep"])", R"(["Doc" "Tail"])"}));
  EXPECT_EQ(fresh.rows.size(), 4u);
  const Found kept = parse(true);
  EXPECT_EQ(kept.unknown, fresh.unknown);
  EXPECT_EQ(kept.rows, fresh.rows);
  EXPECT_EQ(kept.tree, fresh.tree);
  EXPECT_NE(fresh.tree.find("c1"), std::string::npos);
}

}  // namespace
}  // namespace korvane::testing
