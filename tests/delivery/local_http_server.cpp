#include "delivery/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace korvane::testing {

namespace {

// ASCII case-insensitive equality, used for header names and for values such as "close" and
// "100-continue".
bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Strips spaces and tabs at both ends; text that is all blanks gives "".
std::string trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE, and an error or zero return just stops sending without reporting.
void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads more bytes into `buffer`; false at the end of the stream or after the
// receive time-out.
bool read_more(int fd, std::string& buffer) {
  char chunk[4096];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Port 0 lets the kernel choose a free port, which getsockname reads back into `port`; the caller
// owns the returned descriptor.
int bind_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
  for (const auto& [field, value] : headers)
    if (same_name(field, name)) return value;
  return "";
}

bool ReceivedRequest::has_header(const std::string& name) const {
  for (const auto& field : headers)
    if (same_name(field.first, name)) return true;
  return false;
}

LocalHttpServer::LocalHttpServer(std::vector<ScriptedReply> replies) : replies_(std::move(replies)) {
  // An empty list gets one default reply, so replies_.size() - 1 in handle cannot underflow; the
  // responder constructor depends on this.
  if (replies_.empty()) replies_.push_back(ScriptedReply{});
  listener_ = bind_loopback(port_);
  if (::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("listen");
  }
  thread_ = std::thread([this] { serve(); });
}

// Delegates with an empty script, which then holds one default reply, and installs the responder
// under the lock because the serving thread may already be reading responder_.
LocalHttpServer::LocalHttpServer(Responder responder)
    : LocalHttpServer(std::vector<ScriptedReply>{}) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

LocalHttpServer::~LocalHttpServer() {
  // serve rechecks stop_ after every 20 ms poll, so join returns soon, though a request mid-read
  // can hold it up to the five-second receive time-out.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string LocalHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ReceivedRequest> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalHttpServer::serve() {
  // Accepted connections are numbered from 1, and each request is tagged with its connection's
  // number.
  int accepted = 0;
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    // A 20 ms wait, so the loop notices stop_ even when no client connects.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    // recv gives up after five seconds of silence, so a stalled client cannot hold the thread
    // forever.
    timeval limit{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string buffer;
    ++accepted;
    // The buffer carries bytes read past one request into the next on the same connection.
    while (handle(connection, accepted, buffer)) {
      // The next request, or the client's close, or the server's end.
      pollfd next{connection, POLLIN, 0};
      // Waits for more data, a hang-up or the stop; bytes already buffered skip the wait. On a
      // hang-up the next handle reads end of stream and returns false.
      while (!stop_ && buffer.empty() && ::poll(&next, 1, 20) == 0) {
      }
      if (stop_) break;
    }
    ::close(connection);
  }
}

bool LocalHttpServer::handle(int connection, int number, std::string& buffer) {
  // Reads only when nothing is buffered; an empty read (close or time-out) ends the connection.
  if (buffer.empty() && !read_more(connection, buffer)) return false;
  // Such a connection is counted and closed without any reply.
  if (static_cast<unsigned char>(buffer[0]) == 0x16) {  // TLS handshake record
    ++tls_handshakes_;
    return false;
  }
  std::size_t head_end;
  // Reads until the blank line ending the head; a connection that closes first produces no
  // recorded request.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
    if (!read_more(connection, buffer)) return false;

  ReceivedRequest request;
  std::string head = buffer.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // The method is before the first space and the target between the first and last, e.g. "POST
  // /store/purchase HTTP/1.1" gives "POST" and "/store/purchase".
  std::size_t first_blank = request_line.find(' ');
  std::size_t second_blank = request_line.rfind(' ');
  request.method = request_line.substr(0, first_blank);
  request.target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
  // Each later head line is split at its first colon, so values may contain colons; lines without
  // a colon are dropped and repeated fields are kept in order.
  while (line_end != std::string::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }

  // Answered before reading the body, since such a client holds the body back until it sees 100
  // Continue.
  if (same_name(request.header("Expect"), "100-continue")) send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n");
  std::size_t length = 0;
  // Without Content-Length the body is taken as empty.
  if (request.has_header("Content-Length")) length = std::stoul(request.header("Content-Length"));
  request.body = buffer.substr(head_end + 4);
  // If the stream ends early, the short body is kept as it is.
  while (request.body.size() < length)
    if (!read_more(connection, request.body)) break;
  // Bytes beyond Content-Length belong to the next request: with length 5 and 8 bytes read, the
  // last 3 go back to the buffer.
  buffer = request.body.size() > length ? request.body.substr(length) : std::string();
  request.body.resize(std::min(request.body.size(), length));
  request.connection = number;

  ScriptedReply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The responder wins when set. Otherwise scripted replies go in order and the last repeats, so
    // with two replies the third and later requests get the second.
    reply = responder_ ? responder_(request) : replies_[std::min(next_reply_, replies_.size() - 1)];
    ++next_reply_;
  }
  std::string text = "HTTP/1.1 " + std::to_string(reply.code) + " Scripted\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  // With keep_open_ unset, every connection closes after its reply. With it set, a connection
  // closes only when the scripted fields include Connection: close.
  bool stays_open = keep_open_;
  for (const auto& [name, value] : reply.headers)
    if (same_name(name, "Connection") && same_name(value, "close")) stays_open = false;
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  // In the default mode every reply carries Connection: close; with keep_open_ set, only a
  // scripted field can say so.
  if (!stays_open && !keep_open_) text += "Connection: close\r\n";
  text += "\r\n" + reply.body;
  send_all(connection, text);
  return stays_open;
}

// Listens without ever accepting, so connections complete in the kernel backlog and their bytes
// are never read.
SilentLoopbackServer::SilentLoopbackServer() {
  listener_ = bind_loopback(port_);
  if (::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("listen");
  }
}

SilentLoopbackServer::~SilentLoopbackServer() { ::close(listener_); }

// Binds to learn a free port, then releases it, so connecting to that port finds no listener.
int closed_loopback_port() {
  int port = 0;
  int fd = bind_loopback(port);
  ::close(fd);
  return port;
}

// Each %XX becomes one byte from its two hex digits, e.g. "a%20b" gives "a b"; a '%' with fewer
// than two characters after it is kept as it is.
std::string percent_decode(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

// Scans the &-separated pairs after '?' for an exact key match, and the first match wins; a key
// without '=' gives "". For "/c?a=1&b=x%2Fy", key "b" gives "x/y".
std::string query_value(const std::string& target, const std::string& key) {
  std::size_t query = target.find('?');
  if (query == std::string::npos) return "";
  std::size_t at = query + 1;
  // The <= lets an empty final pair after a trailing '&' be examined; `at` then passes the end and
  // the loop stops.
  while (at <= target.size()) {
    std::size_t end = target.find('&', at);
    if (end == std::string::npos) end = target.size();
    std::string pair = target.substr(at, end - at);
    std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == key) return equals == std::string::npos ? "" : percent_decode(pair.substr(equals + 1));
    at = end + 1;
  }
  return "";
}

}  // namespace korvane::testing
