#include "delivery/telegram.h"

#include <exception>

#include "context/config.h"
#include "delivery/http.h"
#include "notation/notation.h"

namespace korvane {

namespace {

// The Bot API host: `telegram-api-host` when the settings give a non-empty
// text, else the public host.
std::string telegram_api_host(const Settings& settings) {
  if (!settings.telegram_api_host.empty()) return settings.telegram_api_host.text();
  return kDefaultTelegramApiHost;
}

}  // namespace

std::string block_to_markdown_with_linebreak(const Value& alert_record) {
  std::string text = "[**Bralith** \n";
  if (alert_record.is_block()) {
    const Series& items = alert_record.items();
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      text += " ";
      text += mold(items[i]);
      text += " ";
      text += mold(items[i + 1]);
      text += " \n";
    }
  }
  text += "]";
  return text;
}

std::string telegram_send_message_url(std::string_view base, std::string_view token,
                                      std::string_view chat_id, std::string_view alert_text) {
  std::string url(base);
  url += "/bot";
  url += token;
  url += "/sendMessage?chat_id=";
  url += percent_encode(chat_id);
  url += "&parse_mode=Markdown&text=";
  url += percent_encode(alert_text);
  return url;
}

void post_alert_text(const std::string& url, std::string_view alert_text, const HttpLimits& limits) {
  try {
    send_request(url, alert_text, std::nullopt, "text/plain; charset=utf-8", limits);
  } catch (const std::exception&) {
    // A notification that cannot be delivered is dropped: the alert's caller
    // goes on as if it had been.
  }
}

void send_message_to_telegram(Context& ctx, std::string_view alert_text) {
  try {
    const Settings& s = settings(ctx);
    std::string url = telegram_send_message_url("https://" + telegram_api_host(s), s.bot_token.text_or_none(),
                                                s.bot_chat_id.text_or_none(), alert_text);
    post_alert_text(url, alert_text, ctx.http_limits);
  } catch (const std::exception&) {
    // Same as above: nothing reaches the caller.
  }
}

void send_alert_to_telegram(Context& ctx, const Value& alert_record) {
  try {
    send_message_to_telegram(ctx, block_to_markdown_with_linebreak(alert_record));
  } catch (...) {
    // An alert never fails its caller, whatever goes wrong in sending it.
  }
}

}  // namespace korvane
