#include "xml/file_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/text.h"

namespace korvane {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// A file is read by several threads once each of them gets this much of it.
constexpr std::size_t kReadChunk = std::size_t(4) << 20;
// The sweep over a text goes through its chunk in blocks small enough for
// the cache, so that the checksum reads the bytes the check has just read.
constexpr std::size_t kSweepBlock = std::size_t(256) << 10;
// Texts up to this size are read into the heap rather than pages of their own.
constexpr std::size_t kSmallText = std::size_t(64) << 10;

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Pages made at once: the whole text is written right away.
char* map_pages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

// Memory for a large text, `bytes` a whole number of huge pages: it begins
// at a huge page boundary and is advised for huge pages, so that the system
// can back it with them, and its pages are made where they are first
// written, by the threads that read into them, instead of all at once by
// one thread. Under a virtual machine above all, a fault per 2 MiB costs
// far less than one per 4 KiB.
char* map_huge_pages(std::size_t bytes) {
  const std::size_t taken = bytes + kHugePage;
  void* p = ::mmap(nullptr, taken, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(p);
  const std::size_t skip = round_up(reinterpret_cast<std::uintptr_t>(start), kHugePage) - reinterpret_cast<std::uintptr_t>(start);
  if (skip > 0) ::munmap(start, skip);
  if (taken - skip > bytes) ::munmap(start + skip + bytes, taken - skip - bytes);
  // Only advice: without huge pages the memory works all the same.
  ::madvise(start + skip, bytes, MADV_HUGEPAGE);
  return start + skip;
}

// Reads up to `count` bytes, going on after interruptions, from the file's
// position, or from `offset` when there is one; -1 on an error.
long read_fully(int fd, char* into, std::size_t count, std::optional<std::size_t> offset = std::nullopt) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = offset ? ::pread(fd, into + done, count - done, static_cast<off_t>(*offset + done))
                             : ::read(fd, into + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<FileText> FileText::read(const std::string& path, TextFacts* facts) {
  // Not blocking, so that a pipe without a writer cannot hold the open up;
  // only a regular file is read, and only up to the size it has now: a
  // device or a pipe may never end, and neither may a file that grows.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  return read(file.fd, facts);
}

namespace {

// What one run of the text gives of the facts: the first invalid byte among
// the sequences that begin in it, its first NUL and its checksum.
struct SweptRun {
  std::optional<std::size_t> first_invalid;
  std::optional<std::size_t> first_nul;
  uLong crc = crc32(0L, Z_NULL, 0);
  // Takes in [at, to) of `text`, which follows what the run took in so far.
  void take(std::string_view text, std::size_t at, std::size_t to) {
    if (!first_nul)
      if (const void* nul = std::memchr(text.data() + at, '\0', to - at))
        first_nul = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(text.data() + at), to - at);
  }
  // Checks the sequences that begin in [from, to), which follows what the
  // run checked so far.
  void check(std::string_view text, std::size_t from, std::size_t to) {
    if (!first_invalid && from < to) first_invalid = first_invalid_utf8_in(text, from, to);
  }
};

// A UTF-8 sequence is at most this long: a check of the sequences that begin
// that far from both ends of a run reads nothing outside it.
constexpr std::size_t kLongestSequence = 4;

// Reads the chunk of `text` (the memory the file is read into) block by
// block and sweeps each block right after reading it. Checked up to
// `checked`, always some bytes behind what is read, so that no sequence
// checked runs on into bytes not read yet. The bytes read, or -1.
long read_and_sweep_chunk(int fd, std::string_view text, const Chunk& chunk, SweptRun& swept) {
  char* const data = const_cast<char*>(text.data());
  std::size_t at = chunk.begin, checked = chunk.begin + kLongestSequence;
  while (at < chunk.end) {
    const std::size_t to = std::min(at + kSweepBlock, chunk.end);
    const long n = read_fully(fd, data + at, to - at, at);
    if (n < 0) return -1;
    const std::size_t read_to = at + static_cast<std::size_t>(n);
    swept.take(text, at, read_to);
    at = read_to;
    if (read_to < to) break;
    const std::size_t upto = read_to - std::min(read_to - chunk.begin, kLongestSequence);
    swept.check(text, checked, upto);
    checked = std::max(checked, upto);
  }
  return static_cast<long>(at - chunk.begin);
}

// The facts of the text `view` from the sweeps of its chunks up to `last`,
// which read `got` bytes each: the parts in the order of the text, so that
// the first that finds an invalid byte finds the first of the text. The
// sequences that begin near either end of a chunk are checked here.
TextFacts facts_of_chunks(std::string_view view, const std::vector<Chunk>& chunks, const std::vector<long>& got,
                          const std::vector<SweptRun>& swept, std::size_t last) {
  TextFacts facts;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t i = 0; i <= last; ++i) {
    const std::size_t begin = chunks[i].begin, end = begin + static_cast<std::size_t>(got[i]);
    const std::size_t head_end = std::min(end, begin + kLongestSequence);
    const std::size_t tail_begin = std::max(head_end, end - std::min(end - begin, kLongestSequence));
    // A chunk that came short was checked only up to its head.
    const bool short_chunk = end < chunks[i].end;
    for (const auto& part : {first_invalid_utf8_in(view, begin, head_end),
                             short_chunk ? std::nullopt : swept[i].first_invalid,
                             short_chunk ? first_invalid_utf8_in(view, head_end, end)
                                         : first_invalid_utf8_in(view, tail_begin, end)})
      if (!facts.first_invalid_utf8) facts.first_invalid_utf8 = part;
    if (!facts.first_nul) facts.first_nul = swept[i].first_nul;
    crc = crc32_combine(crc, swept[i].crc, static_cast<z_off_t>(end - begin));
  }
  facts.crc32 = static_cast<std::uint32_t>(crc);
  return facts;
}

// Reads the chunks of a file of `stated` bytes side by side into `data`,
// each thread its own chunk, sweeping it as it goes when `facts` is given.
// The size of the text: it ends where a chunk came short (the file has
// shrunk). Nothing on an error.
std::optional<std::size_t> read_chunks(int fd, char* data, std::size_t stated, const std::vector<Chunk>& chunks,
                                       TextFacts* facts) {
  std::vector<long> got(chunks.size());
  std::vector<SweptRun> swept(chunks.size());
  const std::string_view whole(data, stated);
  run_side_by_side(chunks.size(), [&](std::size_t i) {
    const Chunk& chunk = chunks[i];
    got[i] = facts ? read_and_sweep_chunk(fd, whole, chunk, swept[i])
                   : read_fully(fd, data + chunk.begin, chunk.end - chunk.begin, chunk.begin);
  });
  std::size_t size = 0, last = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (got[i] < 0) return std::nullopt;
    size = chunks[i].begin + static_cast<std::size_t>(got[i]);
    last = i;
    if (size < chunks[i].end) break;
  }
  if (facts) *facts = facts_of_chunks(std::string_view(data, size), chunks, got, swept, last);
  return size;
}

}  // namespace

