// Reaching the main window from the core.
#pragma once

#include <string>

#include "context/context.h"

namespace korvane {

// Opens the main window without waiting. A build or run without a window
// says so in one line and goes on as if the window had been closed.
void open_main_window(Context& ctx);

// Runs the window's event loop until the window is closed (returns at once
// when there is no window).
void run_event_loop(Context& ctx);

// Shows a text in the status line when the window is loaded.
inline void set_status_line(Context& ctx, const std::string& text) {
  if (ctx.is_ui_loaded()) ctx.window->set_status(text);
}

inline void set_lamp(Context& ctx, Lamp colour) {
  if (ctx.is_ui_loaded()) ctx.window->set_lamp(colour);
}

// Shows the batch run's counters and the current path when the window is
// loaded.
inline void update_ui_on_state_change(Context& ctx) {
  if (ctx.is_ui_loaded()) ctx.window->update_ui_on_state_change(ctx);
}

}  // namespace korvane
