// The command-line front of Korvane.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "context/context.h"
#include "app/startup.h"
#ifdef KORVANE_HAVE_UI
#include "ui/main/gtk_window_port.h"
#endif

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  korvane::Context ctx(std::cout);
#ifdef KORVANE_HAVE_UI
  // The toolkit starts only when the window first opens: "-noui" runs never
  // touch it.
  korvane::ui::GtkWindowPort window;
  ctx.window = &window;
#endif
  return korvane::run_program(ctx, args, cwd);
}
