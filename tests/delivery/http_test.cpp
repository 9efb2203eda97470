#include "delivery/http.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/errors.h"
#include "delivery/local_http_server.h"

namespace korvane {
namespace {

using testing::LocalHttpServer;
using testing::ScriptedReply;

TEST(Http, ReplyRecordHoldsCodeFieldsAndBodyText) {
  LocalHttpServer server({ScriptedReply{418, {{"X-Store", " kept "}}, "caf\xE9"},
                          ScriptedReply{200, {}, "caf\xC3\xA9 \xE2\x82\xAC"}});
  HttpReply reply = send_request(server.base() + "/a?b=1", "payload", std::nullopt, "text/plain");
  EXPECT_EQ(reply.code, 418);
  bool found = false;
  for (const auto& [name, value] : reply.headers)
    if (name == "X-Store") found = value == "kept";
  EXPECT_TRUE(found);
  EXPECT_EQ(reply.raw, "caf\xC3\xA9");  // a byte that is not UTF-8 read as one character

  reply = send_request(server.base() + "/a", "payload", std::nullopt, "text/plain");
  EXPECT_EQ(reply.raw, "caf\xC3\xA9 \xE2\x82\xAC");  // valid UTF-8 unchanged

  const auto first = server.requests().at(0);
  EXPECT_EQ(first.target, "/a?b=1");
  EXPECT_EQ(first.body, "payload");
  EXPECT_FALSE(first.has_header("Authorization"));
  EXPECT_EQ(first.header("Content-Type"), "text/plain");
}

TEST(Http, AuthorizationComesBeforeContentTypeAndBodyIsUnchanged) {
  LocalHttpServer server;
  const std::string body = "{\"a\":\"\xC3\xA9 & =\"}\n";
  send_request(server.base(), body, BasicCredentials{"u", "p:w"}, "application/json");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.body, body);
  int authorization = -1, content_type = -1;
  for (std::size_t i = 0; i < request.headers.size(); ++i) {
    if (request.headers[i].first == "Authorization") authorization = static_cast<int>(i);
    if (request.headers[i].first == "Content-Type") content_type = static_cast<int>(i);
  }
  ASSERT_GE(authorization, 0);
  EXPECT_LT(authorization, content_type);
  EXPECT_EQ(request.headers[authorization].second, basic_authorization("u", "p:w"));
  EXPECT_EQ(basic_authorization("u", "p:w"), "basic dTpwOnc=");
}

// Requests through one connection share it while the peer keeps it open; a
// body of any size follows its header at once, without asking the peer for
// an interim answer first (libcurl asks for bodies over 1 MB).
TEST(Http, KeptConnectionCarriesTheNextRequestAndLargeBodiesGoAtOnce) {
  LocalHttpServer server({ScriptedReply{201}, ScriptedReply{201}, ScriptedReply{201, {{"Connection", "close"}}},
                          ScriptedReply{201}});
  server.keep_connections_open();
  const std::string large(2 * 1024 * 1024 + 1, 'x');
  {
    HttpConnection connection;
    for (const std::string& body : {std::string("{}"), large, std::string("{\"a\":1}"), std::string("{\"b\":2}")})
      EXPECT_EQ(connection.send(server.base() + "/db", body, BasicCredentials{"u", "p"}, "application/json").code,
                201);
  }
  send_request(server.base() + "/db", large, std::nullopt, "application/json");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  // The third reply closed the connection: the fourth request opened another;
  // a request on its own has one of its own.
  const int expected_connection[] = {1, 1, 1, 2, 3};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].connection, expected_connection[i]);
    EXPECT_FALSE(requests[i].has_header("Expect"));
    EXPECT_EQ(requests[i].header("Authorization"), i < 4 ? basic_authorization("u", "p") : "");
  }
  EXPECT_EQ(requests[1].body, large);
  EXPECT_EQ(requests[4].body, large);
  EXPECT_EQ(requests[3].body, "{\"b\":2}");
}

TEST(Http, OnlyHttpAndHttpsAreSpokenAlsoOnRedirects) {
  EXPECT_THROW(send_request("file:///etc/hostname", "", std::nullopt, "text/plain"), Failure);
  EXPECT_THROW(send_request("ftp://127.0.0.1/", "", std::nullopt, "text/plain"), Failure);
  LocalHttpServer server({ScriptedReply{302, {{"Location", "file:///etc/hostname"}}}});
  EXPECT_THROW(send_request(server.base(), "", std::nullopt, "text/plain"), Failure);
}

TEST(Http, RedirectLoopIsATransportFailure) {
  LocalHttpServer server({ScriptedReply{307, {{"Location", "/again"}}}});
  EXPECT_THROW(send_request(server.base(), "x", std::nullopt, "text/plain"), Failure);
}

// An HTTPS server with a self-signed certificate must be refused: the chain is
// checked. The test listens itself and hands the socket to a Python TLS
// server, so the request never waits for the server to start. Needs python3
// and the openssl tool; skipped without them.
TEST(Http, UntrustedCertificateIsATransportFailure) {
  if (std::system("command -v python3 >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 or openssl missing";
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("korvane-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                         "-days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                         d + "/key.pem -out " + d + "/cert.pem >/dev/null 2>&1").c_str()),
            0);
  std::ofstream(dir / "serve.py") << R"(import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1] + "/cert.pem", sys.argv[1] + "/key.pem")
listener = socket.socket(fileno=3)
try:
    connection, _ = listener.accept()
    tls = context.wrap_socket(connection, server_side=True)
    tls.recv(65536)
    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    tls.close()
except Exception:
    pass
)";
  testing::SilentLoopbackServer socket;
  pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(socket.listener(), 3) < 0) std::_Exit(126);
    ::execlp("python3", "python3", (dir / "serve.py").c_str(), d.c_str(), nullptr);
    std::_Exit(127);
  }
  EXPECT_THROW(send_request("https://127.0.0.1:" + std::to_string(socket.port()) + "/", "x", std::nullopt,
                            "text/plain"),
               Failure);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  fs::remove_all(dir);
}

// The time limits are the caller's: a peer that takes the connection and never
// answers ends the request at the whole-request limit or, sooner, the stall
// limit, each with libcurl's own reason.
TEST(Http, TimeLimitsAreTheCallersParameters) {
  struct Case {
    HttpLimits limits;
    std::string reason;
  };
  const Case cases[] = {
      {{std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::milliseconds(300)}, "timed out"},
      {{std::chrono::seconds(10), std::chrono::milliseconds(400), std::chrono::seconds(30)}, "too slow"},
  };
  for (const Case& c : cases) {
    testing::SilentLoopbackServer server;
    try {
      send_request(server.base(), "x", std::nullopt, "text/plain", c.limits);
      ADD_FAILURE() << "no failure for " << c.reason;
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.reason), std::string::npos) << failure.what();
    }
  }
}

TEST(Http, PercentEncoding) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b&c#d?e=f/g:h\n"), "a%20b%26c%23d%3Fe%3Df%2Fg%3Ah%0A");
  EXPECT_EQ(percent_encode("\xC3\xA9+%"), "%C3%A9%2B%25");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(Http, PasswordOfAUrlIsMasked) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://u:secret@host:8080/p?q=a@b", "https://u:***@host:8080/p?q=a@b"},
      {"http://u:p@ss@host/x", "http://u:***@host/x"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host:80", "http://host:80"},
      {"not a url", "not a url"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(mask_url_password(url), masked) << url;
}

}  // namespace
}  // namespace korvane
