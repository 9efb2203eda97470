// Program start: folders, arguments, the first opening, the exit status.
#pragma once

#include <string>
#include <vector>

#include "context/context.h"

namespace korvane {

// Prints "This is Portable version" and sets the data and log folders from
// `working_directory`.
void get_system_env(Context& ctx, const std::string& working_directory);

// Whether an argument names the project: "-proj" or "-proj=<name>", in any
// letter case.
bool is_project_argument(const std::string& argument);

// True when a run with these arguments never opens the window: a project is
// named first and "-noui" is one of the arguments (the options apply at the
// project's opening, before any window opens, and a project that does not
// open leaves no window either), or an argument is refused.
bool runs_without_window(const std::vector<std::string>& args);

// The project name carried by a project argument: the text between its
// first "=" and the next "=" (or its end); none without "=".
std::optional<std::string> project_name_from_argument(const std::string& argument);

// Starts the batch run when "-start" was given; the last step of every
// opening. Without a window, a run that stopped sets `ctx.exit_status`.
void actions_after_startup(Context& ctx);

// The exit status when the project named on the command line cannot be
// opened (its folder is missing).
inline constexpr int kExitProjectNotOpened = 4;

// The whole start-up sequence; returns the exit status of the process.
// Errors that nothing handles are printed and give 254.
int run_program(Context& ctx, const std::vector<std::string>& args, const std::string& working_directory);

}  // namespace korvane
