// Alerts to the Telegram chat.
#pragma once

#include "app/context.h"

namespace korvane {

// Hands an alert record (an ordered block of field names and values) on to
// the chat. Nothing it meets reaches the caller.
void send_alert_to_telegram(Context& ctx, const Value& alert_record);

}  // namespace korvane
