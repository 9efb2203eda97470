#include "db/batch_run.h"

namespace korvane {

void start_batch_run(Context& ctx) {
  // The batch run over the source table is not part of this build yet.
  ctx.out << "[ERROR] Batch processing is not available in this build\n";
  ctx.parser.is_process_active = false;
}

}  // namespace korvane
