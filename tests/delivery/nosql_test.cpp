#include "delivery/nosql.h"
#include "context/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>

#include "delivery/json.h"
#include "delivery/local_http_server.h"
#include "notation/notation.h"

namespace korvane {
namespace {

using testing::LocalHttpServer;
using testing::ScriptedReply;

class NoSql : public ::testing::Test {
 protected:
  NoSql() : ctx(out) {}

  // `url`, `login` and `pass` are written into the settings in the notation
  // (a text in double quotes, or a word such as none).
  void configure(const std::string& url, bool append = true, const std::string& login = R"("root")",
                 const std::string& pass = R"("")") {
    ctx.config = settings_from(to_block("nosql-url: " + url + " append-subsection-name-to-nosql-url: " +
                                 (append ? "true" : "false") + " no-sql-login: " + login +
                                 " no-sql-pass: " + pass));
  }
  static std::string quoted(const std::string& text) { return mold(Value::string(text)); }

  std::ostringstream out;
  Context ctx;
};

TEST_F(NoSql, PostsTheCompactDocumentWithBasicCredentials) {
  LocalHttpServer server({ScriptedReply{201}});
  configure(quoted(server.base() + "/store/"));
  ctx.doc.sub_section_name = "purchase";
  ctx.doc.data = to_block(R"(invoice: "A-1" total: 12 parcels: [parcel: [sku: "x" qty: 2] parcel: [sku: "y" qty: 1]])");
  const std::string tree_before = mold(ctx.doc.data);

  ASSERT_TRUE(send_json_to_nosql(ctx).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/store/purchase");
  EXPECT_EQ(request.header("Authorization"), "basic cm9vdDo=");  // root and an empty password
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, json_compact(transform_data_block_to_json_ready(ctx.doc)));
  EXPECT_EQ(request.body, R"({"invoice":"A-1","total":12,"parcels":[{"sku":"x","qty":2},{"sku":"y","qty":1}]})");
  EXPECT_EQ(out.str(), "send-json-to-nosql\n[SUCCESS] Data was sended to NoSQL: " + server.base() +
                           "/store/purchase\n");
  EXPECT_EQ(mold(ctx.doc.data), tree_before);
}

TEST_F(NoSql, EmptyTreeSendsAnEmptyObject) {
  LocalHttpServer server;
  configure(quoted(server.base() + "/c"), false);
  ASSERT_TRUE(send_json_to_nosql(ctx).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "{}");
}

TEST_F(NoSql, TargetUrl) {
  struct Case {
    const char* path;
    bool append;
    std::optional<std::string> sub_section;
    const char* target;
  };
  const Case cases[] = {
      {"/store/", true, "purchase", "/store/purchase"},
      {"/store", true, "purchase", "/storepurchase"},  // no separator added
      {"/store/", false, "purchase", "/store/"},
      {"/store/", true, std::nullopt, "/store/none"},
  };
  LocalHttpServer server;
  for (const Case& c : cases) {
    configure(quoted(server.base() + c.path), c.append);
    ctx.doc.sub_section_name = c.sub_section;
    ASSERT_TRUE(send_json_to_nosql(ctx).ok()) << c.target;
    EXPECT_EQ(server.requests().back().target, c.target);
  }
}

TEST_F(NoSql, AuthorizationValue) {
  struct Case {
    const char* login;
    const char* pass;
    const char* authorization;
  };
  const Case cases[] = {
      {R"("admin")", R"("pa:ss:")", "basic YWRtaW46cGE6c3M6"},  // colons in the password kept
      {"none", R"("x")", "basic bm9uZTp4"},                      // none written as its letters
      {R"("kim")", R"("пароль")", "basic a2ltOtC/0LDRgNC+0LvRjA=="},
  };
  LocalHttpServer server;
  for (const Case& c : cases) {
    configure(quoted(server.base() + "/c"), false, c.login, c.pass);
    ASSERT_TRUE(send_json_to_nosql(ctx).ok()) << c.authorization;
    EXPECT_EQ(server.requests().back().header("Authorization"), c.authorization);
  }
}

TEST_F(NoSql, OnlyTwoHundredTwoHundredOneAndTwoHundredTwoSucceed) {
  for (int code : {200, 201, 202, 204, 400, 401, 404, 500}) {
    LocalHttpServer server({ScriptedReply{code}});
    configure(quoted(server.base() + "/c"), false);
    out.str("");
    Status status = send_json_to_nosql(ctx);
    const std::string url = server.base() + "/c";
    if (code <= 202) {
      EXPECT_TRUE(status.ok()) << code;
      EXPECT_EQ(out.str(), "send-json-to-nosql\n[SUCCESS] Data was sended to NoSQL: " + url + "\n");
    } else {
      const std::string message = "[ERROR] NoSQL response: " + std::to_string(code) + " url: " + url;
      ASSERT_FALSE(status.ok()) << code;
      EXPECT_EQ(status.error().message, message);
      EXPECT_EQ(out.str(), "send-json-to-nosql\n" + message + "\n");
    }
  }
}

TEST_F(NoSql, EmptyUrlIsRefusedAndNothingIsSent) {
  LocalHttpServer server;
  for (const char* url : {"none", R"("")", R"(" ")"}) {
    configure(url);
    out.str("");
    Status status = send_json_to_nosql(ctx);
    ASSERT_FALSE(status.ok()) << url;
    EXPECT_EQ(status.error().message, "Empty-NoSQL-credentials");
    EXPECT_EQ(out.str(), "send-json-to-nosql\n[ERROR] Empty-NoSQL-credentials\n");
  }
  EXPECT_TRUE(server.requests().empty());

  // Two blanks are not refused: they go to the request, which cannot use them.
  configure(R"("  ")", false);
  out.str("");
  EXPECT_FALSE(send_json_to_nosql(ctx).ok());
  EXPECT_EQ(out.str().rfind("send-json-to-nosql\n[ERROR] HTTP request failed: ", 0), 0u) << out.str();
}

// A request that fails prints one line with the reason and the URL, gives
// the error with the same text, and changes nothing.
TEST_F(NoSql, TransportFailureIsOneErrorLineAndChangesNothing) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/c";
  configure(quoted(url), false);
  ctx.doc.data = to_block(R"(invoice: "A-1")");
  Status status = send_json_to_nosql(ctx);
  ASSERT_FALSE(status.ok());
  const std::string& message = status.error().message;
  EXPECT_EQ(message.rfind("[ERROR] HTTP request failed: ", 0), 0u) << message;
  EXPECT_NE(message.find("onnect"), std::string::npos) << message;  // the reason is given
  EXPECT_EQ(message.substr(message.size() - url.size() - 6), " url: " + url);
  EXPECT_EQ(out.str(), "send-json-to-nosql\n" + message + "\n");
  EXPECT_EQ(mold(ctx.doc.data), R"([invoice: "A-1"])");
}

TEST_F(NoSql, PasswordInTheUrlIsMaskedInMessages) {
  LocalHttpServer server({ScriptedReply{500}});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  configure(quoted("http://user:secret@" + host + "/c"), false, R"("root")", R"("pw")");
  Status status = send_json_to_nosql(ctx);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "[ERROR] NoSQL response: 500 url: http://user:***@" + host + "/c");
  // The configured credentials are the ones sent.
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "basic cm9vdDpwdw==");

  const std::string closed = "127.0.0.1:" + std::to_string(testing::closed_loopback_port());
  configure(quoted("http://user:secret@" + closed), false);
  status = send_json_to_nosql(ctx);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find(" url: http://user:***@" + closed), std::string::npos)
      << status.error().message;
  EXPECT_EQ(out.str().find("secret"), std::string::npos) << out.str();
}

