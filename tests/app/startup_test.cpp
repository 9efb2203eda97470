/*
 * Tests program startup: how folders follow from the working directory, how the first argument
 * names a project, when a run goes without a window, and what runs print and exit with. Some tests
 * call the startup functions directly with a Context that writes into a string stream. Others
 * launch the built binary through a shell with the display variables unset, then read either the
 * dynamic loader's library report or the exit status.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "context/config.h"
#include "notation/notation.h"

namespace korvane {
namespace {

TEST(Startup, FoldersFromTheWorkingDirectory) {
  std::ostringstream out;
  Context ctx(out);
  get_system_env(ctx, "/srv/conv");
  EXPECT_EQ(out.str(), "This is Portable version\n");
  EXPECT_EQ(ctx.app_data_folder, "/srv/conv/");
  // app_data_folder already ends in '/', and "/logs" is appended to it, so both slashes stay.
  EXPECT_EQ(ctx.log_folder, "/srv/conv//logs");
}

TEST(Startup, ProjectNameFromFirstArgument) {
  EXPECT_EQ(project_name_from_argument("-proj=demo"), "demo");
  // The option name is matched without regard to case.
  EXPECT_EQ(project_name_from_argument("-PROJ=demo"), "demo");
  // The option must start the argument; a prefix before the dash rejects it.
  EXPECT_EQ(project_name_from_argument("x-proj=demo"), std::nullopt);
  EXPECT_EQ(project_name_from_argument("-project=demo"), std::nullopt);
  // The name stops at the next '=', so "a=b" yields "a".
  EXPECT_EQ(project_name_from_argument("-proj=a=b"), "a");
  // An empty name is still a name, not std::nullopt.
  EXPECT_EQ(project_name_from_argument("-proj="), "");
  EXPECT_EQ(project_name_from_argument("-proj"), std::nullopt);
}

TEST(Startup, RunsWithoutWindowOnlyWhenAProjectAndNoWindowAreAsked) {
  const struct {
    std::vector<std::string> args;
    bool headless;
  } cases[] = {
      {{"-proj=demo", "-noui"}, true},
      {{"-proj=demo", "-input=a.xml", "-format=json", "-NOUI"}, true},
      {{"-proj=demo"}, false},
      {{}, false},
      // Without a project named first the options never apply: the window
      // opens empty.
      {{"-noui", "-proj=demo"}, false},
      {{"-proj", "-noui"}, false},
      // Only a whole argument is the option.
      {{"-proj=demo", "-input=/data/-noui/a.xml"}, false},
      // Refused arguments: the run ends before any window.
      {{"-proj=demo", "-job", "2"}, true},
      {{"-proj", "demo"}, true},
      {{"-proj=demo", "--display", ":0"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The arguments are joined with spaces so that a failing case names itself.
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(runs_without_window(c.args), c.headless) << shown;
  }
}

// The libraries the program's dynamic loader loaded for a run, as it reports
// them.
std::string loaded_libraries(const std::string& args) {
  // LD_DEBUG=libs makes the loader report to stderr. "2>&1 >/dev/null" first points stderr at the
  // pipe and then discards stdout, so only the report is read. Running from /tmp means no project
  // folder is found.
  const std::string command = "cd /tmp && env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=libs '" KORVANE_BINARY "' " +
                              args + " 2>&1 >/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    // fread returns 0 at end of output, and only the n bytes actually read are appended.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

TEST(Startup, AHeadlessRunNeverLoadsTheToolkit) {
  const std::string headless = loaded_libraries("-proj=korvane-no-such-project -noui");
  // The loader's "calling init" lines show that the report was captured at all; without them, the
  // absence of libgtk below would prove nothing.
  ASSERT_NE(headless.find("calling init"), std::string::npos) << headless;
  EXPECT_EQ(headless.find("libgtk"), std::string::npos) << headless;
  const std::filesystem::path module = std::filesystem::path(KORVANE_BINARY).parent_path() / "korvane-window.so";
  // The windowed half runs only when the window module was built beside the binary.
  if (std::filesystem::exists(module)) {
    const std::string windowed = loaded_libraries("-proj=korvane-no-such-project");
    EXPECT_NE(windowed.find("korvane-window.so"), std::string::npos) << windowed;
    EXPECT_NE(windowed.find("libgtk-3"), std::string::npos) << windowed;
  }
}

// The exit status of the program run in `folder` with these arguments and
// no display.
int status_without_display(const std::string& folder, const std::string& args) {
  const std::string command = "cd '" + folder + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" KORVANE_BINARY "' " + args +
                              " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // std::system returns a wait status; a run that did not exit normally, such as one killed by a
  // signal, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without a display a run that asks for the window goes on without one, and
// a failure ends it with the status it has under "-noui".
TEST(Startup, WithoutADisplayAFailedRunEndsWithItsStatus) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("korvane_no_display_" + std::to_string(::getpid()));
  // The project folder exists, so each case gets past opening the project and fails at a later
  // step.
  std::filesystem::create_directories(folder / "projects" / "demo");
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"-proj=demo -input=" + (folder / "missing.xml").string() + " -format=json", 2},  // input not parsed
      {"-proj=demo -start", 5},                                                           // no source connection
      {"-proj=demo -start -job=2x", 1},                                                   // no job of the file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_without_display(folder.string(), c.args + " -noui"), c.status) << c.args;
    // The same status is expected whether or not "-noui" is given.
    EXPECT_EQ(status_without_display(folder.string(), c.args), c.status) << c.args;
  }
  std::filesystem::remove_all(folder);
}

TEST(Startup, NoArgumentsOpensTheWindowWithoutProject) {
  std::ostringstream out;
  Context ctx(out);
  EXPECT_EQ(run_program(ctx, {}, "/nonexistent/here"), 0);
  const std::string text = out.str();
  // rfind at position 0 tests that the output starts with these lines.
  EXPECT_EQ(text.rfind("This is Portable version\n"
                       "You should specify name of project for opening like: -proj=<foo>\n"
                       "Project name not specified. Opening with Empty Windows\n",
                       0),
            0u)
      << text;
  EXPECT_TRUE(ctx.args.empty());
}

TEST(Startup, ProjArgumentOnlyCountsFirst) {
  std::ostringstream out;
  Context ctx(out);
  EXPECT_EQ(run_program(ctx, {"-noui", "-proj=demo"}, "/nonexistent/here"), 0);
  EXPECT_NE(out.str().find("You should specify name of project"), std::string::npos);
  // The arguments are kept as given even though no project was taken from them.
  EXPECT_EQ(ctx.args, (std::vector<std::string>{"-noui", "-proj=demo"}));
  EXPECT_FALSE(ctx.project.project_name.has_value());
}

TEST(Startup, MissingProjectFolderEndsWithItsStatus) {
  std::ostringstream out;
  Context ctx(out);
  EXPECT_EQ(run_program(ctx, {"-proj=missing"}, "/nonexistent/here"), kExitProjectNotOpened);
  EXPECT_NE(out.str().find("Opening project: missing\n"
                           "[ERROR] project folder do not exists: /nonexistent/here//projects/missing\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(ctx.project.project_name, "missing");
}

TEST(Settings, DefaultsBeforeAnyLoadWithEveryKeyReportedOnce) {
  std::ostringstream out;
  Context ctx(out);
  EXPECT_TRUE(settings(ctx).ignore_namespaces.on());
  const std::string printed = out.str();
  const std::string line = "[WARNING] Setting not found in config.txt, its default is used: ";
  // The first two warnings come in this order, and 26 lines in all are printed, one warning per
  // missing key.
  EXPECT_EQ(printed.rfind(line + "root-xml-folder\n" + line + "xml-filling-stat\n", 0), 0u) << printed;
  EXPECT_NE(printed.find(line + "ignore-namespaces\n"), std::string::npos);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 26);
  EXPECT_EQ(settings(ctx).target_database.text(), "SQLite");
  EXPECT_FALSE(settings(ctx).telegram_notifications.on());
  // Asking for the settings again prints nothing more, so each key is reported only once.
  EXPECT_EQ(out.str(), printed);

  // Once a loaded config is set, its value is used and no further warning is printed.
  ctx.config = settings_from(load("Target-Database: \"NoSQL\""));
  EXPECT_EQ(settings(ctx).target_database.text(), "NoSQL");
  EXPECT_EQ(out.str(), printed);
}

}  // namespace
}  // namespace korvane
