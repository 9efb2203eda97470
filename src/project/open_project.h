// Opening a project: loading its files into the shared records.
#pragma once

#include <optional>
#include <string>

#include "app/context.h"

namespace korvane {

// Opens the project of that name, or the window without a project (none).
void open_project(Context& ctx, const std::optional<std::string>& name);

}  // namespace korvane
