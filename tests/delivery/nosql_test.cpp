#include "delivery/nosql.h"

#include <gtest/gtest.h>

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
    ctx.config = to_map(to_block("nosql-url: " + url + " append-subsection-name-to-nosql-url: " +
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
  ctx.parser.sub_section_name = "purchase";
  ctx.data = to_block(R"(invoice: "A-1" total: 12 parcels: [parcel: [sku: "x" qty: 2] parcel: [sku: "y" qty: 1]])");
  const std::string tree_before = mold(ctx.data);

  ASSERT_TRUE(send_json_to_nosql(ctx).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/store/purchase");
  EXPECT_EQ(request.header("Authorization"), "basic cm9vdDo=");  // root and an empty password
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, json_compact(transform_data_block_to_json_ready(ctx)));
  EXPECT_EQ(request.body, R"({"invoice":"A-1","total":12,"parcels":[{"sku":"x","qty":2},{"sku":"y","qty":1}]})");
  EXPECT_EQ(out.str(), "send-json-to-nosql\n[SUCCESS] Data was sended to NoSQL: " + server.base() +
                           "/store/purchase\n");
  EXPECT_EQ(mold(ctx.data), tree_before);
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
    ctx.parser.sub_section_name = c.sub_section;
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
  for (int code : {200, 201, 202, 204, 400, 404, 500}) {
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
  EXPECT_THROW(send_json_to_nosql(ctx), Failure);
}

TEST_F(NoSql, TransportFailureIsRaisedAndChangesNothing) {
  configure(quoted("http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/c"), false);
  ctx.data = to_block(R"(invoice: "A-1")");
  try {
    send_json_to_nosql(ctx);
    FAIL() << "a refused connection must be raised";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.kind(), "access");
    EXPECT_NE(std::string(failure.what()).find("/c"), std::string::npos) << failure.what();
  }
  EXPECT_EQ(out.str(), "send-json-to-nosql\n");
  EXPECT_EQ(mold(ctx.data), R"([invoice: "A-1"])");
}

TEST_F(NoSql, PasswordInTheUrlIsMaskedInMessages) {
  LocalHttpServer server({ScriptedReply{500}});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  configure(quoted("http://user:secret@" + host + "/c"), false, R"("root")", R"("pw")");
  Status status = send_json_to_nosql(ctx);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "[ERROR] NoSQL response: 500 url: http://user:***@" + host + "/c");
  EXPECT_EQ(out.str().find("secret"), std::string::npos);
  // The configured credentials are the ones sent.
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "basic cm9vdDpwdw==");

  configure(quoted("http://user:secret@127.0.0.1:" + std::to_string(testing::closed_loopback_port())), false);
  try {
    send_json_to_nosql(ctx);
    FAIL() << "a refused connection must be raised";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()).find("secret"), std::string::npos) << failure.what();
  }
}

TEST_F(NoSql, RedirectIsFollowedWithTheSameBodyAndCredentials) {
  LocalHttpServer server({ScriptedReply{307, {{"Location", "/moved"}}}, ScriptedReply{202}});
  configure(quoted(server.base() + "/c"), false);
  ctx.data = to_block(R"(invoice: "A-1")");
  ASSERT_TRUE(send_json_to_nosql(ctx).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/moved");
  EXPECT_EQ(requests[1].body, R"({"invoice":"A-1"})");
  EXPECT_EQ(requests[1].header("Authorization"), "basic cm9vdDo=");
}

}  // namespace
}  // namespace korvane
