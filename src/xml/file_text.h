// The text of an XML file, read once into memory of its own. The passes of a
// parse read it from start to end; the last one gives its pages back to the
// system as it moves on, so that the text and the finished data tree do not
// both stay whole in memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class FileText {
 public:
  // The whole file; nothing when it cannot be opened or read.
  static std::optional<FileText> read(const std::string& path);

  FileText(FileText&& other) noexcept;
  FileText& operator=(FileText&& other) noexcept;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText();

  std::string_view view() const { return {data_, size_}; }

  // Gives back the whole pages that lie before `offset`. The text there reads
  // as zero bytes from then on, so nothing may read it again.
  void release_before(std::size_t offset);

 private:
  FileText() = default;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;    // bytes of the mapping (whole pages)
  std::size_t released_ = 0;  // bytes given back from the start
};

}  // namespace korvane
