// The one door from the core to the main window.
//
// The core never includes the window toolkit: every operation that may touch
// a widget goes through this interface, and only when a window is attached to
// the context and loaded. Headless runs have no port at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "notation/value.h"

namespace korvane {

struct Context;

enum class Lamp { None, Grey, Blue, Green };

class WindowPort {
 public:
  // Hooks have empty defaults, so a port implements what its window shows.
  virtual ~WindowPort() = default;

  // True once the main window is built; never false again.
  virtual bool is_loaded() const = 0;

  // Opens the main window without waiting for it (no-op when it is open).
  virtual void open_main_window(Context& ctx) = 0;
  // Runs the window's event loop until every window is closed.
  virtual void run_event_loop(Context& ctx) = 0;
  // Starts a long job of the core (the batch run at start-up) beside the
  // window's event loop, so that the window answers while it goes: true when
  // started (it then runs on another thread, and nothing else touches the
  // context until it ends); false when the caller is to run it itself.
  virtual bool start_run(std::function<void()> /*job*/) { return false; }

  // The status line.
  virtual void set_status(const std::string& /*text*/) {}
  // The activity lamp.
  virtual void set_lamp(Lamp /*colour*/) {}

  // Fills the window after a project opening.
  virtual void project_opened(Context& /*ctx*/) {}
  // Empties the window after an opening that failed: no project is open.
  virtual void project_closed(Context& /*ctx*/) {}
  // The project list, after a project was created.
  virtual void set_project_list(const std::vector<std::string>& /*names*/) {}

  // Unknown tag chains list.
  virtual void add_unknown_chain(const std::string& /*bracketed_chain*/) {}
  virtual void clear_unknown_chains() {}
  // Removes row `index` (from 0) of the unknown chains list.
  virtual void remove_unknown_chain(int /*index*/) {}
  // Picks row `index` (from 0) of the unknown chains list; -1 picks none.
  virtual void select_unknown_chain(int /*index*/) {}
  // Index (from 0) of the unknown chain picked in the list, or -1.
  virtual int picked_unknown_chain() const { return -1; }
  // The clipboard.
  virtual void copy_to_clipboard(const std::string& /*text*/) {}

  // After detection chose a sub-section: enables parsing and shows the
  // sub-section's detection copy in the data area.
  virtual void show_best_sub_section(Context& /*ctx*/) {}
  // Draws the section list from detection statistics.
  virtual void show_detection_statistics(Context& /*ctx*/, const Value& /*stat_map*/) {}

  // Shows the data tree in the block view.
  virtual void show_data_tree(Context& /*ctx*/) {}

  // Clears the data views and the unknown-chains list before a new file.
  virtual void clean_all_ui_elements() {}

  // The batch run's counters: the row count of the current page, the current
  // file's path and the processed count, from the run state.
  virtual void update_ui_on_state_change(Context& /*ctx*/) {}
  // The count of files the batch run has still to process is known.
  virtual void xml_count_known(std::int64_t /*count*/) {}
  // A batch run started from the window, and its stop from the window.
  virtual void batch_run_started() {}
  virtual void batch_run_stopped() {}
};

}  // namespace korvane
