#include "app/command_line.h"

#include "app/text.h"

namespace korvane {

void redefine_config_by_cmd_args(Context& ctx) {
  if (ctx.args.empty()) {
    ctx.out << "No args passed. Use \"-proj=name -job=1\" for project name and config section numbers. "
               "\"-start\" for autostart parsing\n";
    return;
  }
  for (const std::string& arg : ctx.args) {
    if (contains_ci(arg, "-noui")) {
      ctx.parser.show_ui = false;
      ctx.out << "[WARNING] UI disabled by command line options\n";
    }
  }
}

}  // namespace korvane
