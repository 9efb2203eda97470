// A small HTTP/1.1 server on a free loopback port, run on its own thread for
// the delivery tests: it records every request and answers with scripted
// replies.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // the connection it came on, counted from 1 in the order accepted
  // The first value of a header field (name without regard to case), or "".
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct ScriptedReply {
  ScriptedReply(int reply_code = 200, std::vector<std::pair<std::string, std::string>> reply_headers = {},
                std::string reply_body = {})
      : code(reply_code), headers(std::move(reply_headers)), body(std::move(reply_body)) {}
  int code;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class LocalHttpServer {
 public:
  using Responder = std::function<ScriptedReply(const ReceivedRequest&)>;

  // Replies are given in order; the last one repeats.
  explicit LocalHttpServer(std::vector<ScriptedReply> replies = {ScriptedReply{}});
  // Each reply is made from its request.
  explicit LocalHttpServer(Responder responder);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const;
  std::vector<ReceivedRequest> requests() const;
  // Connections whose first byte opened a TLS handshake (they get no reply).
  int tls_handshakes() const { return tls_handshakes_.load(); }
  // From now on a connection stays open for further requests after a reply,
  // unless the reply has "Connection: close" among its scripted fields
  // (by default every reply says so, and the connection closes).
  void keep_connections_open() { keep_open_ = true; }

 private:
  void serve();
  // One request from the connection; true when the connection stays open.
  bool handle(int connection, int number, std::string& buffer);

  int listener_ = -1;
  int port_ = 0;
  std::vector<ScriptedReply> replies_;
  Responder responder_;
  std::size_t next_reply_ = 0;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::atomic<int> tls_handshakes_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> keep_open_{false};
  std::thread thread_;
};

// A loopback port whose connections the kernel accepts but no one ever reads
// or answers.
class SilentLoopbackServer {
 public:
  SilentLoopbackServer();
  ~SilentLoopbackServer();
  SilentLoopbackServer(const SilentLoopbackServer&) = delete;
  SilentLoopbackServer& operator=(const SilentLoopbackServer&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The listening socket, for a child process that serves on it.
  int listener() const { return listener_; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

// A loopback port on which nothing listens (bound, then released).
int closed_loopback_port();

// Decodes %XX sequences of a URL query value.
std::string percent_decode(const std::string& text);

// The value of a query key in a request target, decoded ("" when absent).
std::string query_value(const std::string& target, const std::string& key);

}  // namespace korvane::testing
