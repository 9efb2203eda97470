// The program's read path against the plain one in reference_read_path.cpp,
// on thousands of random templates, rule sets and documents: the filled tree
// (values, kinds, letter case, key marks and layout marks), the GUIDs, the
// Tilda word bookkeeping, the unknown chains, the window rows and every
// printed line must come out the same, in a normal read pass and in the two
// passes of template detection.
//
// KORVANE_DIFF_CASES overrides the number of cases (6000, in eight shards),
// KORVANE_DIFF_SEED the first seed; a failing case names its seed, which
// runs alone with KORVANE_DIFF_SEED=<seed> KORVANE_DIFF_CASES=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "detect/morphology.h"
#include "notation/notation.h"
#include "xml/data_tree.h"
#include "xml/read_path_harness.h"
#include "xml/slot_filling.h"
#include "xml/tag_reader.h"
#include "xml/xml_fixture.h"

namespace korvane::testing {
namespace {

// ---------------------------------------------------------------- random case

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : engine_(seed) {}
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }

 private:
  std::mt19937_64 engine_;
};

const std::vector<std::string> kKeys = {"a", "b", "c", "d", "e", "f"};
const std::vector<std::string> kElements = {"Doc", "A", "B", "C", "Row", "Item", "Sub", "Note"};
const std::vector<std::string> kTexts = {
    "17",         "A",          " lead",       "&amp; x",    "'q'",       "&QUOT;x&quot;", "two   blanks",
    "\xD0\x81lka", "\xD1\x91zh", "x=y",         "-7",         "1,5",       "12.9",          "true",
    "none",        "off",       "\"\"",        "(p)",        "$1",        "#h",            "_u",
    "2021-03",     ".dot",      "\xD0\x96\xD0\xB8\xD0\xB2", "tab\there", "O'Brien", "=", "+",
    "x \n", "end\t", "\"quoted\"", "a  b ", "\"x", "&amp;", "\n  text\n", "&lt;&#233;&#x4E2D;", "&amp;lt;",
    "\xC3\x96lm\xC3\xBChle", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE2\x82\xAC 12,50", "[1]", "/usr", "'it's'", "&#0;",
    "&nbsp;x", " 'q' ", "&apos;a&apos;", "\t"};

// A data template: top-level pairs, nodes nested up to three levels, slots,
// constants, GUID markers and marked keys.
struct TemplateMaker {
  explicit TemplateMaker(Dice& d) : dice(d) {}
  Dice& dice;
  std::vector<std::string> nodes;  // node names in the order made
  int next_node = 0;

  std::string key() {
    std::string k = dice.pick(kKeys);
    if (dice.chance(0.15)) k[0] = static_cast<char>(k[0] - 'a' + 'A');
    if (dice.chance(0.2)) k = std::string(1, "!-+~"[dice.below(4)]) + k;
    if (dice.chance(0.04)) k = std::string(1, "~-"[dice.below(2)]) + k;  // two marks
    return k;
  }

  std::string scalar_pair() {
    const std::string k = key();
    switch (dice.below(10)) {
      case 0: return k + ": #guid";
      case 1: return k + ": \"const\"";
      case 2: return k + ": 5";
      default: return k + ": none";
    }
  }

  std::string level(int depth) {
    std::string out;
    const int scalars = dice.below(depth == 0 ? 5 : 4);
    for (int i = 0; i < scalars; ++i) out += scalar_pair() + " ";
    const int children = depth >= 3 ? 0 : dice.below(depth == 0 ? 4 : 3);
    for (int i = 0; i < children; ++i) {
      std::string name = "n" + std::to_string(next_node++);
      nodes.push_back(name);
      out += name + ": [" + level(depth + 1) + "] ";
    }
    // Now and then a scalar after a node, as hand-written templates may have.
    if (depth > 0 && dice.chance(0.1)) out += scalar_pair() + " ";
    return out;
  }
};

// A document: random nesting of a few element names, text values that are
// and are not dispatched, attributes, namespaces, comments and odd tags.
struct DocumentMaker {
  Dice& dice;
  int budget;

  std::string name() {
    std::string n = dice.pick(kElements);
    if (dice.chance(0.25)) n = (dice.chance(0.5) ? "ns:" : "x:") + n;
    return n;
  }

  std::string attributes() {
    std::string out;
    const int n = dice.below(3);
    for (int i = 0; i < n; ++i) {
      out += dice.chance(0.85) ? " " : dice.chance(0.5) ? "\n" : "\t";
      out += dice.pick(std::vector<std::string>{"id", "kind", "ns:ref", "xmlns:ns"});
      const std::string value = dice.pick(
          std::vector<std::string>{"7", "a b", "", "urn:x", "&quot;z", "&amp;lt;", "O&apos;B", "'x'", "a > b", "x/>y"});
      out += dice.chance(0.8) ? "=\"" + value + "\"" : "='" + value + "'";
    }
    return out;
  }

  std::string odd_token() {
    return dice.pick(std::vector<std::string>{"<!-- note -->", "<![CDATA[c<d]]>", "<?pi x?>", "<Empty/>",
                                              "</Stray>", "<Schema version=\"1\">", "<br a=\"1\"/>",
                                              "<?xml version=\"1.0\"?>", "<A/>"});
  }

