/*
 * Passes opening the main window and running its event loop to the attached window port; without a
 * port, opening prints a notice and the loop returns at once.
 */
#include "context/window.h"

namespace korvane {

void open_main_window(Context& ctx) {
  if (ctx.window) {
    ctx.window->open_main_window(ctx);
    return;
  }
  ctx.out << "[INFO] This build has no window (built without gtkmm); going on as if the window had been closed\n";
}

void run_event_loop(Context& ctx) {
  if (ctx.window) ctx.window->run_event_loop(ctx);
}

}  // namespace korvane
