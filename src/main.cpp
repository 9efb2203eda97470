// The command-line front of Korvane.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "context/context.h"
#include "base/file_output.h"
#include "app/startup.h"
#ifdef KORVANE_HAVE_UI
#include "ui/main/gtk_window_port.h"
#endif

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // A write past a file-size limit fails (and is reported, the old file
  // kept) instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  // Every line is seen as it is written, also while the window runs or a
  // long batch goes on, and none is lost when the process is killed.
  korvane::LineFlushingBuffer lines(std::cout.rdbuf());
  std::ostream out(&lines);
  korvane::Context ctx(out);
#ifdef KORVANE_HAVE_UI
  // The toolkit starts only when the window first opens: "-noui" runs never
  // touch it.
  korvane::ui::GtkWindowPort window;
  ctx.window = &window;
#endif
  const int status = korvane::run_program(ctx, args, cwd);
  // Taking a large data tree apart value by value takes a while, and the
  // process ends now: the system takes its memory back whole.
  static const korvane::Value* const kept_to_the_end = new korvane::Value(std::move(ctx.data));
  (void)kept_to_the_end;
  return status;
}