  std::string element(int depth) {
    std::string out;
    const std::string n = name();
    if (dice.chance(0.08)) return "<" + n + attributes() + "/>";
    out += "<" + n + attributes() + ">";
    const int parts = depth >= 5 ? 1 : 1 + dice.below(4);
    for (int i = 0; i < parts && budget > 0; ++i) {
      --budget;
      switch (dice.below(8)) {
        case 0:
        case 1:
        case 2: out += dice.pick(kTexts); break;
        case 3: out += dice.chance(0.5) ? "\n  " : dice.pick(kTexts); break;
        case 4: out += odd_token(); break;
        default: out += element(depth + 1); break;
      }
    }
    if (!dice.chance(0.05)) out += "</" + (dice.chance(0.1) ? std::string("Other") : n) + ">";
    return out;
  }

  std::string document() {
    std::string out = dice.chance(0.5) ? "<?xml version=\"1.0\"?>\n" : "";
    if (dice.chance(0.1)) out += "lead text";
    while (budget > 0) {
      --budget;
      out += element(0);
    }
    if (dice.chance(0.2)) out += "tail <unfinished";
    return out;
  }
};

// ---------------------------------------------------------------- one case

class Differential : public ::testing::Test {
 protected:
  void SetUp() override {
    ignores = tmp.path() / "projects" / "demo" / "ignores";
    std::filesystem::create_directories(ignores);
  }

  using Setup = ReadPathCase;

  Setup make(std::uint64_t seed) {
    Dice dice(seed);
    Setup s;
    auto word = [&](double p) { return dice.chance(p) ? "true" : "false"; };
    s.config = std::string("ignore-namespaces: ") + word(0.5) + " ignore-tag-attributes: " + word(0.5) +
               " skip-schema-version-tag: " + word(0.5) + " telegram-notifications: none";

    // Two sections of one or two sub-sections each; `sec` is the one parsed.
    TemplateMaker sec_main(dice), sec_alt(dice), other(dice);
    std::string main_text = sec_main.level(0);
    if (dice.chance(0.1)) main_text += "tag: \"update_t\" ";
    const bool two_subs = dice.chance(0.5);
    s.templates = "sec: #[main: #[" + main_text + "]" + (two_subs ? " alt: #[" + sec_alt.level(0) + "]" : "") +
                  "] other: #[x: #[" + other.level(0) + "]]";

    DocumentMaker doc{dice, 20 + dice.below(120)};
    s.text = doc.document();

    // Chains that really occur in the text, read without rules.
    std::vector<std::string> chains;
    {
      Context probe(dummy);
      probe.config = to_map(to_block(s.config));
      PassState first_pass = PassState::detection(true);
      korvane::run_parser(probe, s.text, first_pass, [&](Context&, ReadPass&, const std::vector<std::string>& stack, const FirstPassText&) {
        chains.push_back(bracketed_chain(stack));
      });
    }
    auto chain_text = [&](const std::string& bracketed) {
      Value names = load(bracketed);
      std::vector<std::string> parts;
      for (const Value& n : names.items()) parts.push_back(n.text());
      std::string joined = join(parts);
      if (dice.chance(0.1))
        for (char& c : joined) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return mold(Value::string(joined));
    };

    auto matching_for = [&](double coverage) {
      std::string out = "#[";
      for (const std::string& k : kKeys) {
        if (dice.chance(0.15)) continue;
        out += (dice.chance(0.1) ? std::string(1, static_cast<char>(k[0] - 'a' + 'A')) : k) + ": [";
        for (const std::string& c : chains)
          if (dice.chance(coverage)) out += chain_text(c) + " ";
        if (dice.chance(0.05)) out += "\"none\" ";
        out += "] ";
      }
      return out + "]";
    };
    s.matching = "sec: " + matching_for(0.12) + " other: " + matching_for(0.08);

    auto grow_for = [&](const std::vector<std::string>& nodes) {
      std::string out = "[";
      for (const std::string& n : nodes) {
        if (dice.chance(0.2)) continue;
        out += n + ": [";
        const int tags = 1 + dice.below(2);
        for (int i = 0; i < tags; ++i) {
          std::string tag = dice.pick(kElements);
          if (dice.chance(0.15)) tag += dice.chance(0.5) ? "_id" : "_kind";
          if (dice.chance(0.1)) tag = "ns:" + tag;
          if (dice.chance(0.15)) tag = dice.pick(kElements) + " " + tag;  // an element path
          out += "\"" + tag + "\" ";
        }
        out += "] ";
      }
      if (dice.chance(0.05)) out += "ghost: [\"Sub\"] ";
      return out + "]";
    };
    s.grow = "sec: " + grow_for(sec_main.nodes) + " other: " + grow_for(other.nodes);

    if (dice.chance(0.6)) {
      auto list = [&]() {
        std::string out = "[";
        for (const std::string& k : kKeys)
          if (dice.chance(0.2)) out += "\"" + k + "\" ";
        return out + "]";
      };
      s.casting = "sec: [integer-list: [[to-integer to-float] " + list() + "] float-list: [[to-float] " + list() +
                  "] bool-list: [[reduce to-word] " + list() + "]]";
    }
    if (dice.chance(0.5)) {
      const std::vector<std::string> bodies = {"[tag-value]", "[rejoin [tag-value \"+\"]]", "[take tag-value 1]",
                                               "[to-integer tag-value]", "[none]", "[copy \"k\"]"};
      std::string out = "sec: [";
      for (const std::string& k : kKeys) {
        if (!dice.chance(0.3)) continue;
        out += k + ": [";
        const int acceptors = dice.below(3);
        for (int i = 0; i < acceptors; ++i) out += dice.pick(kKeys) + ": " + dice.pick(bodies) + " ";
        out += "] ";
      }
      s.extract = out + "]";
    }

    s.ignore_file = !dice.chance(0.1);
    if (dice.chance(0.05)) {
      s.ignore_list = "[\"unclosed\"\n";
    } else {
      for (const std::string& c : chains)
        if (dice.chance(0.3)) s.ignore_list += c + "\n";
    }
    s.skip_unknown = dice.chance(0.1);
    s.window = dice.chance(0.3);
    if (dice.chance(0.03)) s.guid.reset();
    return s;
  }

