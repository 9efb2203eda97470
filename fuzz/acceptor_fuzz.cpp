// libFuzzer target for the acceptor evaluator: a body and a value, both from
// the input (see engine/acceptor_fuzz_case.h), must run without a crash, end
// within the budget, give a result of an allowed kind, and give it again.
// Fixtures: tests/engine/fuzz-regressions
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/acceptor_fuzz_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem =
      korvane::testing::acceptor_case_problem(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "acceptor run broken: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
