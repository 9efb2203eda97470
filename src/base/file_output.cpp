#include "base/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {

namespace {

// A stream buffer writing to a file descriptor; remembers the first error.
// The system is asked to start writing out what a large file holds as it
// grows, so that the sync at its end finds little left to write. Once a file
// has grown large, its pieces go out on a thread of their own while the
// caller fills the next one.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(small_.data(), small_.data() + small_.size()); }
  ~DescriptorBuffer() override {
    if (!writer_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
  // The first error; asked once the writing is drained.
  int error() const { return error_; }
  bool drain() {
    wait_idle();
    const bool written = write_out(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    reset_put_area();
    return written;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (!hand_off()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  // While the file is small, a piece larger than the buffer goes out as it
  // is, after what the buffer holds.
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    if (!background_ && written_ >= kBackgroundFrom) start_background();
    if (background_ || count < static_cast<std::streamsize>(small_.size())) return std::streambuf::xsputn(s, count);
    if (!drain() || !write_out(s, static_cast<std::size_t>(count))) return 0;
    return count;
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  static constexpr std::size_t kWriteOutStep = std::size_t(8) << 20;
  // From this size on a file is written in the background, in pieces of
  // `kPiece` bytes.
  static constexpr std::size_t kBackgroundFrom = std::size_t(4) << 20;
  static constexpr std::size_t kPiece = std::size_t(1) << 20;

  void reset_put_area() {
    char* at = background_ ? pieces_[filling_].data() : small_.data();
    setp(at, at + (background_ ? pieces_[filling_].size() : small_.size()));
  }
  // The full buffer goes out: in the background once the file is large
  // (where a thread can be had), else here and now.
  bool hand_off() {
    if (!background_ && written_ >= kBackgroundFrom) start_background();
    if (!background_) return drain();
    wait_idle();
    if (error_ != 0) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = pieces_[filling_].data();
      pending_size_ = static_cast<std::size_t>(pptr() - pbase());
    }
    changed_.notify_all();
    filling_ ^= 1;
    reset_put_area();
    return true;
  }
  void start_background() {
    const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
    if (!write_out(pbase(), held)) return;
    try {
      pieces_[0].resize(kPiece);
      pieces_[1].resize(kPiece);
      writer_ = std::thread([this] { write_pieces(); });
    } catch (const std::exception&) {  // no thread or no memory to be had: the writing stays here
      reset_put_area();
      return;
    }
    background_ = true;
    filling_ = 0;
    reset_put_area();
  }
  void wait_idle() {
    if (!background_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pending_ == nullptr; });
  }
  void write_pieces() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return pending_ != nullptr || stop_; });
      if (!pending_) return;
      const char* at = pending_;
      const std::size_t size = pending_size_;
      lock.unlock();
      write_out(at, size);
      lock.lock();
      pending_ = nullptr;
      changed_.notify_all();
    }
  }
  bool write_out(const char* at, std::size_t count) {
    const char* const end = at + count;
    while (error_ == 0 && at < end) {
      const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(end - at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
      } else {
        at += n;
        written_ += static_cast<std::size_t>(n);
      }
    }
    if (error_ == 0 && written_ - started_ >= kWriteOutStep) {
#ifdef SYNC_FILE_RANGE_WRITE
      // Only a start: the sync at the end still waits for all of it, and
      // reports what fails.
      ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                        SYNC_FILE_RANGE_WRITE);
#endif
      started_ = written_;
    }
    return error_ == 0;
  }

  int fd_;
  // Written by whichever thread writes, read by the caller once no piece is
  // pending (the lock orders the two).
  int error_ = 0;
  std::size_t written_ = 0;  // bytes written so far
  std::size_t started_ = 0;  // bytes whose writing out was started
  std::array<char, 65536> small_{};
  // In the background: the piece being filled and the one going out.
  bool background_ = false;
  std::vector<char> pieces_[2];
  int filling_ = 0;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* pending_ = nullptr;
  std::size_t pending_size_ = 0;
  bool stop_ = false;
};

mode_t new_file_mode() {
  mode_t mask = 022;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 0666 & ~mask;
}

// The file a write to `path` replaces: the target of a symbolic link.
std::string file_replaced(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
  }
  return path;
}