  static std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out.empty() ? "none" : out;
  }

  std::ostringstream dummy;
  TempFolder tmp;
  std::filesystem::path ignores;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// The cases come in eight shards of consecutive seeds, which ctest can run
// side by side.
constexpr std::uint64_t kShards = 8;

class DifferentialShard : public Differential, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(DifferentialShard, ProgramReadPathMatchesThePlainOne) {
  const std::uint64_t cases = env_number("KORVANE_DIFF_CASES", 6000);
  const std::uint64_t first = env_number("KORVANE_DIFF_SEED", 1);
  const std::uint64_t shard = GetParam();
  const std::uint64_t from = first + cases * shard / kShards;
  const std::uint64_t to = first + cases * (shard + 1) / kShards;
  std::uint64_t failures = 0;
  for (std::uint64_t seed = from; seed < to && failures < 3; ++seed) {
    const Setup s = make(seed);
    const std::string difference = read_path_difference(s, tmp.path());
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << "\ndocument:\n"
                    << s.text << "\ntemplates: " << s.templates << "\nmatching: " << s.matching
                    << "\ngrow: " << s.grow << "\ncasting: " << s.casting << "\nextract: " << s.extract
                    << "\nignore list: " << (s.ignore_file ? s.ignore_list : "(no file)") << "\n"
                    << difference;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialShard, ::testing::Range<std::uint64_t>(0, kShards));

// Elements with more attributes than a chain node finds along its list: the
// nodes of attribute chains that match nothing are let go as the pass leaves
// them, and meeting those chains again (in the next row, in the next pass)
// gives what the plain read path gives: the same values, growth, ignored and
// unknown chains (each recorded once), with or without a window.
TEST_F(Differential, ManyAttributesOfOneElementReadAsThePlainPath) {
  auto attributes = [](const char* prefix, int count, const std::string& value) {
    std::string out;
    for (int i = 0; i < count; ++i) out += " " + std::string(prefix) + std::to_string(i) + "=\"" + value + "\"";
    return out;
  };
  Setup s;
  s.config = "ignore-namespaces: true ignore-tag-attributes: false skip-schema-version-tag: true "
             "telegram-notifications: none";
  s.templates = "sec: #[main: #[a: none b: none rows: [row: [c: none d: none e: none]]]]";
  s.matching = R"(sec: #[a: ["Doc_k3"] b: ["Doc_k25"] c: ["Doc Row Row_n15"] d: ["Row_n2"] e: ["Doc Row Sub"]])";
  s.grow = R"(sec: [row: ["Row"] ghost: ["Row_n7" "Doc_k12"]])";
  s.ignore_list = bracketed_chain({"Doc", "Row", "Row_n18"}) + "\n" + bracketed_chain({"Doc", "Doc_k20"}) + "\n";
  s.text = "<Doc" + attributes("k", 30, "v") + ">";
  for (int row = 0; row < 3; ++row)
    s.text += "<Row" + attributes("n", 20, std::to_string(row)) + "><Sub>s" + std::to_string(row) + "</Sub></Row>";
  s.text += "</Doc>";
  for (const bool window : {false, true}) {
    s.window = window;
    EXPECT_EQ(read_path_difference(s, tmp.path()), "") << "window " << window;
  }
  const ReadPathOutcome read = run_read_path(s, false, tmp.path());
  EXPECT_NE(read.data.find("\"s2\""), std::string::npos) << read.data;
  EXPECT_NE(read.unknown.find("Row_n19"), std::string::npos) << read.unknown;
  EXPECT_EQ(read.unknown.find("Row_n18"), std::string::npos) << read.unknown;
  EXPECT_EQ(read.unknown.find("Doc_k20"), std::string::npos) << read.unknown;
}

}  // namespace
}  // namespace korvane::testing