// A store that takes documents only by POST, behind each kind of redirect.
TEST_F(NoSql, RedirectsKeepTheMethodAndTheBody) {
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    LocalHttpServer server([code](const testing::ReceivedRequest& request) {
      if (request.target == "/c") return ScriptedReply{code, {{"Location", "/store/"}}};
      if (request.method != "POST" || request.body.empty()) return ScriptedReply{405};
      return ScriptedReply{201};
    });
    configure(quoted(server.base() + "/c"), false);
    ctx.doc.data = to_block(R"(invoice: "A-1")");
    out.str("");
    ASSERT_TRUE(send_json_to_nosql(ctx).ok()) << out.str();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/store/");
    EXPECT_EQ(requests[1].body, R"({"invoice":"A-1"})");
    EXPECT_EQ(requests[1].header("Authorization"), "basic cm9vdDo=");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  }
}

// The credentials are for the configured store: a redirect to another
// origin gets the document but not the Authorization field.
TEST_F(NoSql, CredentialsDoNotFollowARedirectElsewhere) {
  LocalHttpServer elsewhere({ScriptedReply{401}});
  LocalHttpServer server({ScriptedReply{307, {{"Location", elsewhere.base() + "/c"}}}});
  configure(quoted(server.base() + "/c"), false, R"("root")", R"("pw")");
  Status status = send_json_to_nosql(ctx);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "[ERROR] NoSQL response: 401 url: " + server.base() + "/c");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].method, "POST");
  EXPECT_FALSE(elsewhere.requests()[0].has_header("Authorization"));
}

