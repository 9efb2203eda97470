// Files written whole, and the lines of the program's output.
//
// A file that is written whole goes first into a new file in the same folder,
// which is flushed to disk and then renamed over the old one: readers see the
// old content or the new, never a part, and a failed write (a full disk, a
// file-size limit) leaves the old file as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/errors.h"

namespace korvane {

// The permissions of a file written whole.
enum class FileAccess {
  Kept,       // those of the file replaced; a new file gets 0666 less the umask
  OwnerOnly,  // 0600, from the moment the new file exists
};

// Writes the file through `write`, which puts the content on the stream it is
// given and may answer false to give the write up. On success the file at
// `path` holds what was written; otherwise it is as it was, the new file is
// gone, and the error value says which file and why: "<path> (<reason>)".
// A symbolic link at `path` is followed: its target is the file replaced.
Status write_file_whole(const std::string& path, const std::function<bool(std::ostream&)>& write,
                        FileAccess access = FileAccess::Kept);
Status write_file_whole(const std::string& path, std::string_view text, FileAccess access = FileAccess::Kept);

// The same for a file written ahead of an event, whose name is made durable
// by the `rename_whole` that puts it in place when the event happens: its
// content is on disk when this returns, but nothing waits for the disk after
// the file has its name, so that the name appears just before the event.
Status write_file_ahead(const std::string& path, std::string_view text);

// Puts a file written whole before (at `from`, in the same folder) in place
// of `to` in one step, and makes the new name durable with the folder: what
// is to be on disk the moment an event happens is written ahead and renamed
// when it happens. The error value: "<to> (<reason>)".
Status rename_whole(const std::string& from, const std::string& to);

// The same, throwing Failure("access", "Can't write file: <path> (<reason>)")
// on failure.
void replace_file(const std::string& path, std::string_view text, FileAccess access = FileAccess::Kept);

// Why an existing path cannot be read as a file: "is a folder", "not a
// regular file" (a device, a pipe, a socket), or the system's reason ("Permission denied", "Too many levels of symbolic
// links", ...); nothing when it opens for reading, or when nothing is there
// (then the caller's missing-file message applies).
std::optional<std::string> unreadable_file_reason(const std::string& path);

// Prints "[ERROR] File can not be read: <path> (<reason>)" and answers true
// when the path exists but cannot be read as a file.
bool report_unreadable_file(std::ostream& out, const std::string& path);

// A path looked at and opened for reading, as `unreadable_file_reason` sees
// it: `fd` open (closed with the record) when it is a regular file that
// opened, with the size it had; otherwise `reason` says why not, or nothing
// when nothing is there. One look and one open, for a reader that goes on
// with the open file.
struct OpenedFile {
  int fd = -1;
  std::optional<std::string> reason;
  std::uintmax_t size = 0;
  OpenedFile() = default;
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&&) = delete;
  ~OpenedFile();
};
OpenedFile open_for_reading(const std::string& path);

// A stream buffer that hands its text on to another one line by line: each
// line reaches the other buffer, which is flushed, as soon as its line feed
// is written. The program's output goes through one, so that every line is
// seen as it is written, in the window, the batch and the one-shot run.
//
// While lines are held (`hold`), they gather in the other buffer and are
// handed on together when the hold ends: a batch run holds the lines of each
// document, so that a document costs one write however many lines it prints.
class LineFlushingBuffer : public std::streambuf {
 public:
  explicit LineFlushingBuffer(std::streambuf* target) : target_(target) {}
  // Holds the lines from now on (true), or hands on what was held and goes
  // back to line by line (false).
  void hold(bool on);
  bool held() const { return held_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  std::streambuf* target_;
  bool held_ = false;
};

// Holds the lines written to `out` for its lifetime, when `out` writes
// through a LineFlushingBuffer that does not hold them yet (otherwise it does
// nothing); they are handed on when it ends.
class HeldLines {
 public:
  explicit HeldLines(std::ostream& out);
  ~HeldLines();
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;

 private:
  LineFlushingBuffer* buffer_ = nullptr;
};

}  // namespace korvane
