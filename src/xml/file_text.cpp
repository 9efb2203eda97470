#include "xml/file_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace korvane {

namespace {

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

// Pages made at once: the whole text is written right away.
char* map_pages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

// Reads up to `count` bytes, going on after interruptions; -1 on an error.
long read_fully(int fd, char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, into + done, count - done);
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

std::optional<FileText> FileText::read(const std::string& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;

  FileText text;
  // The size the file says it has, then more as long as more comes (a file
  // that grows while it is read).
  std::size_t capacity = whole_pages(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 1));
  text.data_ = map_pages(capacity);
  if (!text.data_) return std::nullopt;
  text.mapped_ = capacity;
  while (true) {
    const long n = read_fully(file.fd, text.data_ + text.size_, capacity - text.size_);
    if (n < 0) return std::nullopt;
    text.size_ += static_cast<std::size_t>(n);
    if (text.size_ < capacity) break;
    const std::size_t larger = capacity * 2;
    void* moved = ::mremap(text.data_, capacity, larger, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return std::nullopt;
    text.data_ = static_cast<char*>(moved);
    text.mapped_ = capacity = larger;
  }
  return text;
}

FileText::FileText(FileText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)) {}

FileText& FileText::operator=(FileText&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

FileText::~FileText() {
  if (data_) ::munmap(data_, mapped_);
}

void FileText::release_before(std::size_t offset) {
  const std::size_t page = page_size();
  const std::size_t until = std::min(offset, size_) / page * page;
  if (!data_ || until <= released_) return;
  ::madvise(data_ + released_, until - released_, MADV_DONTNEED);
  released_ = until;
}

}  // namespace korvane
