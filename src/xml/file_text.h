// The text of an XML file, read once into memory of its own. The passes of a
// parse read it from start to end; the last one gives its pages back to the
// system as it moves on, so that the text and the finished data tree do not
// both stay whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace korvane {

class FileText {
 public:
  // The whole file, up to the size it has when it is opened; nothing when it
  // cannot be opened or read, or is no regular file (a folder, a device, a
  // pipe). A large file is read by several threads at once, into memory
  // backed by huge pages where the system gives them. A file that shrinks
  // while it is read gives the text read so far, with `facts`, when given,
  // marked `cut_short`.
  static std::optional<FileText> read(const std::string& path, struct TextFacts* facts = nullptr);
  // The same from a descriptor open for reading, which stays open. With
  // `facts`, the text is also examined as `examine_text` does, a large one
  // in the same sweep that reads it, each block while it is fresh in the
  // cache.
  static std::optional<FileText> read(int fd, struct TextFacts* facts = nullptr);
  // Called, when set, with the descriptor once the file's size is taken and
  // before its bytes are read: the tests change the file there.
  static inline void (*before_reading)(int fd) = nullptr;

  FileText(FileText&& other) noexcept;
  FileText& operator=(FileText&& other) noexcept;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText();

  std::string_view view() const { return {data_, size_}; }

  // Gives back the whole pages that lie before `offset` (huge pages, for a
  // text read into them). The text there reads as zero bytes from then on,
  // so nothing may read it again.
  void release_before(std::size_t offset);

 private:
  FileText() = default;
  // The memory for a text of `stated` bytes: the heap for a small one,
  // pages (huge ones when read side by side) for a larger one.
  bool allocate(std::size_t stated, bool side_by_side);
  void free_text();
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;    // bytes of the mapping (whole pages)
  std::size_t released_ = 0;  // bytes given back from the start
  std::size_t page_ = 0;      // bytes of the pages given back at once
  bool heap_ = false;         // a small text, in the heap: nothing is given back early
};

// What a parse needs to know of a text before it uses it, found in one
// sweep over it, in chunks of at least `min_chunk` bytes checked side by side.
struct TextFacts {
  std::optional<std::size_t> first_invalid_utf8;  // as first_invalid_utf8 gives it
  std::optional<std::size_t> first_nul;           // offset of the first NUL character
  std::uint32_t crc32 = 0;                         // zlib's CRC-32 of the bytes
  // The file held fewer bytes than its size said when it was opened: it
  // shrank while it was read, and the text is a cut piece of it.
  bool cut_short = false;
};
TextFacts examine_text(std::string_view text, std::size_t min_chunk = std::size_t(4) << 20);

// Why a text read for a parse or a detection is refused: the file changed
// (shrank) while it was read, it is not valid UTF-8 (the reader works on
// characters), or it holds a NUL character, which no XML document may. The
// reason is printed to `out`; nothing when the text is fit.
std::optional<ErrorValue> refusal_of_text(std::ostream& out, const std::string& path, const TextFacts& facts);

}  // namespace korvane