TEST_F(NoSql, EndlessRedirectsFail) {
  LocalHttpServer server({ScriptedReply{302, {{"Location", "/again"}}}});
  configure(quoted(server.base() + "/c"), false);
  Status status = send_json_to_nosql(ctx);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("30"), std::string::npos) << status.error().message;
  EXPECT_EQ(server.requests().size(), 31u);
}

// The hooks of a caller that records its posts: the step before sending
// runs once, when the connection is up and before the store sees a byte,
// also through a redirect; the step after runs only on the store's success.
TEST_F(NoSql, HooksRunAroundThePostOnce) {
  std::atomic<int> steps{0};
  std::atomic<int> seen_before_request{-1};  // steps run when the store saw the first request
  LocalHttpServer server([&](const testing::ReceivedRequest& request) {
    if (request.target == "/c") {
      seen_before_request = steps.load();
      return ScriptedReply{307, {{"Location", "/store/"}}};
    }
    return ScriptedReply{201};
  });
  configure(quoted(server.base() + "/c"), false);
  ctx.doc.data = to_block(R"(invoice: "A-1")");
  int stored = 0;
  PostHooks hooks{[&] {
                    ++steps;
                    return done();
                  },
                  [&] { ++stored; }};
  ASSERT_TRUE(send_json_to_nosql(ctx, hooks).ok()) << out.str();
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(seen_before_request, 1);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(stored, 1);

  // A store that refuses: the step before ran, the step after does not.
  LocalHttpServer refusing({ScriptedReply{500}});
  configure(quoted(refusing.base() + "/c"), false);
  steps = 0;
  stored = 0;
  EXPECT_FALSE(send_json_to_nosql(ctx, hooks).ok());
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(stored, 0);

  // No connection: neither runs.
  configure(quoted("http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/c"), false);
  steps = 0;
  EXPECT_FALSE(send_json_to_nosql(ctx, hooks).ok());
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(stored, 0);
}

// A step before sending that fails gives the post up: the store sees
// nothing, and the step's error, which the step has reported, is the result.
TEST_F(NoSql, AFailedStepBeforeSendingSendsNothing) {
  LocalHttpServer server({ScriptedReply{201}});
  configure(quoted(server.base() + "/c"), false);
  ctx.doc.data = to_block(R"(invoice: "A-1")");
  bool stored = false;
  PostHooks hooks{[]() -> Status { return ErrorValue{ErrorKind::FileNotWritten, "no record"}; }, [&] { stored = true; }};
  Status status = send_json_to_nosql(ctx, hooks);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "no record");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(stored);
  EXPECT_EQ(out.str(), "send-json-to-nosql\n");
}

// A store that takes the connection and never answers: the delivery gives up
// once nothing has moved for the stall limit (set to one second here), and
// says so.
TEST_F(NoSql, AStoreThatNeverAnswersFailsOnTheStallLimit) {
  testing::SilentLoopbackServer server;
  configure(quoted(server.base() + "/c"), false);
  ctx.http_limits.stalled = std::chrono::seconds(1);
  Status status = send_json_to_nosql(ctx);
  ASSERT_FALSE(status.ok());
  const std::string& message = status.error().message;
  EXPECT_EQ(message.rfind("[ERROR] HTTP request failed: ", 0), 0u) << message;
  // libcurl's reason for a transfer below the lowest speed.
  EXPECT_NE(message.find("too slow"), std::string::npos) << message;
  EXPECT_EQ(out.str(), "send-json-to-nosql\n" + message + "\n");
}

}  // namespace
}  // namespace korvane
