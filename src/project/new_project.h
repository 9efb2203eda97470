// Creating a new project folder with its default files.
#pragma once

#include <string>

#include "context/context.h"

namespace korvane {

// Makes projects/<name> with config.txt and job.txt from the built-in texts,
// an empty templates/data-templates.vel, the seven rule files empty and an
// empty `ignores` folder; an existing name only prints a line. Either way the
// window's project list is filled again. The project is not opened.
void create_new_project(Context& ctx, const std::string& name);

}  // namespace korvane
