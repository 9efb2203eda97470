// The passes of a parse share one token stream: the first over a text takes
// its tokens down, the later ones replay them. Replayed passes must see what
// a pass that reads the text sees.
#include <gtest/gtest.h>

#include <string>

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
      TokenStreamScope scope(ctx, text);
      if (share > 0) {
        scope.stream().side_by_side_from = 0;
        scope.stream().least_share = share;
      }
      for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(dispatched(text), reading) << "settings " << bits << ", share " << share << ", pass " << pass;
    }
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
    TokenStreamScope scope(ctx, text);
    if (side_by_side) {
      scope.stream().side_by_side_from = 0;
      scope.stream().least_share = 1 << 16;
    }
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(dispatched(text), reading) << side_by_side << " pass " << pass;
  }
}

}  // namespace
}  // namespace korvane::testing
