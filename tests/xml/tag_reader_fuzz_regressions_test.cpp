// The inputs kept by the tag reader's fuzz target (fuzz/tag_reader_fuzz.cpp):
// each must read without a crash and leave what the plain read path leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "xml/read_path_harness.h"
#include "xml/xml_fixture.h"

namespace korvane::testing {
namespace {

TEST(TagReaderFuzzRegressions, EachKeptInputReadsAlike) {
  TempFolder data;
  std::filesystem::create_directories(data.path() / "projects" / "demo" / "ignores");
  const std::filesystem::path dir = std::filesystem::path(KORVANE_SOURCE_DIR) / "tests/xml/fuzz-regressions";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(read_path_difference(fuzz_case(input), data.path()), "") << entry.path().filename();
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace korvane::testing
