// Alerts to the Telegram chat, through the Bot API method sendMessage.
#pragma once

#include <string>
#include <string_view>

#include "context/alert.h"
#include "context/context.h"

namespace korvane {

// The Bot API host used when the settings name none.
inline constexpr const char* kDefaultTelegramApiHost = "api.telegram.org";

// Hands an alert record (an ordered block of field names and values) on to
// the chat: its Alert text is made and sent. Nothing it meets reaches the
// caller.
void send_alert_to_telegram(Context& ctx, const Value& alert_record);

// The chat as the alert sender of a run.
class TelegramAlertSender : public AlertSender {
 public:
  void send(Context& ctx, const Value& alert_record) override { send_alert_to_telegram(ctx, alert_record); }
};

// The Alert text of a record: "[**Bralith** " and a line feed, then per field
// " name: value " and a line feed (values in their written form), then "]".
std::string block_to_markdown_with_linebreak(const Value& alert_record);

// POSTs the Alert text to the chat `bot-chatID` with the bot `bot-token`, over
// https to the host of the setting `telegram-api-host` (default
// api.telegram.org). The reply and any failure are ignored; the token is never
// printed.
void send_message_to_telegram(Context& ctx, std::string_view alert_text);

// The sendMessage URL of the Alert text under `base` (a scheme and a host):
// base "/bot" token "/sendMessage?chat_id=..&parse_mode=Markdown&text=..",
// each value percent-encoded.
std::string telegram_send_message_url(std::string_view base, std::string_view token,
                                      std::string_view chat_id, std::string_view alert_text);

// Sends the Alert text to a ready sendMessage URL; ignores the reply and any
// failure.
void post_alert_text(const std::string& url, std::string_view alert_text,
                     const HttpLimits& limits = {});

}  // namespace korvane
