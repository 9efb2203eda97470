// libFuzzer target for the tag reader: any text, read with a small project
// through both passes of template detection and a normal read pass, must
// neither crash nor trip a sanitizer, and the program's read path must leave
// exactly what the plain read path of the tests leaves (the tree, the
// detection copy, the printed lines, the unknown chains, the bookkeeping).
// The case is `fuzz_case` of tests/xml/read_path_harness.h: the first byte
// chooses the settings, the rest is the document.
//
// Fixtures: tests/xml/fuzz-regressions
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "xml/read_path_harness.h"

namespace {

// A data folder of the fuzzer's own, removed when the fuzzer ends.
class DataFolder {
 public:
  DataFolder()
      : path_(std::filesystem::temp_directory_path() / ("korvane-tag-reader-fuzz-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_ / "projects" / "demo" / "ignores");
  }
  ~DataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& data_folder() {
  static const DataFolder folder;
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace korvane::testing;
  const std::string difference = read_path_difference(fuzz_case(input), data_folder());
  if (!difference.empty()) {
    std::fprintf(stderr, "the read paths differ:\n%s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
