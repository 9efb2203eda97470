// The batch run over the source table of XML files.
#pragma once

#include "app/context.h"

namespace korvane {

// Works through the source table until it is stopped or runs out of rows.
void start_batch_run(Context& ctx);

}  // namespace korvane
