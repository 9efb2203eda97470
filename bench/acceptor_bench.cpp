// Times acceptor bodies on hostile values, each run alone (the shortest of
// five), and prints a Markdown table: the body, the value, the time, and the
// result (none when the budget ran out).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/rules.h"
#include "notation/notation.h"

int main() {
  using namespace korvane;
  // Bytes in a mebibyte, 1,048,576; the values below are sized from it.
  const std::size_t mib = std::size_t(1) << 20;
  // Appends whole copies of `unit` only while the next one still fits, so the result never passes
  // `bytes` and falls short when the sizes do not divide. For example, a 10-byte unit with `bytes`
  // of 262,144 gives 26,214 copies, 262,140 bytes.
  auto repeated = [&](const std::string& unit, std::size_t bytes) {
    std::string s;
    while (s.size() + unit.size() <= bytes) s += unit;
    return s;
  };
  // The body run `times` times over, its results dropped but the last.
  auto repeat_body = [](const std::string& body, int times) {
    std::string out;
    // Only the first copy goes in without a leading space, so three times "x" gives "x x x" and
    // zero times gives an empty body.
    for (int i = 0; i < times; ++i) out += (i ? " " : "") + body;
    return out;
  };
  struct Case {
    std::string value_name, value, body;
  };
  const std::string digits(100000, '7');
  const std::string as(mib, 'a');
  // Three hundred a's, then a c that the all-a value never holds, so each search fails only after
  // a long partial match.
  const std::string needle = std::string(300, 'a') + "c";
  const std::string quarter = repeated("aaaaaaaaab", mib / 4);
  const std::vector<Case> cases = {
      {"100,000 digits", digits, "capture tag-value {(\\d+)[.,](\\d+)} 1"},
      {"100,000 digits", digits, "match tag-value {(\\d+)+x}"},
      {"1 MiB of a", as, "capture tag-value {(a+)b} 1"},
      {"1 MiB of a", as, "match tag-value {(a|aa)+$}"},
      {"1 MiB of a", as, "match tag-value {[a-z]{3}$}"},
      {"1 MiB of a", as, "find tag-value {" + needle + "}"},
      {"1 MiB of a", as, "length? replace tag-value {" + needle + "} {x}"},
      {"1 MiB of a", as, "length? replace tag-value {a} {bb}"},
      {"1 MiB of aaaaaaaaab", repeated("aaaaaaaaab", mib), "length? split tag-value {b}"},
      {"1 MiB of ab\xC3\xA4" "c", repeated("ab\xC3\xA4" "c", mib), "find tag-value {\xC3\x84" "CX}"},
      {"1 MiB of ab\xC3\xA4" "c", repeated("ab\xC3\xA4" "c", mib), "length? replace tag-value {\xC3\x84} {e}"},
      {"1 MiB of ab\xC3\xA4" "c", repeated("ab\xC3\xA4" "c", mib), "length? split tag-value {\xC3\x84" "C}"},
      {"256 KiB of aaaaaaaaab", quarter, "find tag-value tag-value"},
      {"256 KiB of aaaaaaaaab", quarter, "length? replace tag-value tag-value {x}"},
      {"256 KiB of \xC3\x9F", repeated("\xC3\x9F", mib / 4), "find tag-value join {\xC3\x9F} tag-value"},
      {"1 MiB of -", std::string(mib, '-'), "length? split tag-value {-}"},
      {"1 MiB of -", std::string(mib, '-'),
       "a: split tag-value {-} b: split tag-value {-} c: split tag-value {-} length? a"},
      // As many calls on the whole value as the budget allows.
      {"1 MiB of ab\xC3\xA4" "c", repeated("ab\xC3\xA4" "c", mib), repeat_body("find tag-value {\xC3\x84" "CX}", 9)},
      {"1 MiB of ab\xC3\xA4" "c", repeated("ab\xC3\xA4" "c", mib), repeat_body("uppercase tag-value", 9)},
      {"1 MiB of ab\xC3\xA4" "c", repeated("ab\xC3\xA4" "c", mib), repeat_body("greater? tag-value tag-value", 4)},
      {"1 MiB of ab\xC3\xA4" "c", repeated("ab\xC3\xA4" "c", mib), repeat_body("length? split tag-value {\xC3\x84" "C}", 4)},
      {"1 MiB of a", as, repeat_body("take-last tag-value 1", 9)},
      {"1 MiB of ab\xC3\xA4" "c", repeated("ab\xC3\xA4" "c", mib), "length? replace tag-value join tag-value {x} {y}"},
      {"1 MiB of ab\xC3\xA4" "c", repeated("ab\xC3\xA4" "c", mib), "find tag-value join tag-value {x}"},
  };
  std::printf("| body | value | ms | result |\n|---|---|---|---|\n");
  for (const Case& c : cases) {
    // The body and the value are built once, outside the timed loop, so the table times the
    // evaluation alone.
    const Value body = to_block(c.body);
    const Value value = Value::string(c.value);
    // Starts far above any real run, so the first timing always replaces it.
    double shortest = 1e9;
    Value result;
    // The fastest of five runs is kept, which leaves out warm-up and noise. The result shown is
    // the one from the last run.
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      result = evaluate_acceptor_as_function(body, value);
      shortest = std::min(shortest,
                          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // A body longer than 60 bytes is shown as its first 40 bytes and an ellipsis, which keeps the
    // table narrow.
    std::string shown = c.body.size() > 60 ? c.body.substr(0, 40) + "…" : c.body;
    std::printf("| `%s` | %s | %.1f | %s |\n", shown.c_str(), c.value_name.c_str(), shortest,
                result.is_none() ? "none" : mold(result).substr(0, 20).c_str());
  }
}
