// The file paths of source-table rows.
#pragma once

#include <string>

#include "context/context.h"
#include "notation/value.h"

namespace korvane {

// Whether a row's path, joined to `root-xml-folder`, leads out of that
// folder (through ".."); such a row is said in one "[ERROR]" line naming
// it. Without a root folder every path is the row's own business.
bool row_path_leaves_root(Context& ctx, const Value& row_id, const std::string& row_path, const std::string& joined);

}  // namespace korvane
