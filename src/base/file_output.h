// Files written whole, and the lines of the program's output.
//
// A file that is written whole goes first into a new file in the same folder,
// which is flushed to disk and then renamed over the old one: readers see the
// old content or the new, never a part, and a failed write (a full disk, a
// file-size limit) leaves the old file as it was.
#pragma once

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

// Puts a file written whole before (at `from`, in the same folder) in place
// of `to` in one step, and makes the new name durable with the folder: what
// is to be on disk the moment an event happens is written ahead and renamed
// when it happens. The error value: "<to> (<reason>)".
Status rename_whole(const std::string& from, const std::string& to);

// The same, throwing Failure("access", "Can't write file: <path> (<reason>)")
// on failure.
void replace_file(const std::string& path, std::string_view text, FileAccess access = FileAccess::Kept);

// Why an existing path cannot be read as a file: "is a folder", or the
// system's reason ("Permission denied", "Too many levels of symbolic
// links", ...); nothing when it opens for reading, or when nothing is there
// (then the caller's missing-file message applies).
std::optional<std::string> unreadable_file_reason(const std::string& path);

// Prints "[ERROR] File can not be read: <path> (<reason>)" and answers true
// when the path exists but cannot be read as a file.
bool report_unreadable_file(std::ostream& out, const std::string& path);

// A stream buffer that hands its text on to another one line by line: each
// line reaches the other buffer, which is flushed, as soon as its line feed
// is written. The program's output goes through one, so that every line is
// seen as it is written, in the window, the batch and the one-shot run.
class LineFlushingBuffer : public std::streambuf {
 public:
  explicit LineFlushingBuffer(std::streambuf* target) : target_(target) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  std::streambuf* target_;
};

}  // namespace korvane
