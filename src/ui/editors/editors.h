// The settings, job and rule editors of the main window: the "Settings" tab,
// the job group boxes and job panels of the "Database" tab, and the six
// editors of the "Rules" tab.
//
// The main window builds its tabs once and places the widgets the editors'
// builders give it; the editors keep their widgets for the rest of the
// process (one window per process). The refresh calls are those a project
// opening makes, in the order it makes them; each is harmless before the
// pages are built. Widgets carry their names (Gtk::Widget::get_name), so a
// test can find them in the built pages.
#pragma once

#include <functional>
#include <vector>

#include <gtkmm/widget.h>

#include "context/context.h"

namespace korvane::editors {

// What the editors need from the rest of the window.
struct EditorHooks {
  // Enables the section editor's "Save" button
  // (`save-new-sections-struct-and-content-button`); each "Remove selected"
  // of the "Tags Matching" tab calls it.
  std::function<void()> enable_section_save;
};

// ---- Building the pages (while the main window is built) ----
//
// Each builder makes its widgets afresh (a second call replaces the first
// call's widgets) and gives the widget for the window to place; the editors
// keep it. The window places the "Settings" and "Rules" tab panels in their
// tab pages, the job group boxes one per row at the top of the "Database"
// tab's left column (before "Actions:" and "Messages:"), and the job panel
// right of that column.

// The tab panel `settings-tab` ("General", "Database").
Gtk::Widget& build_settings_page(Context& ctx);

// The tab panel `data-rules-tab-panel` (1240x800: "Tags Matching", "Ignored
// Tags", "Grow Rules", "Database Constraints", "Injection Rules", "Tag
// Casting Rules").
Gtk::Widget& build_rules_page(Context& ctx, EditorHooks hooks = {});

// The group boxes "Selected Job:", "Source xml table name and limit:",
// "Column that contain XML path:", "Sort files by column:" and "Job
// Settings:", in this order.
std::vector<Gtk::Widget*> build_job_group_boxes(Context& ctx);

// `database-job-settings-panel` (1000x2420), filled by
// database_job_settings_build_function.
Gtk::Widget& build_job_settings_panel(Context& ctx);

// ---- Refreshes made by a project opening, in this order ----

// All of the editors' steps of a project opening, in the order below:
// the job drop-down, the job panels, the loaded job made active, the
// settings and job fields, the four rule editors, the Tags Matching panel
// and the two section lists.
void project_opened(Context& ctx);
// After an opening that failed, with no project open: the settings and job
// fields emptied, the ignore list shown forgotten, and every panel rebuilt
// from the emptied records.
void project_closed(Context& ctx);

// Items "1" to "n" of `sub-configs-dropdown`, item `job-number` picked.
void get_list_of_job_subconfigs(Context& ctx);
// One job panel per where-condition entry, then the "Add" button.
void database_job_settings_build_function(Context& ctx);
// Makes job `number` the active one and recolours the job panels; a project
// opening passes the loaded `job-number` (active_job_number of
// project/job_editing.h).
void change_active_job_config(Context& ctx, int number);
// The active job's panel orange, the others without colour.
void colorize_database_job_settings_panel(Context& ctx);
// The settings record into the Settings widgets, then the job fields.
void set_settings_to_ui(Context& ctx);
// The four rule editors, rebuilt from their rule maps.
void build_grow_rules_settings_ui(Context& ctx);
void build_db_uniq_keys_rules_ui(Context& ctx);
void build_injection_rules_settings_ui(Context& ctx);
void build_tag_casting_rules_ui(Context& ctx);
// The Tags Matching panel of the picked section.
void build_tag_matching_ui(Context& ctx);
// Both section lists of the "Rules" tab, from the data templates; the row of
// the section a tab shows stays picked.
void load_sections_names_to_text_list(Context& ctx);

// After a section of the open project was deleted: the section picked in the
// "Rules" tab is forgotten when it was that one, and so is the ignore list
// shown when it was that section's (its "Save" would write the file again).
// The caller then rebuilds the editors and the section lists.
void forget_deleted_section(Context& ctx, const std::string& section);

}  // namespace korvane::editors
