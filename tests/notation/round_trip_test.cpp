// Round trips: generated values written and read back, texts that once broke
// the reader (kept from fuzzing), and hand-made tricky texts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "notation/notation.h"
#include "notation/notation_test_util.h"

namespace korvane {
namespace {

// Builds random values of every kind the notation writes, from a seeded mt19937, so one seed
// always gives the same sequence of cases.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Value value(int depth) {
    // Past depth 3 only the first nine cases can be picked, so blocks and maps stop appearing and
    // nesting ends. Strings and blocks each own two cases, making them twice as likely as the
    // others.
    switch (pick(depth > 3 ? 9 : 12)) {
      case 0: return Value::integer(integer());
      case 1: return Value::floating(floating());
      // Years run 0 to 9999 and days stop at 28, so every month gets a valid day.
      case 2: return Value::date(Date{pick(10000), 1 + pick(12), 1 + pick(28)});
      case 3: return Value::word(name(), word_kinds_[pick(4)]);
      case 4: return Value::issue(name());
      case 5:
      case 6: return Value::string(text());
      case 7: return path();
      case 8: return Value::word(pick(2) ? "/" : "//", word_kinds_[pick(4)]);
      case 9:
      case 10: return block(depth);
      default: return map(depth);
    }
  }

  Value block(int depth) {
    Series items;
    int n = pick(6);
    // About one item in three carries the line-break mark that same_with_marks compares.
    for (int i = 0; i < n; ++i) items.push_back(value(depth + 1).with_new_line(pick(3) == 0));
    // One block in four is a paren.
    return Value::block(std::move(items), pick(4) == 0 ? Kind::Paren : Kind::Block);
  }

 private:
  std::mt19937 rng_;
  const Kind word_kinds_[4] = {Kind::Word, Kind::SetWord, Kind::GetWord, Kind::LitWord};

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::int32_t integer() {
    switch (pick(4)) {
      // Half the integers are the 32-bit extremes; the rest are random 32-bit values.
      case 0: return INT32_MIN;
      case 1: return INT32_MAX;
      default: return static_cast<std::int32_t>(rng_());
    }
  }

  double floating() {
    switch (pick(4)) {
      // Multiples of 1/8 from -100 to 149.875, all exact in binary.
      case 0: return pick(2000) / 8.0 - 100;
      case 1: return 1e21 * (pick(100) + 1);
      default: {
        // Random 64 bits taken as a double reach subnormals and extreme exponents. Infinities and
        // NaN are replaced with 0.5.
        std::uint64_t bits = (std::uint64_t(rng_()) << 32) | rng_();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return std::isfinite(d) ? d : 0.5;
      }
    }
  }

  std::string name() {
    static const char* firsts[] = {"a", "Z", "_", "-", "+", "!", "?", "*", ".", "ж", "é", "<", "=", "|", "&", "~"};
    static const char* rest[] = {"a", "B", "0", "9", "-", "_", ".", "!", "?", "~", "+", "*", "&", "|", "Я", "ü", "'"};
    std::string s = firsts[pick(16)];
    // Up to seven characters follow the first one.
    int n = pick(8);
    for (int i = 0; i < n; ++i) {
      std::string c = rest[pick(17)];
      if (c != "'") s += c;
    }
    // "+1" and "-1" start numbers, not words.
    if ((s[0] == '+' || s[0] == '-') && s.size() > 1 && s[1] >= '0' && s[1] <= '9') s.insert(1, "x");
    return s;
  }

  std::string text() {
    static const char* pieces[] = {"a", "Z", " ", "\"", "{", "}", "^", "\n", "\t", "\r", "",
                                   "\x1E", "\x7F", "\x01", "\x1B", "\xC2\x85", "\xC2\xA0", "ж", "€", "😀", ";",
                                   "[", "]", "(", ")", "'", "#", "/", "0"};
    std::string s;
    // One text in four is long, 40 to 69 pieces; the rest have 0 to 11.
    int n = pick(4) == 0 ? 40 + pick(30) : pick(12);
    for (int i = 0; i < n; ++i) {
      int k = pick(29);
      // Index 10 holds an empty C string, so a NUL byte is appended here instead; the table cannot
      // hold one.
      if (k == 10)
        s += '\0';
      else
        s += pieces[k];
    }
    return s;
  }

  Value path() {
    // Each path starts with a plain word and has one to three more parts.
    Series parts{Value::word(name())};
    int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      switch (pick(3)) {
        case 0: parts.push_back(Value::word(name())); break;
        case 1: parts.push_back(Value::integer(pick(1000))); break;
        default: parts.push_back(Value::word(name(), Kind::GetWord)); break;
      }
    }
    static const Kind kinds[] = {Kind::Path, Kind::SetPath, Kind::GetPath, Kind::LitPath};
    return Value::block(std::move(parts), kinds[pick(4)]);
  }

  Value map(int depth) {
    Series pairs;
    // Each pair is a key, which is a string, an integer 0 to 4 or a set-word, followed by a value
    // one level deeper.
    int n = pick(5);
    for (int i = 0; i < n; ++i) {
      switch (pick(4)) {
        case 0: pairs.push_back(Value::string(text())); break;
        case 1: pairs.push_back(Value::integer(pick(5))); break;
        default: pairs.push_back(Value::set_word(name())); break;
      }
      pairs.push_back(value(depth + 1));
    }
    return to_map(Value::block(std::move(pairs)));
  }
};

TEST(NotationRoundTrip, GeneratedValuesReadBackAsThemselves) {
  // The fixed seed keeps failures reproducible by their case number.
  Generator gen(20240611);
  for (int i = 0; i < 3000; ++i) {
    Value v = gen.block(0);
    v = Value::block(v.items());  // the outermost as a block for mold/only
    // This is the block form, which round_trip_problem reads with to_block; the line below also
    // checks the single-value form written by mold(v) and read with load.
    std::string text = mold(v, true);
    ASSERT_EQ(round_trip_problem(text), "") << "case " << i << "\n" << text;
    Value back = load(mold(v));
    ASSERT_TRUE(same_with_marks(back, v)) << "case " << i << "\n" << mold(v);
  }
}

// Texts kept from fuzzing (each once crashed or broke the round trip), plus
// hand-made ones: each must read or fail with a syntax error, and what reads
// must round-trip.
TEST(NotationRoundTrip, FuzzRegressionTexts) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(KORVANE_SOURCE_DIR) / "tests/notation/fuzz-regressions";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // The file is read in binary mode so bytes such as \r reach the reader unchanged.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(round_trip_problem(s.str()), "");
    ++count;
  }
  // An empty directory would otherwise pass without checking anything.
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace korvane