ErrorValue write_error(const std::string& path, int error) {
  return ErrorValue{ErrorKind::FileNotWritten, path + " (" + std::strerror(error) + ")"};
}

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Makes the names in the folder durable.
void sync_folder(const std::string& folder) {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// `sync_name`: the folder is synced after the rename, which makes the new
// name durable as well as the content.
Status write_whole(const std::string& path, const std::function<bool(std::ostream&)>& write, FileAccess access,
                   bool sync_name) {
  const std::string target = file_replaced(path);
  const std::string folder = folder_of(target);
  const std::string name = target.substr(folder.size());
  std::string temp = folder + "." + name + ".new-XXXXXX";
  // mkstemp makes the file with mode 0600: an owner-only file is never
  // readable by others, not even for a moment.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return write_error(path, errno);

  mode_t mode = 0600;
  if (access == FileAccess::Kept) {
    struct stat st {};
    mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
  }
  int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (error == 0) {
    DescriptorBuffer buffer(fd);
    std::ostream stream(&buffer);
    const bool completed = write(stream);
    stream.flush();
    error = buffer.error();
    if (error == 0 && !completed) error = ECANCELED;
    if (error == 0 && !stream) error = EIO;
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return write_error(path, error);
  }
  // The new name itself is made durable with the folder.
  if (sync_name) sync_folder(folder);
  return done();
}

// A writer of `text` for `write_whole`.
std::function<bool(std::ostream&)> writing(std::string_view text) {
  return [text](std::ostream& out) {
    return static_cast<bool>(out.write(text.data(), static_cast<std::streamsize>(text.size())));
  };
}

}  // namespace

Status write_file_whole(const std::string& path, const std::function<bool(std::ostream&)>& write, FileAccess access) {
  return write_whole(path, write, access, true);
}

Status write_file_ahead(const std::string& path, std::string_view text) {
  return write_whole(path, writing(text), FileAccess::Kept, false);
}

Status rename_whole(const std::string& from, const std::string& to) {
  const std::string target = file_replaced(to);
  if (::rename(from.c_str(), target.c_str()) != 0) return write_error(to, errno);
  sync_folder(folder_of(target));
  return done();
}

Status write_file_whole(const std::string& path, std::string_view text, FileAccess access) {
  return write_file_whole(path, writing(text), access);
}

void replace_file(const std::string& path, std::string_view text, FileAccess access) {
  const Status written = write_file_whole(path, text, access);
  if (!written) throw Failure("access", "Can't write file: " + written.error().message);
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), reason(std::move(other.reason)), size(other.size) {}

OpenedFile::~OpenedFile() {
  if (fd >= 0) ::close(fd);
}

OpenedFile open_for_reading(const std::string& path) {
  // Looked at before it is opened: opening a device or a pipe may wait or
  // do something of its own.
  OpenedFile file;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) file.reason = std::strerror(errno);
    return file;
  }
  if (S_ISDIR(st.st_mode)) {
    file.reason = "is a folder";
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    file.reason = "not a regular file";
    return file;
  }
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0 && errno != ENOENT && errno != ENOTDIR) file.reason = std::strerror(errno);
  file.size = static_cast<std::uintmax_t>(st.st_size);
  return file;
}

std::optional<std::string> unreadable_file_reason(const std::string& path) { return open_for_reading(path).reason; }

bool report_unreadable_file(std::ostream& out, const std::string& path) {
  const std::optional<std::string> reason = unreadable_file_reason(path);
  if (reason) out << "[ERROR] File can not be read: " << path << " (" << *reason << ")\n";
  return reason.has_value();
}

LineFlushingBuffer::int_type LineFlushingBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(ch) : ch;
  if (traits_type::eq_int_type(target_->sputc(traits_type::to_char_type(ch)), traits_type::eof()))
    return traits_type::eof();
  if (!held_ && traits_type::to_char_type(ch) == '\n' && target_->pubsync() != 0) return traits_type::eof();
  return ch;
}

std::streamsize LineFlushingBuffer::xsputn(const char* text, std::streamsize count) {
  const std::streamsize put = target_->sputn(text, count);
  if (!held_ && put == count && std::char_traits<char>::find(text, static_cast<std::size_t>(count), '\n') &&
      target_->pubsync() != 0)
    return 0;
  return put;
}

int LineFlushingBuffer::sync() { return target_->pubsync(); }

void LineFlushingBuffer::hold(bool on) {
  if (held_ && !on) target_->pubsync();
  held_ = on;
}

HeldLines::HeldLines(std::ostream& out) {
  auto* lines = dynamic_cast<LineFlushingBuffer*>(out.rdbuf());
  if (!lines || lines->held()) return;
  buffer_ = lines;
  buffer_->hold(true);
}

HeldLines::~HeldLines() {
  if (buffer_) buffer_->hold(false);
}

}  // namespace korvane
