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
#include "base/sanitizer.h"
#include "app/startup.h"
#ifdef KORVANE_WINDOW_MODULE
#include <dlfcn.h>

#include <memory>

#include "context/window_port.h"

namespace {

// Loads the window module that lies beside the program and makes its window
// port; nullptr, after one "[ERROR]" line, when it cannot be loaded (the run
// then goes on as one without a display does). The module stays loaded until
// the process ends.
std::unique_ptr<korvane::WindowPort> load_window_module(std::ostream& out) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string module = (program.parent_path() / KORVANE_WINDOW_MODULE).string();
  const char* failure = nullptr;
  if (void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    using Make = korvane::WindowPort* (*)();
    if (auto make = reinterpret_cast<Make>(dlsym(handle, "korvane_make_window_port")))
      return std::unique_ptr<korvane::WindowPort>(make());
  }
  failure = dlerror();
  out << "[ERROR] The window could not be loaded: " << (failure ? failure : module)
      << "; going on as if it had been closed\n";
  return nullptr;
}

}  // namespace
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
#ifdef KORVANE_WINDOW_MODULE
  // The window's module, and with it the toolkit's libraries, is loaded only
  // for a run that may open the window; the toolkit itself starts only when
  // the window first opens.
  std::unique_ptr<korvane::WindowPort> window;
  if (!korvane::runs_without_window(args)) window = load_window_module(out);
  ctx.window = window.get();
#endif
  const int status = korvane::run_program(ctx, args, cwd);
  // Taking a large data tree apart value by value takes a while, and the
  // process ends now: the system takes its memory back whole. The leak
  // checker cannot follow a value's packed pointers, so there the tree is
  // taken apart as usual.
  if constexpr (!korvane::kAddressSanitizer) {
    static const korvane::Value* const kept_to_the_end = new korvane::Value(std::move(ctx.doc.data));
    (void)kept_to_the_end;
  }
  return status;
}
