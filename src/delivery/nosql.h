// Delivery of the converted document to the NoSQL store over HTTP.
#pragma once

#include "context/context.h"
#include "base/errors.h"
#include "delivery/http.h"

#include <functional>

namespace korvane {

// Posts the compact JSON of `ctx.doc.data` to `nosql-url` (followed directly by
// the sub-section name when `append-subsection-name-to-nosql-url` is on),
// with Basic credentials `no-sql-login` / `no-sql-pass`. Gives done on a reply
// of 200, 201 or 202; the error "Empty-NoSQL-credentials" when `nosql-url` is
// none, empty or one blank (nothing is sent); for any other reply the error
// "[ERROR] NoSQL response: <code> url: <url>"; when the request itself fails
// (no connection, a time limit, too many redirects, TLS) the error
// "[ERROR] HTTP request failed: <reason> url: <url>". Each error is also
// printed as one line; a password in the URL shows as "***". The data tree is
// never changed.
//
// `hooks` serve a caller that must remember a post durably: `before_sending`
// runs once, after the body is built and the connection is ready, just
// before the request's first byte goes; an error from it gives the post up
// (nothing is sent, nothing more is printed) and is the result. `on_stored`
// runs as soon as the store has answered with success, before anything is
// printed, so that no pause after the answer lies between the two.
// `connection`, when given, carries the post (and is kept open for the next
// one); otherwise a connection of its own.
struct PostHooks {
  std::function<Status()> before_sending;
  std::function<void()> on_stored;
};

Status send_json_to_nosql(Context& ctx, const PostHooks& hooks = {}, HttpConnection* connection = nullptr);

}  // namespace korvane
