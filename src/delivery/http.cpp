#include "delivery/http.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "base/errors.h"
#include "base/text.h"

namespace korvane {

namespace {

// Redirect replies are followed up to this many times; a loop beyond it is a
// transport failure.
constexpr long kMaxRedirects = 30;

// A connection kept open is used again only within this many seconds of its
// last request.
constexpr long kMaxIdleSecondsForReuse = 2;

// libcurl counts a stalled transfer in whole seconds.
long stalled_seconds(const HttpLimits& limits) {
  auto seconds = std::chrono::ceil<std::chrono::seconds>(limits.stalled).count();
  return static_cast<long>(std::max<decltype(seconds)>(seconds, 1));
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t collect_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string trim_blanks(std::string_view text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  std::size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

// One header line of a reply. A status line starts a new reply (an interim
// 100 Continue or a redirect), so the fields gathered so far are dropped.
size_t collect_header(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(target);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers->emplace_back(trim_blanks(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)));
  }
  return size * count;
}

// Bytes that are not valid UTF-8 are read one character per byte (Latin-1).
std::string as_utf8_text(std::string bytes) {
  if (!first_invalid_utf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

void check(CURLcode code, const char* what) {
  if (code != CURLE_OK)
    throw Failure("access", std::string("HTTP request could not be set up (") + what +
                                "): " + curl_easy_strerror(code));
}

// The caller's step before a request's first byte goes: run once, whatever
// libcurl calls again (a redirect, a retry on a new connection); what it
// throws is kept and thrown again when libcurl has returned.
struct BeforeSending {
  const std::function<bool()>& step;
  bool ran = false;
  bool refused = false;
  std::exception_ptr thrown;

  // False when the step gave the request up.
  bool go_on() {
    if (!ran) {
      ran = true;
      try {
        refused = !step();
      } catch (...) {
        thrown = std::current_exception();
        refused = true;
      }
    }
    return !refused;
  }

  void rethrow_or_refuse() const {
    if (thrown) std::rethrow_exception(thrown);
    if (refused) throw Failure("access", "HTTP request given up before it was sent");
  }
};

#if CURL_AT_LEAST_VERSION(7, 80, 0)
int run_before_sending(void* data, char*, char*, int, int) {
  return static_cast<BeforeSending*>(data)->go_on() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}
#endif

}  // namespace

std::string basic_authorization(std::string_view login, std::string_view password) {
  std::string pair;
  pair.reserve(login.size() + 1 + password.size());
  pair.append(login).append(":").append(password);
  std::string encoded(4 * ((pair.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                               reinterpret_cast<const unsigned char*>(pair.data()),
                               static_cast<int>(pair.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "basic " + encoded;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0x0F]);
    }
  }
  return encoded;
}

std::string mask_url_password(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t authority = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at == std::string_view::npos || at < authority) return std::string(url);
  std::size_t colon = url.find(':', authority);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  std::string masked(url.substr(0, colon + 1));
  masked += "***";
  masked += url.substr(at);
  return masked;
}

struct HttpConnection::Handle {
  std::unique_ptr<CURL, EasyDeleter> curl;
};

HttpConnection::HttpConnection() = default;
HttpConnection::~HttpConnection() = default;

HttpReply send_request(std::string_view url, std::string_view body,
                       const std::optional<BasicCredentials>& credentials,
                       std::string_view content_type, const HttpLimits& limits) {
  HttpConnection connection;
  return connection.send(url, body, credentials, content_type, limits);
}

namespace {

// The request's header fields: the credentials, the body's type, and no
// waiting for an interim "100 Continue".
std::unique_ptr<curl_slist, ListDeleter> request_headers(const std::optional<BasicCredentials>& credentials,
                                                         std::string_view content_type) {
  std::unique_ptr<curl_slist, ListDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (!grown) throw Failure("access", "HTTP request could not be set up: out of memory");
    header_list.release();
    header_list.reset(grown);
  };
  if (credentials)
    add_header("Authorization: " + basic_authorization(credentials->login, credentials->password));
  add_header("Content-Type: " + std::string(content_type));
  // libcurl would ask for an interim "100 Continue" before a large body and
  // wait up to a second for a peer that sends none: the body goes at once.
  add_header("Expect:");
  return header_list;
}

// Where the request goes and how: the protocols, redirects, time limits and
// certificate checks.
void set_connection_options(CURL* curl, const std::string& target, const HttpLimits& limits) {
  check(curl_easy_setopt(curl, CURLOPT_URL, target.c_str()), "URL");
#if CURL_AT_LEAST_VERSION(7, 85, 0)
  check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
  check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "redirect protocols");
#else
  check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS), "protocols");
  check(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS),
        "redirect protocols");
