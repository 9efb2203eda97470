// The alert routine: every message the user must see even when no one watches
// the console passes through here.
#pragma once

#include <string_view>

#include "context/context.h"

namespace korvane {

// The messaging service that alerts go to when `telegram-notifications` is
// on. The application fills it in (`Context::alert_sender`); without one an
// alert reaches the status line only.
class AlertSender {
 public:
  virtual ~AlertSender() = default;
  // Hands an alert record on; nothing it meets reaches the caller.
  virtual void send(Context& ctx, const Value& alert_record) = 0;
};

// Shows the message in the status line when the window is loaded; with
// `telegram-notifications` on, builds the alert record and hands it to the
// alert sender; otherwise prints that notifications are off. The message itself is
// not printed: each caller prints its own lines.
void alert_message_generator(Context& ctx, std::string_view message);

// The alert record of a message: project-name, section-name,
// sub-section-name, is-some-unknown-tags, job-number and message, as a block
// of set-words and values in this order.
Value make_alert_record(Context& ctx, std::string_view message);

}  // namespace korvane
