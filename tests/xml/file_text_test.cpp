// The text of a file as a parse reads it: exactly the file's bytes, large
// files read by several threads, only regular files, pages given back; and the sweep that checks the text and makes its checksum.
#include "xml/file_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/utf8_samples.h"
#include "xml/xml_fixture.h"

namespace korvane {
namespace {

using testing::TempFolder;

constexpr std::size_t MB = std::size_t(1) << 20;

// Bytes that differ from place to place, so that a chunk read into the wrong
// place shows.
std::string patterned_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 dice(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = dice();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

std::string write_file(const TempFolder& folder, const std::string& name, const std::string& bytes) {
  const std::string path = folder.folder() + name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::uint32_t zlib_crc32(std::string_view text) {
  return static_cast<std::uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

TEST(FileText, ReadsExactlyTheFileBytes) {
  TempFolder folder;
  // Small files read whole by one thread; from 8 MB on, in chunks side by
  // side, whatever the size's remainder.
  for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(4097), MB + 3,
                                 8 * MB - 1, 8 * MB, 8 * MB + 1, 21 * MB + 12345}) {
    const std::string bytes = patterned_bytes(size, static_cast<unsigned>(size));
    const auto text = FileText::read(write_file(folder, "f.bin", bytes));
    ASSERT_TRUE(text) << size;
    ASSERT_EQ(text->view().size(), size);
    EXPECT_TRUE(text->view() == bytes) << size;
  }
}

TEST(FileText, NothingWhenTheFileCannotBeRead) {
  TempFolder folder;
  EXPECT_FALSE(FileText::read(folder.folder() + "missing.xml"));
  EXPECT_FALSE(FileText::read(folder.folder()));  // a folder
}

TEST(FileText, OnlyARegularFileIsRead) {
  TempFolder folder;
  // A pipe without a writer would hold the open up for ever, a device would
  // give bytes without end: neither is read, and nothing waits.
  const std::string pipe = folder.folder() + "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(FileText::read(pipe));
  EXPECT_FALSE(FileText::read("/dev/zero"));
  // A link to a regular file is read; a link to a device is not.
  const std::string bytes = patterned_bytes(3 * MB + 5, 4);
  const std::string target = write_file(folder, "g.bin", bytes);
  ASSERT_EQ(::symlink(target.c_str(), (folder.folder() + "link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (folder.folder() + "zero").c_str()), 0);
  const auto linked = FileText::read(folder.folder() + "link");
  ASSERT_TRUE(linked);
  EXPECT_TRUE(linked->view() == bytes);
  EXPECT_FALSE(FileText::read(folder.folder() + "zero"));

}

TEST(FileText, ReleasedPagesLeaveMemory) {
  TempFolder folder;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Pages whose every byte lies before `before` hold no memory; the rest
  // of the text is still there.
  auto check = [&](FileText& text, const std::string& bytes, std::size_t before) {
    text.release_before(before);
    // Within the pages given back, whatever their size (4 KiB or 2 MiB).
    const std::size_t surely = before / (2 * MB) * (2 * MB);
    std::vector<unsigned char> resident(surely / page + 1);
    ASSERT_EQ(::mincore(const_cast<char*>(text.view().data()), surely, resident.data()), 0);
    for (std::size_t i = 0; i < surely / page; ++i) ASSERT_EQ(resident[i] & 1, 0) << "page " << i << " before " << before;
    EXPECT_TRUE(text.view().substr(before) == std::string_view(bytes).substr(before)) << before;
  };
  for (const std::size_t size : {5 * MB + 7, 24 * MB + 7}) {
    const std::string bytes = patterned_bytes(size, 3);
    auto text = FileText::read(write_file(folder, "r.bin", bytes));
    ASSERT_TRUE(text);
    check(*text, bytes, 2 * MB + 100);
    check(*text, bytes, 2 * MB);  // going back gives nothing back
    check(*text, bytes, size - MB);
  }
  // Before the first page: nothing to give.
  auto small = FileText::read(write_file(folder, "s.bin", "abc"));
  ASSERT_TRUE(small);
  small->release_before(2);
  EXPECT_EQ(small->view(), "abc");
}

// A large text is checked while it is read, block by block on each thread:
// the answers are those of the whole text, wherever a sequence, an invalid
// byte or a NUL stands against the seams of the blocks (every 256 KiB) and
// of the threads' chunks (on 2 MiB boundaries), and whether the file is
// large enough to be read side by side or not.
TEST(TextSweep, ReadingAndCheckingInOneSweepGivesTheWholeTextAnswers) {
  TempFolder folder;
  constexpr std::size_t kSeam = std::size_t(256) << 10;
  // Four-, three- and two-byte sequences reaching over every seam.
  auto valid = [&](std::size_t size) {
    std::string text(size, 'a');
    const std::string_view sequences[] = {"\xF0\x9F\x98\x80", "\xE2\x82\xAC", "\xD0\x96"};
    std::size_t k = 0;
    for (std::size_t seam = kSeam; seam + 4 < size; seam += kSeam, ++k) {
      const std::string_view sequence = sequences[k % 3];
      text.replace(seam - 1 - k % sequence.size(), sequence.size(), sequence);
    }
    return text;
  };
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t at;  // where the fault is put, from the start
    std::string fault;
  };
  const std::size_t big = 10 * MB + 123;
  const Case cases[] = {
      {"valid", big, 0, ""},
      {"valid, read by one thread", 3 * MB + 5, 0, ""},
      {"lead byte before a chunk seam", big, 2 * MB - 1, "\xF0"},
      {"sequence cut at a block seam", big, 4 * MB + kSeam - 2, "\xE2\x82"},
      {"stray continuation right after a chunk seam", big, 4 * MB + 1, "\x80"},
      {"two faults, the first in a later chunk's head", big, 6 * MB + 2, "\xFF"},
      {"sequence cut by the end", big, big - 2, "\xF0\x9F"},
      {"NUL at a block seam", big, 3 * kSeam, std::string(1, '\0')},
      {"NUL before a chunk seam", big, 8 * MB - 1, std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    std::string bytes = valid(c.size);
    if (!c.fault.empty()) bytes.replace(c.at, c.fault.size(), c.fault);
    if (std::string_view(c.what).starts_with("two faults")) bytes.replace(9 * MB + 7, 1, "\xFE");
    const int fd = ::open(write_file(folder, "t.xml", bytes).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TextFacts facts;
    const auto text = FileText::read(fd, &facts);
    ::close(fd);
    ASSERT_TRUE(text) << c.what;
    ASSERT_TRUE(text->view() == bytes) << c.what;
    EXPECT_EQ(facts.first_invalid_utf8, first_invalid_utf8(bytes)) << c.what;
    const std::size_t nul = bytes.find('\0');
    EXPECT_EQ(facts.first_nul, nul == std::string::npos ? std::nullopt : std::optional<std::size_t>(nul)) << c.what;
    EXPECT_EQ(facts.crc32, zlib_crc32(bytes)) << c.what;
  }
}

// The file is changed at a fixed point: after its size is taken, before its
// bytes are read.
struct ChangeBeforeReading {
  static inline std::string path;
  static inline long new_size = 0;
  explicit ChangeBeforeReading(std::string p, long size) {
    path = std::move(p);
    new_size = size;
    FileText::before_reading = [](int) { ASSERT_EQ(::truncate(path.c_str(), new_size), 0); };
  }
  ~ChangeBeforeReading() { FileText::before_reading = nullptr; }
};

TEST(FileText, AFileThatShrinksWhileReadIsRefusedOneThatGrowsIsReadAsOpened) {
  TempFolder folder;
  // By one thread and side by side; a file cut to nothing, to a byte short,
  // and grown.
  struct Case {
    std::size_t size;
    long changed_to;
  };
  for (const Case c : {Case{5000, 2500}, Case{5000, 0}, Case{5000, 4999}, Case{5000, 9000}, Case{21 * MB, 10 * MB},
                       Case{21 * MB, 21 * MB - 1}, Case{21 * MB, 30 * MB}}) {
    const std::string bytes(c.size, 'x');
    const std::string path = write_file(folder, "changing.xml", bytes);
    const bool shrinks = static_cast<std::size_t>(c.changed_to) < c.size;
    const ChangeBeforeReading change(path, c.changed_to);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TextFacts facts;
    const auto text = FileText::read(fd, &facts);
    ::close(fd);
    ASSERT_TRUE(text) << c.size << " -> " << c.changed_to;
    EXPECT_EQ(facts.cut_short, shrinks) << c.size << " -> " << c.changed_to;
    EXPECT_EQ(text->view().size(), shrinks ? static_cast<std::size_t>(c.changed_to) : c.size);
    std::ostringstream out;
    const auto refusal = refusal_of_text(out, path, facts);
    if (shrinks) {
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->message, "File-Changed");
      EXPECT_EQ(out.str(), "[ERROR] File changed while it was read: " + path + "\n");
    } else {
      EXPECT_FALSE(refusal) << out.str();
    }
  }
}

TEST(TextSweep, SameAnswersAsTheWholeTextChecks) {
  std::mt19937 dice(23);
  auto compare = [](const std::string& text, std::size_t min_chunk) {
    const TextFacts facts = examine_text(text, min_chunk);
    ASSERT_EQ(facts.first_invalid_utf8, first_invalid_utf8(text)) << "size " << text.size() << " by " << min_chunk;
    ASSERT_EQ(facts.crc32, zlib_crc32(text)) << "size " << text.size() << " by " << min_chunk;
  };
  // Short texts in chunks of a few bytes: every kind of sequence across a
  // boundary, on as many threads as there are chunks.
  for (int round = 0; round < 400; ++round) {
    compare(testing::random_utf8_text(dice, dice() % 60), 1 + dice() % 16);
  }
  // Long ones, whose chunks are swept in several blocks, valid or with one
  // invalid byte somewhere.
  for (int round = 0; round < 6; ++round) {
    std::string text = testing::random_utf8_text(dice, 300000, 1u << 30);
    if (round % 2 == 1) text.insert(dice() % text.size(), "\xC3");
    compare(text, 512 * 1024 + dice() % (512 * 1024));
  }
  compare("", 1);
}

}  // namespace
}  // namespace korvane
