#include "delivery/telegram.h"

namespace korvane {

void send_alert_to_telegram(Context& /*ctx*/, const Value& /*alert_record*/) {
  // Not built yet: the alert text and the request to the Bot API come with
  // the messaging delivery. Until then an alert with notifications on ends
  // here, unsent.
}

}  // namespace korvane
