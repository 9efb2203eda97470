// Creating a new project folder with its default files.
#pragma once

#include <string>

#include "context/context.h"

namespace korvane {

// Whether `name` can name a project: a project is one folder right inside
// the projects folder, so a name is refused when it is empty, holds a "/",
// a "\" or "..", or starts with "." (a hidden folder, or one above).
bool project_name_allowed(const std::string& name);

// Makes projects/<name> with config.txt and job.txt from the built-in texts,
// an empty templates/data-templates.vel, the seven rule files empty and an
// empty `ignores` folder; an existing name only prints a line. Either way the
// window's project list is filled again. The project is not opened. A name
// that is not allowed creates nothing: the reason is printed and shown in
// the status line, and the result is false.
bool create_new_project(Context& ctx, const std::string& name);

}  // namespace korvane
