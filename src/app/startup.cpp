#include "app/startup.h"

#include <algorithm>
#include <exception>

#include "base/errors.h"
#include "context/helpers.h"
#include "base/text.h"
#include "context/window.h"
#include "app/batch_run.h"
#include "app/command_line.h"
#include "delivery/telegram.h"
#include "app/open_project.h"

namespace korvane {

void get_system_env(Context& ctx, const std::string& working_directory) {
  ctx.out << "This is Portable version\n";
  std::string folder = working_directory;
  if (folder.empty() || folder.back() != '/') folder += '/';
  ctx.app_data_folder = folder;
  ctx.log_folder = block_to_vel_file({folder, "logs"});
}

bool is_project_argument(const std::string& argument) {
  return equal_ci(argument, "-proj") || starts_with_ci(argument, "-proj=");
}

std::optional<std::string> project_name_from_argument(const std::string& argument) {
  if (!is_project_argument(argument)) return std::nullopt;
  const auto first = argument.find('=');
  if (first == std::string::npos) return std::nullopt;
  const auto next = argument.find('=', first + 1);
  return argument.substr(first + 1, next == std::string::npos ? std::string::npos : next - first - 1);
}

bool runs_without_window(const std::vector<std::string>& args) {
  if (!unknown_arguments(args).empty()) return true;
  if (args.empty() || !project_name_from_argument(args.front())) return false;
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return equal_ci(arg, "-noui"); });
}

namespace {

// The batch run that "-start" asks for.
void run_at_start(Context& ctx) {
  const Status run = odbc_xml_files_request(ctx);
  // The run has printed and alerted what stopped it, or why it did not
  // start. Without a window (none asked for, or none could open) the process
  // ends with its status.
  if (!ctx.is_ui_loaded() && ctx.exit_status == 0) ctx.exit_status = static_cast<int>(batch_exit(run));
}

}  // namespace

void actions_after_startup(Context& ctx) {
  if (!ctx.options.start_immediately) return;
  // With the window open the run goes beside its event loop: the window
  // answers, and its Stop press and its closing end the run.
  if (ctx.is_ui_loaded() && ctx.window->start_run([&ctx] { run_at_start(ctx); })) return;
  run_at_start(ctx);
}

int run_program(Context& ctx, const std::vector<std::string>& args, const std::string& working_directory) {
  // Alerts go to the chat for the run, unless the caller attached a sender.
  TelegramAlertSender telegram;
  struct AttachedSender {
    Context& ctx;
    AlertSender* before;
    ~AttachedSender() { ctx.alert_sender = before; }
  } attached{ctx, ctx.alert_sender};
  if (!ctx.alert_sender) ctx.alert_sender = &telegram;
  try {
    get_system_env(ctx, working_directory);
    ctx.args = args;
    // An argument that is no option ends the run before anything is opened.
    if (refuse_unknown_arguments(ctx)) return ctx.exit_status;
    if (!args.empty() && is_project_argument(args.front())) {
      // The opening takes the name itself: no project is open before it.
      if (!open_project(ctx, project_name_from_argument(args.front()))) run_event_loop(ctx);
    } else {
      ctx.out << "You should specify name of project for opening like: -proj=<foo>\n";
      open_project(ctx, std::nullopt);
    }
    ctx.out.flush();
    // A run with the window open ends with 0 whatever its runs did: their
    // failures were shown there. Without one the status tells the caller.
    return ctx.is_ui_loaded() ? 0 : ctx.exit_status;
  } catch (const std::exception& e) {
    ctx.out << "[FATALITY ERROR] " << e.what() << "\n";
    ctx.out.flush();
    return 254;
  }
}

}  // namespace korvane
