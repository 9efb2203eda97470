/*
 * Checks what alert_message_generator does with a message and how make_alert_record lays out its
 * fields, against a Context that prints into a string stream. The fixture rebuilds the settings
 * from a notation block whenever a test turns chat notifications on or off. StatusWindow keeps the
 * last status text so a test can read it. A test that sets ctx.window expects the message on the
 * status line. With notifications off, a warning line is printed; with them on and the window up,
 * nothing is printed.
 */
#include "context/alert.h"
#include "context/config.h"

#include <gtest/gtest.h>

#include <sstream>

#include "notation/notation.h"

namespace korvane {
namespace {

// A window that always reports itself loaded and keeps only the last set_status text;
// "(untouched)" shows that no call came.
class StatusWindow : public WindowPort {
 public:
  bool is_loaded() const override { return true; }
  void open_main_window(Context&) override {}
  void run_event_loop(Context&) override {}
  void set_status(const std::string& text) override { status = text; }
  std::string status = "(untouched)";
};

class Alert : public ::testing::Test {
 protected:
  // out is declared before ctx, so it is already built when ctx takes it.
  Alert() : ctx(out) { notifications("none"); }
  // With notifications on, the alert goes to a chat host on a loopback port
  // where nothing listens, so sending fails at once and quietly.
  void notifications(const std::string& word) {
    // Each call assigns ctx.config anew from the whole block, so only the last word given takes
    // effect.
    ctx.config = settings_from(to_block("telegram-notifications: " + word +
                                 R"( bot-token: "" bot-chatID: "" telegram-api-host: "127.0.0.1:1")"));
  }
  std::ostringstream out;
  Context ctx;
};

TEST_F(Alert, NotificationsOffWithoutWindowOnlyPrints) {
  // Both "none" and "false" count as off.
  for (const char* off : {"none", "false"}) {
    notifications(off);
    // Emptying out each round makes the check see only this round's line.
    out.str("");
    alert_message_generator(ctx, "File-Not-Found");
    EXPECT_EQ(out.str(), "[WARINING] Telegramm loggining is turn off\n") << off;
  }
}

TEST_F(Alert, StatusLineWhenTheWindowIsUp) {
  StatusWindow window;
  ctx.window = &window;
  alert_message_generator(ctx, "unknown-tags");
  EXPECT_EQ(window.status, "unknown-tags");
  // With notifications off the warning is printed even though the window also shows the message.
  EXPECT_EQ(out.str(), "[WARINING] Telegramm loggining is turn off\n");

  notifications("true");
  out.str("");
  alert_message_generator(ctx, "No files for processing");
  EXPECT_EQ(window.status, "No files for processing");
  // The window still takes the message, and this time nothing at all is printed.
  EXPECT_EQ(out.str(), "");
}

TEST_F(Alert, RecordFieldsInOrder) {
  ctx.project.project_name = "demo";
  // Unset section names and job print as the word none, and an empty tag list gives
  // is-some-unknown-tags false.
  EXPECT_EQ(mold(make_alert_record(ctx, "File-Not-Found")),
            R"([project-name: "demo" section-name: none sub-section-name: none is-some-unknown-tags: false )"
            R"(job-number: none message: "File-Not-Found"])");

  ctx.doc.section_name = "invoice";
  ctx.doc.sub_section_name = "main";
  ctx.doc.unknown_tag_list = {R"(["A"])"};
  // The job number is taken from job_content; its other keys, such as limit, do not appear in the
  // record.
  ctx.project.job_content = to_block("job-number: 3 limit: 10");
  EXPECT_EQ(mold(make_alert_record(ctx, "unknown-tags")),
            R"([project-name: "demo" section-name: "invoice" sub-section-name: "main" is-some-unknown-tags: true )"
            R"(job-number: 3 message: "unknown-tags"])");
}

}  // namespace
}  // namespace korvane
