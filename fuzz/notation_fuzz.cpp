// libFuzzer target for the notation reader: any input must either read or
// fail with a syntax error, never crash; what reads must write back and read
// again as the same value (marks included), and the map and plain-form
// operations must cope with whatever was read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "notation/notation.h"
#include "notation/notation_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string problem = round_trip_problem(text);
  if (!problem.empty()) {
    std::fprintf(stderr, "round trip broken: %s\n", problem.c_str());
    std::abort();
  }
  try {
    Value block = to_block(text);
    (void)form(block);
    try {
      Value map = to_map(block);
      (void)mold(map_to_block(map), true);
    } catch (const SyntaxError&) {
      std::abort();  // to-map reports its own errors, never syntax ones
    } catch (const Failure&) {
    }
  } catch (const SyntaxError&) {
  }
  return 0;
}
