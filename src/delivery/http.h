// The one HTTP request routine of the system (libcurl, easy interface).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/http_limits.h"

namespace korvane {

// The reply to a request: status code, header fields of the final reply (after
// any redirects) in the order received, and the body as UTF-8 text (bytes that
// are not valid UTF-8 are taken one character per byte).
struct HttpReply {
  long code = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string raw;
};

struct BasicCredentials {
  std::string login;
  std::string password;
};

// POSTs `body` unchanged to `url` and waits for the reply. Header fields set
// here, in this order: Authorization ("basic" and the Base64 of
// login:password) when credentials are given, then Content-Type; the body
// follows the header at once, whatever its size (no "Expect: 100-continue"
// and no wait for an interim answer). Redirects
// (at most 30, to http or https only) are followed with the same method and
// body, 301, 302 and 303 included; HTTPS peers must present a valid
// certificate for the host name. Only http and https are spoken.
// Time limits as `limits` gives them (by default 10 seconds to connect, 30
// seconds without a byte moving, 600 seconds for the whole request).
// A transport failure (no connection, name not resolved, TLS failure, a time
// limit reached, too many redirects, a URL that cannot be used) throws Failure
// of kind "access"; its message never holds a password.
HttpReply send_request(std::string_view url, std::string_view body,
                       const std::optional<BasicCredentials>& credentials,
                       std::string_view content_type, const HttpLimits& limits = {});

// A connection kept open between requests, for a caller that sends many:
// a request sent through it goes over the connection of the request before
// when the peer kept that open (HTTP keep-alive) and it was used less than
// two seconds ago, and over a new one otherwise. Each request is the one
// `send_request` sends, with the same limits and checks. One thread at a time.
class HttpConnection {
 public:
  HttpConnection();
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // `before_sending`, when given, runs once, when the connection for the
  // request is ready and just before its first byte goes (a reused
  // connection found closed, or a redirect, does not run it again); when it
  // answers false, or throws, nothing is sent and `send` throws Failure (or
  // what it threw). When no connection can be made it does not run at all.
  HttpReply send(std::string_view url, std::string_view body, const std::optional<BasicCredentials>& credentials,
                 std::string_view content_type, const HttpLimits& limits = {},
                 const std::function<bool()>& before_sending = {});

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// The Authorization value of Basic credentials: "basic", a blank and the
// Base64 (with padding, no line breaks) of login ":" password.
std::string basic_authorization(std::string_view login, std::string_view password);

// RFC 3986 percent-encoding: every byte outside letters, digits, "-", ".",
// "_" and "~" becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// The URL with the password of its user part, if any, replaced by "***", for
// messages ("https://u:secret@h/x" gives "https://u:***@h/x").
std::string mask_url_password(std::string_view url);

}  // namespace korvane
