// The program without a display: "-noui" runs never start the window
// toolkit, and a run that wants the window but has no display says so once
// and goes on as if the window had been closed.
#include <sys/wait.h>

#include <cstdio>

#include "ui_fixture.h"

namespace korvane::testing {
namespace {

struct ProgramRun {
  int status;
  std::string output;
};

// Runs the program in `folder` with no display in its environment.
ProgramRun run_without_display(const fs::path& folder, const std::string& args) {
  const std::string command = "cd '" + folder.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" +
                              std::string(KORVANE_BINARY_DIR) + "/korvane' " + args + " 2>&1";
  ProgramRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST_F(WindowTest, NoDisplayIsReportedOnceUnlessTheWindowIsNotWanted) {
  const std::string no_display = "[ERROR] No display for the main window";
  struct Case {
    const char* args;
    std::size_t reports;
    const char* also;
  };
  const Case cases[] = {
      {"-proj=demo -noui", 0, "Opening project: demo"},
      {"-proj=demo", 1, "Opening project: demo"},
      {"", 1, "You should specify name of project for opening like: -proj=<foo>"},
      // Only the first argument opens a project: the window is wanted.
      {"-noui -proj=demo", 1, "You should specify name of project for opening like: -proj=<foo>"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_without_display(root, c.args);
    EXPECT_EQ(run.status, 0) << c.args << "\n" << run.output;
    EXPECT_EQ(count(run.output, no_display), c.reports) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.also), std::string::npos) << c.args << "\n" << run.output;
    EXPECT_EQ(run.output.find("Gtk"), std::string::npos) << c.args << "\n" << run.output;
  }
}

}  // namespace
}  // namespace korvane::testing
