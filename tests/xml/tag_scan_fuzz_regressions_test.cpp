// The inputs kept by the tokeniser's fuzz target (fuzz/tag_scan_fuzz.cpp):
// each must scan, act and replay as tests/xml/tag_scan_fuzz_case.h says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "xml/tag_scan_fuzz_case.h"

namespace korvane::testing {
namespace {

TEST(TagScanFuzzRegressions, EachKeptInputScansAndReplaysAlike) {
  const std::filesystem::path dir = std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/xml/tag-scan-fuzz-regressions";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(tag_scan_problem(input), "") << entry.path().filename();
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace korvane::testing
