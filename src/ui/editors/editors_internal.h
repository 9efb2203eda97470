// Calls between the editors' own files, and the doors tests use to replace
// a dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "context/context.h"

namespace korvane::editors {

// The job-wide fields of the "Database" tab's left column from the job
// record: the last step of set_settings_to_ui.
void fill_job_fields(Context& ctx);

// Empties the job-wide fields.
void clear_job_fields();
// Empties the Settings widgets and the job-wide fields, so that none of them
// shows, or saves, a value of a project no longer open.
void clear_settings_and_job_fields();
// Empties the ignore list shown in the "Rules" tab and forgets it.
void forget_shown_ignore_list();

// The file dialog behind the "Select" button of the SQLite settings: gives
// the picked path, or nothing when cancelled.
void set_settings_file_chooser(std::function<std::optional<std::string>()> chooser);

}  // namespace korvane::editors
