// The entry of the window module, korvane-window.so: the program loads the
// module only when its run may open the window, and makes the window port
// through this function. The module holds the window's code and links the
// toolkit; the core it calls is the program's own.
#include "ui/main/gtk_window_port.h"

extern "C" korvane::WindowPort* korvane_make_window_port() { return new korvane::ui::GtkWindowPort(); }
