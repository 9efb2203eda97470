/*
 * Builds the record an alert carries and routes a message. The message always goes to the status
 * line, and goes on to the attached alert sender only when the telegram-notifications switch is
 * on. The record is read from Context at call time, so it shows whatever project and document
 * state the last parse left there.
 */
#include "context/alert.h"

#include <string>

#include "context/config.h"
#include "context/job_record.h"
#include "base/text.h"
#include "context/window.h"
#include "notation/pairs.h"

namespace korvane {

namespace {

Value text_or_none(const std::optional<std::string>& text) {
  return text ? Value::string(*text) : Value::none();
}

}  // namespace

Value make_alert_record(Context& ctx, std::string_view message) {
  Series record;
  // Each field appends a set-word and then its value, so the block alternates key and value in the
  // order of the calls below.
  auto field = [&](const char* name, Value value) {
    record.push_back(Value::set_word(name));
    record.push_back(std::move(value));
  };
  field("project-name", text_or_none(ctx.project.project_name));
  field("section-name", text_or_none(ctx.doc.section_name));
  field("sub-section-name", text_or_none(ctx.doc.sub_section_name));
  field("is-some-unknown-tags", Value::logic(!ctx.doc.unknown_tag_list.empty()));
  // Without a job record (no `job.txt`) or without the key: none.
  field("job-number", job_number(ctx.project.job_content));
  field("message", Value::string(std::string(message)));
  return Value::block(std::move(record));
}

void alert_message_generator(Context& ctx, std::string_view message) {
  set_status_line(ctx, std::string(message));
  // With the switch on but no sender attached, nothing goes beyond the status line. The first call
  // to settings may also print the lacking-key warnings.
  if (settings(ctx).telegram_notifications.on()) {
    if (ctx.alert_sender) ctx.alert_sender->send(ctx, make_alert_record(ctx, message));
  } else {
    ctx.out << "[WARINING] Telegramm loggining is turn off\n";
  }
}

}  // namespace korvane
