/*
 * Sends the document's data tree as compact JSON by HTTP POST to the NoSQL URL from the settings,
 * and reports the outcome on `ctx.out` and in the returned Status. The URL and credentials come
 * from the settings. The body is built once, before any connection is made. The caller may supply
 * a connection to reuse and hooks that run just before sending and after a successful store.
 */
#include "delivery/nosql.h"

#include <optional>
#include <string>

#include "context/config.h"
#include "delivery/http.h"
#include "delivery/json.h"
#include "notation/notation.h"

namespace korvane {

Status send_json_to_nosql(Context& ctx, const PostHooks& hooks, HttpConnection* connection) {
  ctx.out << "send-json-to-nosql\n";
  const Settings& s = settings(ctx);
  // An empty URL, or one of a single blank, counts as unset, and nothing is sent.
  if (s.nosql_url.empty() || s.nosql_url.text() == " ") {
    ctx.out << "[ERROR] Empty-NoSQL-credentials\n";
    return ErrorValue{ErrorKind::NoCredentials, "Empty-NoSQL-credentials"};
  }
  std::string url = s.nosql_url.text();
  if (s.append_subsection_name_to_nosql_url.on())
    url += ctx.doc.sub_section_name.value_or("none");
  const std::string shown_url = mask_url_password(url);
  const std::string body = json_compact(transform_data_block_to_json_ready(ctx.doc));
  BasicCredentials credentials{s.no_sql_login.text_or_none(), s.no_sql_pass.text_or_none()};

  std::optional<Status> ready;  // the caller's step, once it has run
  std::function<bool()> before_sending;
  if (hooks.before_sending)
    before_sending = [&] {
      ready = hooks.before_sending();
      return ready->ok();
    };
  HttpConnection own;
  HttpReply reply;
  try {
    // Without a given connection, a fresh one serves this request alone.
    reply = (connection ? *connection : own)
                .send(url, body, credentials, "application/json", ctx.http_limits, before_sending);
  } catch (const Failure& failure) {
    if (ready && !ready->ok()) return *ready;  // given up by the caller's step, which says why
    // Reported like a refusal by the store: one line, and an error to the
    // caller, which treats both alike.
    std::string message = "[ERROR] " + std::string(failure.what()) + " url: " + shown_url;
    ctx.out << message << "\n";
    return ErrorValue{ErrorKind::StoreRefused, message};
  }

  // Only 200, 201 and 202 count as stored; any other final code, 204 included, is reported as a
  // refusal.
  if (reply.code == 200 || reply.code == 201 || reply.code == 202) {
    if (hooks.on_stored) hooks.on_stored();
    ctx.out << "[SUCCESS] Data was sended to NoSQL: " << shown_url << "\n";
    return done();
  }
  std::string message = "[ERROR] NoSQL response: " + std::to_string(reply.code) + " url: " + shown_url;
  ctx.out << message << "\n";
  return ErrorValue{ErrorKind::StoreRefused, message};
}

}  // namespace korvane
