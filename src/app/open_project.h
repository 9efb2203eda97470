// Opening a project: loading its files into the shared records.
#pragma once

#include <optional>
#include <string>

#include "context/context.h"

namespace korvane {

// Opens the project of that name: settings, job, data templates, every
// template section added to the rule files, the seven rule maps, the
// command-line options, the window, and the after-start actions. With none,
// the window without a project. The records of a project opened before are
// dropped first: a missing file leaves its record empty. A file that does
// not read throws and ends the opening at that loader; no project is open
// after it, and the window shows none. A project whose folder is missing
// closes the project opened before in the same way. Returns true when the command line's one-shot
// conversion ended the run (under "-noui"): the opening stops after it.
bool open_project(Context& ctx, const std::optional<std::string>& name);

}  // namespace korvane
