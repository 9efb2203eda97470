// The window port of the GTK front: owns the main window, initialises the
// toolkit the first time the window opens (a run that never opens it never
// touches the toolkit), and carries the core's calls to the widgets. The
// core calls it from the window's worker while a run goes (ui/main/runs.h):
// every call reaches the widgets on the GTK thread.
#pragma once

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/window_port.h"
#include "ui/main/runs.h"

namespace korvane::ui {

class MainWindow;

// Starts the toolkit once per process, with the wheel and focus rules of the
// scroll panels and the toolkit's own command-line arguments; false, after
// one "[ERROR]" line, when there is no display.
bool start_toolkit(std::ostream& out, const std::vector<std::string>& toolkit_args = {});

class GtkWindowPort : public WindowPort {
 public:
  GtkWindowPort();
  ~GtkWindowPort() override;

  // The main window once it is built, else nullptr.
  MainWindow* window() { return window_.get(); }

  bool is_loaded() const override;
  void open_main_window(Context& ctx) override;
  void run_event_loop(Context& ctx) override;
  bool start_run(std::function<void()> job) override;
  // The window's runs; `wait_for_end` lets a test see a run's results.
  Runs& runs() { return runs_; }

  void set_status(const std::string& text) override;
  void set_lamp(Lamp colour) override;
  void project_opened(Context& ctx) override;
  void project_closed(Context& ctx) override;
  void set_project_list(const std::vector<std::string>& names) override;

  void add_unknown_chain(const std::string& row) override;
  void clear_unknown_chains() override;
  void remove_unknown_chain(int index) override;
  void select_unknown_chain(int index) override;
  int picked_unknown_chain() const override;
  void copy_to_clipboard(const std::string& text) override;

  void show_best_sub_section(Context& ctx) override;
  void show_detection_statistics(Context& ctx, const Value& stat_map) override;
  void show_data_tree(Context& ctx) override;
  void clean_all_ui_elements() override;

  void update_ui_on_state_change(Context& ctx) override;
  void xml_count_known(std::int64_t count) override;
  void batch_run_started() override;
  void batch_run_stopped() override;

 private:
  mutable Runs runs_;  // the const reads of widgets go through it too
  std::unique_ptr<MainWindow> window_;
  // The lamp's last colour, shown by at most one queued call.
  std::atomic<Lamp> lamp_{Lamp::None};
  std::atomic<bool> lamp_queued_{false};
};

}  // namespace korvane::ui