bool FileText::allocate(std::size_t stated, bool side_by_side) {
  page_ = side_by_side ? kHugePage : page_size();
  const std::size_t capacity = round_up(stated + 1, page_);
  // A small file goes to the heap: giving a mapping back costs far more than
  // reading the file, where many files are read one after another.
  heap_ = !side_by_side && capacity <= kSmallText;
  data_ = heap_ ? static_cast<char*>(std::malloc(capacity)) : side_by_side ? map_huge_pages(capacity) : map_pages(capacity);
  mapped_ = data_ ? capacity : 0;
  return data_ != nullptr;
}

std::optional<FileText> FileText::read(int fd, TextFacts* facts) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  // A large file is read in chunks side by side.
  const std::size_t stated = static_cast<std::size_t>(st.st_size);
  const std::vector<Chunk> chunks = split_into_chunks(stated, kReadChunk, kHugePage);
  const bool side_by_side = chunks.size() > 1;
  FileText text;
  if (!text.allocate(stated, side_by_side)) return std::nullopt;
  if (before_reading) before_reading(fd);
  if (side_by_side) {
    const std::optional<std::size_t> size = read_chunks(fd, text.data_, stated, chunks, facts);
    if (!size) return std::nullopt;
    text.size_ = *size;
  } else {
    const long n = read_fully(fd, text.data_, stated);
    if (n < 0) return std::nullopt;
    text.size_ = static_cast<std::size_t>(n);
    if (facts) *facts = examine_text(text.view());
  }
  // Bytes past the stated size are left for a later reading: a file that
  // grows is read as it was opened.
  if (facts) facts->cut_short = text.size_ < stated;
  return text;
}

