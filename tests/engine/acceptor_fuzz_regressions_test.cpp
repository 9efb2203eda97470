// The inputs kept by the acceptor's fuzz target (fuzz/acceptor_fuzz.cpp):
// each must run as the target requires.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/acceptor_fuzz_case.h"

namespace korvane::testing {
namespace {

TEST(AcceptorFuzzRegressions, EachKeptInputRunsSoundly) {
  const std::filesystem::path dir = std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/engine/fuzz-regressions";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(acceptor_case_problem(input), "") << entry.path().filename();
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace korvane::testing
