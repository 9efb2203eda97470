// A data folder with a small project for each window test, the main window
// built through the window port, and helpers to let its events run.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>

#include "context/context.h"
#include "project/new_project.h"
#include "project/project_fixture.h"
#include "app/open_project.h"
#include "ui/main/gtk_window_port.h"
#include "ui/main/main_window.h"

namespace korvane::testing {

namespace fs = std::filesystem;

// Lets every pending window event run, for long enough that the layout,
// which waits for the next frame, is done too.
inline void pump() {
  const gint64 until = g_get_monotonic_time() + 40000;
  do {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(1000);
  } while (g_get_monotonic_time() < until);
}

// The first widget below `root` (itself included) of that name, or with that
// caption when it is a button.
inline Gtk::Widget* find_widget(Gtk::Widget& root, const std::string& name_or_caption) {
  if (root.get_name() == name_or_caption) return &root;
  if (auto* button = dynamic_cast<Gtk::Button*>(&root); button && button->get_label() == name_or_caption) return &root;
  auto* container = dynamic_cast<Gtk::Container*>(&root);
  if (!container) return nullptr;
  for (Gtk::Widget* child : container->get_children())
    if (Gtk::Widget* found = find_widget(*child, name_or_caption)) return found;
  return nullptr;
}

// Real input, as a person gives it: xdotool sends it through the display
// server of the test.

// Runs xdotool on the test's display and lets the window take the events.
// The server takes the events in order, so a click follows the pointer's
// move without waiting for it.
inline void xdo(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << "xdotool " << arguments;
  // xdotool has left when the server took its events; a round trip then
  // brings what they caused to this program.
  Gdk::Display::get_default()->sync();
  for (int i = 0; i < 3; ++i) pump();
}

// The point (x, y) of a widget, on the screen.
inline std::string on_screen(Gtk::Widget& widget, int x, int y) {
  Gtk::Widget& top = *widget.get_toplevel();
  int ox = 0, oy = 0, wx = 0, wy = 0;
  top.get_window()->get_origin(ox, oy);
  widget.translate_coordinates(top, x, y, wx, wy);
  return std::to_string(ox + wx) + " " + std::to_string(oy + wy);
}

inline void click(Gtk::Widget& widget) {
  xdo("mousemove " + on_screen(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2) +
      " click 1");
}

// Picks a tab of a tab panel by a click on its caption.
inline void click_tab(Gtk::Notebook& tabs, int page) {
  click(*tabs.get_tab_label(*tabs.get_nth_page(page)));
}

// Two sections: order (main and short) and memo (plain).
inline const char* kTemplates =
    "#[\n"
    "    order: #[\n"
    "        main: #[\n"
    "            id: #guid\n"
    "            number: none\n"
    "            customer: none\n"
    "        ]\n"
    "        short: #[\n"
    "            number: none\n"
    "        ]\n"
    "    ]\n"
    "    memo: #[\n"
    "        plain: #[\n"
    "            text: none\n"
    "        ]\n"
    "    ]\n"
    "]";

inline const char* kMatching =
    "order: #[\n"
    "    number: [\"Order Number\"]\n"
    "    customer: [\"Order Customer\"]\n"
    "]\n"
    "memo: #[\n"
    "    text: [\"Memo Text\"]\n"
    "]";

// One order with a tag that no rule knows.
inline const char* kOrderXml =
    "<Order><Number>17</Number><Customer>ACME</Customer><Extra>kept aside</Extra></Order>";

// The window's port with a gate for tests: a run can be held on the worker
// when it comes to a document, for as long as the test needs it to be going.
class HoldingWindowPort : public ui::GtkWindowPort {
 public:
  // A test that failed while the run was held lets it go before the base
  // waits for its end.
  ~HoldingWindowPort() override { release(); }

  // Holds the next run that comes to the file named `file_name` (in any
  // folder), before it reads it: past its check for a Stop, so the document
  // is begun.
  void hold_at(const std::string& file_name) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_at_ = file_name;
    held_ = released_ = false;
  }
  // On the GTK thread: lets window events and the run's queued calls go
  // until the run waits at the gate (true, with every call it queued before
  // shown) or has ended (false).
  bool wait_until_held() {
    for (;;) {
      bool held;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        held = held_;
      }
      if (held) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        return true;
      }
      if (!runs().going()) return false;
      gtk_main_iteration_do(TRUE);
    }
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  void update_ui_on_state_change(Context& ctx) override {
    ui::GtkWindowPort::update_ui_on_state_change(ctx);
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_ || hold_at_.empty() || !ctx.run.file_full_path ||
        fs::path(*ctx.run.file_full_path).filename() != hold_at_)
      return;
    // Held on the GTK thread, the run would hold the window with it.
    if (runs().on_gtk_thread()) {
      ADD_FAILURE() << "the run goes on the GTK thread";
      return;
    }
    held_ = true;
    lock.unlock();
    runs().post([] {});  // wakes the event loop to see it
    lock.lock();
    changed_.wait(lock, [&] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string hold_at_;
  bool held_ = false;
  bool released_ = false;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-ui-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    ctx.app_data_folder = root.string() + "/";
    ctx.log_folder = ctx.app_data_folder + "/logs";
    ctx.window = &port;
    create_new_project(ctx, "demo");
    write_file(project() / "templates" / "data-templates.vel", kTemplates);
    write_file(project() / "rules" / "tags-matching-rules.vel", kMatching);
    write_file(project() / "ignores" / "order.txt", "");
    write_file(project() / "ignores" / "memo.txt", "");
    write_file(root / "order.xml", kOrderXml);
  }

  void TearDown() override {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(root, ec);
  }

  // Opens the project (building the window the first time) and lets the
  // window settle.
  ui::MainWindow& open(const std::string& name = "demo") {
    open_project(ctx, name);
    pump();
    return window();
  }
  // Lets the run going (if any) end and its results reach the window.
  void settle() {
    port.runs().wait_for_end();
    pump();
  }
  // Clicks a button and lets the run it started end.
  void press(Gtk::Button& button) {
    button.clicked();
    settle();
  }
  ui::MainWindow& window() {
    EXPECT_NE(port.window(), nullptr);
    return *port.window();
  }

  fs::path project(const std::string& name = "demo") const { return root / "projects" / name; }
  // The text printed since the last call.
  std::string printed() {
    std::string text = out.str();
    out.str("");
    return text;
  }

  fs::path root;
  std::ostringstream out;
  Context ctx{out};
  HoldingWindowPort port;
};

}  // namespace korvane::testing
