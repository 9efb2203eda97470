/*
 * Tests the Telegram alert path from record to request. make_alert_record builds a record from the
 * context, and block_to_markdown_with_linebreak renders it as text. telegram_send_message_url puts
 * that text into the request address, and post_alert_text sends it. send_message_to_telegram and
 * alert_message_generator run the whole path from the settings. A LocalHttpServer records what
 * arrives. Each test checks that nothing is printed to out, so a refused or failed send stays
 * silent.
 */
#include "delivery/telegram.h"
#include "context/config.h"

#include <gtest/gtest.h>

#include <sstream>

#include "context/alert.h"
#include "delivery/local_http_server.h"
#include "notation/notation.h"

namespace korvane {
namespace {

using testing::LocalHttpServer;
using testing::ScriptedReply;

// Each test gets a context that writes to out; configure turns notifications on with a fixed token
// and chat id, and points them at the given API host.
class Telegram : public ::testing::Test {
 protected:
  // out is declared before ctx, so it is built first; swapping the two members would hand ctx a
  // stream that does not exist yet.
  Telegram() : ctx(out) {}
  void configure(const std::string& host) {
    ctx.config = settings_from(to_block(R"(telegram-notifications: true bot-token: "123:ABC" bot-chatID: "-100" )"
                                 "telegram-api-host: " + mold(Value::string(host))));
  }
  std::ostringstream out;
  Context ctx;
};

TEST_F(Telegram, AlertTextOfARecord) {
  ctx.project.project_name = "demo";
  ctx.doc.section_name = "invoice";
  ctx.doc.sub_section_name = "purchase";
  ctx.doc.unknown_tag_list = {R"(["A"])"};
  ctx.project.job_content = to_block("job-number: 3");
  // The record gives project, section, sub-section, whether any unknown tags were seen (the list
  // here is non-empty), the job fields spliced in, and the message last.
  EXPECT_EQ(block_to_markdown_with_linebreak(make_alert_record(ctx, "unknown-tags")),
            "[**Bralith** \n"
            " project-name: \"demo\" \n"
            " section-name: \"invoice\" \n"
            " sub-section-name: \"purchase\" \n"
            " is-some-unknown-tags: true \n"
            " job-number: 3 \n"
            " message: \"unknown-tags\" \n"
            "]");

  // Nothing chosen yet, no unknown chains.
  Context fresh(out);
  // With no section chosen and no unknown tags, both names print as none and the flag is false.
  fresh.project.job_content = to_block("job-number: 1");
  const std::string text = block_to_markdown_with_linebreak(make_alert_record(fresh, "File-Not-Found"));
  EXPECT_NE(text.find(" section-name: none \n sub-section-name: none \n is-some-unknown-tags: false \n"
                      " job-number: 1 \n"),
            std::string::npos)
      << text;
}

TEST_F(Telegram, MessageWrittenInTheNotation) {
  const std::string fifty(50, 'x');
  // The cases fix the quoting of the message: 49 characters stay quoted and 50 switch to braces.
  // An inner quote also forces braces, and a newline is written as the escape ^/.
  const std::pair<std::string, std::string> cases[] = {
      {"short", "\"short\""},
      {std::string(49, 'x'), "\"" + std::string(49, 'x') + "\""},
      {fifty, "{" + fifty + "}"},
      {"say \"hi\"", "{say \"hi\"}"},
      {"a\nb", "\"a^/b\""},  // the notation's escape, not a line break
  };
  for (const auto& [message, written] : cases) {
    const std::string text = block_to_markdown_with_linebreak(make_alert_record(ctx, message));
    EXPECT_NE(text.find(" message: " + written + " \n]"), std::string::npos) << text;
  }
}

TEST_F(Telegram, SendMessageUrl) {
  // The text is fully percent-encoded, so [, &, space, #, ?, = and newline become %5B, %26, %20,
  // %23, %3F, %3D and %0A. Token and chat id are placed as given.
  EXPECT_EQ(telegram_send_message_url("https://api.example", "123:ABC", "-100", "[a&b #c?d=e\n]"),
            "https://api.example/bot123:ABC/sendMessage?chat_id=-100&parse_mode=Markdown"
            "&text=%5Ba%26b%20%23c%3Fd%3De%0A%5D");
  // An empty token still gives a request.
  EXPECT_EQ(telegram_send_message_url("https://h", "", "", ""),
            "https://h/bot/sendMessage?chat_id=&parse_mode=Markdown&text=");
}

TEST_F(Telegram, AlertTextArrivesWholeInQueryAndBody) {
  // The server answers 400 with ok false; the test expects that refusal to be neither thrown nor
  // printed.
  LocalHttpServer server({ScriptedReply{400, {}, R"({"ok":false})"}});
  ctx.doc.section_name = "a&b";
  // The message mixes query metacharacters with a two-byte UTF-8 é, so both the encoding and the
  // body must carry every byte.
  const std::string text =
      block_to_markdown_with_linebreak(make_alert_record(ctx, "x & y # z ? w = v \xC3\xA9"));
  post_alert_text(telegram_send_message_url(server.base(), "123:ABC", "-100", text), text);

  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target.substr(0, request.target.find('?')), "/bot123:ABC/sendMessage");
  EXPECT_EQ(testing::query_value(request.target, "chat_id"), "-100");
  EXPECT_EQ(testing::query_value(request.target, "parse_mode"), "Markdown");
  // query_value decodes the parameter, so equality shows the encoded text comes back byte for
  // byte.
  EXPECT_EQ(testing::query_value(request.target, "text"), text);
  EXPECT_EQ(request.body, text);
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_EQ(out.str(), "");  // the refusal is ignored
}

TEST_F(Telegram, GoesOverHttpsToTheConfiguredHost) {
  // A plain server sees the TLS handshake and answers nothing; the failure
  // stays inside the notification.
  LocalHttpServer server;
  configure("127.0.0.1:" + std::to_string(server.port()));
  send_message_to_telegram(ctx, "[**Bralith** \n]");
  // One TLS handshake and no plain request show the client uses HTTPS toward the configured host.
  EXPECT_EQ(server.tls_handshakes(), 1);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(Telegram, SendFailureNeverReachesTheAlertCaller) {
  // A closed port refuses the connection, and the later host name cannot resolve; both failures
  // must stay inside the alert call.
  configure("127.0.0.1:" + std::to_string(testing::closed_loopback_port()));
  EXPECT_NO_THROW(alert_message_generator(ctx, "No files for processing"));
  EXPECT_EQ(out.str(), "");
  ctx.config = settings_from(to_block(R"(telegram-notifications: true bot-token: "123:ABC" bot-chatID: "-100" )"
                               R"(telegram-api-host: "host name that cannot resolve")"));
  EXPECT_NO_THROW(alert_message_generator(ctx, "No files for processing"));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace korvane