FileText::FileText(FileText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)),
      page_(std::exchange(other.page_, 0)),
      heap_(std::exchange(other.heap_, false)) {}

FileText& FileText::operator=(FileText&& other) noexcept {
  if (this != &other) {
    free_text();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    released_ = std::exchange(other.released_, 0);
    page_ = std::exchange(other.page_, 0);
    heap_ = std::exchange(other.heap_, false);
  }
  return *this;
}

FileText::~FileText() { free_text(); }

void FileText::free_text() {
  if (!data_) return;
  if (heap_)
    std::free(data_);
  else
    ::munmap(data_, mapped_);
  data_ = nullptr;
}

void FileText::release_before(std::size_t offset) {
  if (!data_ || heap_) return;
  // Whole huge pages go back whole; part of one would split it, and its
  // memory would go back only when the system gets round to it.
  const std::size_t until = std::min(offset, size_) / page_ * page_;
  if (until <= released_) return;
  ::madvise(data_ + released_, until - released_, MADV_DONTNEED);
  released_ = until;
}

TextFacts examine_text(std::string_view text, std::size_t min_chunk) {
  struct Part {
    std::optional<std::size_t> first_invalid;
    std::optional<std::size_t> first_nul;
    uLong crc = 0;
  };
  const std::vector<Chunk> chunks = split_into_chunks(text.size(), min_chunk);
  std::vector<Part> parts(chunks.size());
  run_side_by_side(chunks.size(), [&](std::size_t i) {
    Part part;
    part.crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = chunks[i].begin; at < chunks[i].end;) {
      const std::size_t to = std::min(at + kSweepBlock, chunks[i].end);
      if (!part.first_invalid) part.first_invalid = first_invalid_utf8_in(text, at, to);
      if (!part.first_nul)
        if (const void* nul = std::memchr(text.data() + at, '\0', to - at))
          part.first_nul = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
      part.crc = crc32_z(part.crc, reinterpret_cast<const Bytef*>(text.data() + at), to - at);
      at = to;
    }
    parts[i] = part;
  });
  // The first chunk that finds an invalid byte (or a NUL) finds the first of
  // the text; the checksums of the chunks join into the one of the whole.
  TextFacts facts;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!facts.first_invalid_utf8) facts.first_invalid_utf8 = parts[i].first_invalid;
    if (!facts.first_nul) facts.first_nul = parts[i].first_nul;
    crc = crc32_combine(crc, parts[i].crc, static_cast<z_off_t>(chunks[i].end - chunks[i].begin));
  }
  facts.crc32 = static_cast<std::uint32_t>(crc);
  return facts;
}

std::optional<ErrorValue> refusal_of_text(std::ostream& out, const std::string& path, const TextFacts& facts) {
  // A cut piece of a file is no document, whatever it holds.
  if (facts.cut_short) {
    out << "[ERROR] File changed while it was read: " << path << "\n";
    return ErrorValue{ErrorKind::FileChanged, "File-Changed"};
  }
  if (const auto bad = facts.first_invalid_utf8) {
    out << "[ERROR] File is not valid UTF-8: " << path << " (first bad byte at offset " << *bad << ")\n";
    return ErrorValue{ErrorKind::TextRefused, "Invalid-UTF-8"};
  }
  if (const auto nul = facts.first_nul) {
    out << "[ERROR] File holds a NUL character, which XML does not allow: " << path << " (at offset " << *nul
        << ")\n";
    return ErrorValue{ErrorKind::TextRefused, "NUL-Character"};
  }
  return std::nullopt;
}

}  // namespace korvane
