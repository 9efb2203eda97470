// Files written whole: a large file, written in the background once it has
// grown, holds exactly what was written, in order, however it came in; a
// write given up leaves neither the file nor its temporary one.
#include "base/file_output.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace korvane {
namespace {

class FileOutput : public ::testing::Test {
 protected:
  FileOutput() {
    folder_ = std::filesystem::temp_directory_path() / ("korvane-output-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  ~FileOutput() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  std::size_t files() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_), {}));
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path folder_;
};

TEST_F(FileOutput, LargeFileHoldsEveryPieceInOrder) {
  std::mt19937 dice(5);
  // Single characters, short pieces and pieces of megabytes, mixed, well
  // past the size from which the writing goes on in the background.
  std::string expected;
  while (expected.size() < (std::size_t(14) << 20)) {
    const std::size_t kind = dice() % 3;
    const std::size_t size = kind == 0 ? 1 : kind == 1 ? 1 + dice() % 300 : (std::size_t(1) << 20) + dice() % 100000;
    std::string piece(size, ' ');
    for (char& c : piece) c = static_cast<char>('a' + dice() % 26);
    expected += piece;
  }
  const auto written = write_file_whole(path("big.txt"), [&](std::ostream& out) {
    std::mt19937 cut(9);
    for (std::size_t at = 0; at < expected.size();) {
      const std::size_t size = std::min(expected.size() - at, std::size_t(1 + cut() % (3u << 20)));
      if (size % 5 == 0) {
        for (std::size_t i = 0; i < size; ++i) out.put(expected[at + i]);
      } else {
        out.write(expected.data() + at, static_cast<std::streamsize>(size));
      }
      at += size;
    }
    return true;
  });
  ASSERT_TRUE(written);
  EXPECT_TRUE(read(path("big.txt")) == expected);
  EXPECT_EQ(files(), 1u);
}

TEST_F(FileOutput, GivenUpLargeWriteLeavesNothing) {
  const std::string chunk(std::size_t(1) << 20, 'x');
  for (const int megabytes : {0, 2, 9}) {
    const auto written = write_file_whole(path("gone.txt"), [&](std::ostream& out) {
      for (int i = 0; i < megabytes; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      return false;
    });
    EXPECT_FALSE(written) << megabytes;
    EXPECT_EQ(files(), 0u) << megabytes;
  }
}

}  // namespace
}  // namespace korvane