#endif
  check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L), "signals");
  check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L), "redirects");
  check(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects), "redirect limit");
  // A POST stays a POST, with its body, after 301, 302 and 303 as well.
  check(curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL)), "redirect method");
  check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())), "connection time-out");
  check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L), "stall limit");
  check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stalled_seconds(limits)), "stall time-out");
  check(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole_request.count())), "request time-out");
#if CURL_AT_LEAST_VERSION(7, 65, 0)
  // A connection idle for longer may be the one the peer is closing just
  // then (servers commonly close idle ones after 5 seconds).
  check(curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kMaxIdleSecondsForReuse), "connection reuse");
#endif
  check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L), "certificate check");
  check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L), "host name check");
}

// What is sent (a POST of the body with the header fields) and where the
// reply's body, header fields and error text go.
void set_exchange_options(CURL* curl, std::string_view body, curl_slist* header_list, std::string& body_bytes,
                          HttpReply& reply, char* error_text) {
  check(curl_easy_setopt(curl, CURLOPT_POST, 1L), "method");
  check(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data()), "body");
  check(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
        "body size");
  check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list), "header fields");
  check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body), "reply body");
  check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_bytes), "reply body");
  check(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header), "reply header fields");
  check(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers), "reply header fields");
  check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text), "error text");
}

// The caller's step, run once the connection is ready to send.
void set_step_before_sending(CURL* curl, BeforeSending& before) {
#if CURL_AT_LEAST_VERSION(7, 80, 0)
  check(curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, run_before_sending), "step before sending");
  check(curl_easy_setopt(curl, CURLOPT_PREREQDATA, &before), "step before sending");
#else
  static_cast<void>(curl);
  // No hook at the moment the connection is ready: the step runs before
  // the connection is made.
  if (!before.go_on()) before.rethrow_or_refuse();
#endif
}

}  // namespace

HttpReply HttpConnection::send(std::string_view url, std::string_view body,
                               const std::optional<BasicCredentials>& credentials, std::string_view content_type,
                               const HttpLimits& limits, const std::function<bool()>& before_sending) {
  global_init_once();
  if (!handle_) {
    std::unique_ptr<CURL, EasyDeleter> made(curl_easy_init());
    if (!made) throw Failure("access", "HTTP request could not be set up: no libcurl handle");
    handle_ = std::make_unique<Handle>(Handle{std::move(made)});
  }
  CURL* curl = handle_->curl.get();
  // The options point into this call (header list, body, buffers): they go
  // when it ends, however it ends. The open connection stays for the next.
  struct ResetOptions {
    CURL* curl;
    ~ResetOptions() { curl_easy_reset(curl); }
  } reset_options{curl};

  const std::unique_ptr<curl_slist, ListDeleter> header_list = request_headers(credentials, content_type);
  const std::string target(url);
  HttpReply reply;
  std::string body_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  set_connection_options(curl, target, limits);
  set_exchange_options(curl, body, header_list.get(), body_bytes, reply, error_text);
  BeforeSending before{before_sending, false, false, {}};
  if (before_sending) set_step_before_sending(curl, before);

  CURLcode result = curl_easy_perform(curl);
  before.rethrow_or_refuse();
  if (result != CURLE_OK) {
    std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    throw Failure("access", "HTTP request failed: " + reason);
  }
  check(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.code), "status code");
  reply.raw = as_utf8_text(std::move(body_bytes));
  return reply;
}

}  // namespace korvane
