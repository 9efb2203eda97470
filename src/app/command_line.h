// The command-line options applied at every project opening.
#pragma once

#include "app/context.h"

namespace korvane {

// Applies the options of `args` to the run state.
void redefine_config_by_cmd_args(Context& ctx);

}  // namespace korvane
