// libFuzzer target for the tokeniser and the token actions of the tag
// handler, without a pass or files: thousands of inputs a second, beside the
// tag reader's target, which reads each input with a whole project. Any text
// must scan without a crash or a sanitizer's report, and the scan, the
// actions and a token stream's replay must hold what
// tests/xml/tag_scan_fuzz_case.h lists (the first byte chooses the settings
// and how the stream takes the text down, the rest is the text).
//
// Fixtures: tests/xml/tag-scan-fuzz-regressions
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xml/tag_scan_fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem =
      korvane::testing::tag_scan_problem(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "tag scan broken:\n%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
