// The settings, job and rule editors of the main window: the "Settings" tab,
// the job group boxes and job panels of the "Database" tab, and the six
// editors of the "Rules" tab.
//
// The main window builds its tabs once and hands each editor the container
// its widgets go into; the editors keep their widgets for the rest of the
// process (one window per process). The refresh calls are those a project
// opening makes, in the order it makes them; each is harmless before the
// pages are built. Widgets carry their names (Gtk::Widget::get_name), so a
// test can find them in the built pages.
#pragma once

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/container.h>

#include "app/context.h"

namespace korvane::editors {

// What the editors need from the rest of the window.
struct EditorHooks {
  // Enables the section editor's "Save" button
  // (`save-new-sections-struct-and-content-button`); each "Remove selected"
  // of the "Tags Matching" tab calls it.
  std::function<void()> enable_section_save;
};

// ---- Building the pages (once, while the main window is built) ----

// The "Settings" tab: adds the tab panel `settings-tab` ("General",
// "Database") to `page`.
void build_settings_page(Context& ctx, Gtk::Container& page);

// The "Rules" tab: adds the tab panel `data-rules-tab-panel` ("Tags Matching",
// "Ignored Tags", "Grow Rules", "Database Constraints", "Injection Rules",
// "Tag Casting Rules") to `page`.
void build_rules_page(Context& ctx, Gtk::Container& page, EditorHooks hooks = {});

// The "Database" tab's job group boxes ("Selected Job:", "Source xml table
// name and limit:", "Column that contain XML path:", "Sort files by column:",
// "Job Settings:"), appended in this order to the window's left column; the
// window adds "Actions:" and "Messages:" after them.
void build_job_group_boxes(Context& ctx, Gtk::Box& left_column);

// `database-job-settings-panel` (1000x2420), added to `parent`, the container
// right of the left column; filled by database_job_settings_build_function.
void build_job_settings_panel(Context& ctx, Gtk::Container& parent);

// ---- Refreshes made by a project opening, in this order ----

// Items "1" to "n" of `sub-configs-dropdown`, item `job-number` picked.
void get_list_of_job_subconfigs(Context& ctx);
// One job panel per where-condition entry, then the "Add" button.
void database_job_settings_build_function(Context& ctx);
// Makes job `number` the active one and recolours the job panels.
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
// Both section lists of the "Rules" tab, from the data templates.
void load_sections_names_to_text_list(Context& ctx);

}  // namespace korvane::editors
