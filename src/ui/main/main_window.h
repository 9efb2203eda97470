// The main window "Korvane": five tabs laid out from fixed pixel sizes, the
// project bar, the path bar and action buttons, the section list with the
// data-template editor, the block, JSON and SQL views, the unknown-tags
// panel, the "Database" tab's actions and status line, and the "About" tab.
//
// Every widget is created once, with the window. The members carry the
// names the rest of the system knows the widgets by.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "ui/main/runs.h"
#include "ui/main/scroll_panel.h"
#include "ui/main/widgets.h"

namespace korvane::ui {

// A radio of the section list and its `extra` record.
class SectionEntry : public Gtk::RadioButton {
 public:
  SectionEntry(Gtk::RadioButton::Group& group, const std::string& caption, std::string section,
               std::optional<std::string> sub_section);
  const std::string section;
  const std::optional<std::string> sub_section;
  // The record in its literal form: [section: S sub-section: SS].
  std::string extra_text() const;
};

class MainWindow : public Gtk::Window {
 public:
  MainWindow(Context& ctx, Runs& runs);
  ~MainWindow() override;

  // --- what the rest of the system reaches through the window port ---
  void set_status(const std::string& text);
  void set_lamp(std::optional<Rgb> colour);
  void fill_project_list(const std::vector<std::string>& names);
  // The window steps of a project opening.
  void project_opened();
  // After an opening that failed: the panels of no project, the widgets that
  // need one disabled, no project picked.
  void project_closed();
  // `add-data-template-or-stat-sections-to-panel`: the section list from the
  // data templates or from detection statistics.
  void add_data_template_or_stat_sections_to_panel(const Value& sections);
  // `display-selected-subsection-data`: the current template in the block view.
  void display_selected_subsection_data();
  // `display-formatted-data`: the data tree in the block view.
  void display_formatted_data();
  // Empties the three views.
  void clean_views();
  // The batch run's counters and the current path.
  void update_ui_on_state_change(int count, const std::string& path, int processed_count);

  // Runs a core operation on the worker (ui/main/runs.h), with the widgets
  // that start another or change the project disabled until it has ended;
  // refused with a message while another goes. `batch`: the operation may
  // be a batch run, which the Stop press and closing the window end at the
  // next document boundary.
  void run(std::function<void()> job, bool batch = false);

  // --- actions of the widgets (public so that they can be driven) ---
  // "Select XML" after its dialog: the picked path, or nothing when cancelled.
  void select_xml(const std::optional<std::string>& picked);
  // `tag-name-from-selected` for a selection from character `first` to
  // character `last` of the block view (both from 1).
  void tag_name_from_selected(int first, int last);
  // The edit check of the block view.
  void disable_all_buttons_because_data_was_changed();
  void save_new_sections_struct_and_content();

  // The project picked in `list_of_projects` (not yet opened).
  const std::optional<std::string>& picked_project() const { return picked_project_; }
  // The file dialog of "Select XML"; tests put their own chooser here.
  std::function<std::optional<std::string>()> choose_file;

  Context& ctx;
  Runs& runs;

  // Window content and tabs.
  Panel content{1310, 640};
  Gtk::Notebook main_tab_panel;

  // Tab "Local File".
  Panel local_file_page;
  Panel top_main_path_and_controls_panel;
  Panel project_bar{210, 95};
  Panel project_bar_inner{205, 85};
  Gtk::ComboBoxText list_of_projects{true};
  Gtk::Button open_project_button{"📂"};
  Gtk::Entry new_project_name;
  Gtk::Button new_project_name_button{"📄"};
  Panel path_bar{1220, 72};
  Panel top_path_panels{1210, 70};
  Panel path_field_panel{764, 68};
  Gtk::Entry file_full_path;
  Base indicator_of_activity{8, 25, kGrey};
  Gtk::Button select_xml_button{"Select XML"};
  Panel parse_buttons_panel{165, 68};
  Gtk::Button morpology_button{"Morpology"};
  Gtk::Button parse_button{"Parse"};
  Panel output_buttons_panel{210, 68};
  Panel sql_buttons_row;
  Gtk::Button display_sql_button{"To SQL"};
  Gtk::Button data_to_sql_button{"Send SQL to DB"};
  Panel json_buttons_row{208, 68};
  Gtk::Button display_json_button{"To JSON"};
  Gtk::Button send_json_to_nosql_button{"Send JSON to NoSQL"};

  Panel main_tab_panels_below_path;
  Panel main_tab_left_panel{210, 520};
  Panel sections_row;
  ScrollPanel sections_stat_panel_size_ppp{210, 280};
  Panel section_name_panel;
  Gtk::Entry add_section_or_subsection_field;
  Gtk::Button add_new_section_to_data_templates_button{"Add Section"};
  Gtk::Button add_new_sub_section_to_data_templates_button{"Add Subsection"};
  Panel delete_panel;
  Gtk::Button delete_selected_section_or_subsection_button{"Delete Selected"};
  Gtk::Button submit_delete_button{"Submit Delete"};
  Gtk::Button unselect_section_and_subsection_button{"Unselect All"};
  Panel save_panel{300, 300};
  Gtk::Button save_new_sections_struct_and_content_button{"Save"};
  Gtk::Label save_changed_template_message;

  Panel views_column;
  Panel central_panels{1140, 360};
  Panel data_area_panel{1070, 350};
  Gtk::Notebook data_area_panel_tab;
  Area data_area{1040, 350, 11};
  Area json_data_area{1040, 340, 11};
  Area sql_data_area{1040, 340, 11};
  Panel bottom_holder{1040, 130};
  Panel bottom_panel{1040, 130};
  Panel unknown_list_panel;
  TextList unknown_tag_chains_list{875, 120, 10};
  Panel bottom_panel_right{175, 125};
  Panel tag_buttons_panel;
  Gtk::Entry selected_tag_field;
  Gtk::Button add_to_rules_button{"Add to Rules"};
  Gtk::Button add_to_ignore_button{"Add to Ignore"};
  Gtk::Button copy_tags_chain_button{"Copy Tags Chain"};

  // Tab "Database".
  Panel database_page;
  Panel database_left_panel{240, 600};
  GroupBox actions_box{"Actions:"};
  Gtk::Button get_xml_files_count{"Get XML Count:"};
  Gtk::Entry count_of_xml_in_db_text;
  Gtk::Button start_stop_db_processing_button{"Start Processing"};
  Gtk::Entry ui_processed_xml_count_field;
  GroupBox messages_box{"Messages:"};
  Gtk::Label message_for_user_text;
  // Holds the message: a long one is wrapped and scrolls.
  Gtk::ScrolledWindow messages_panel;
  Panel database_right_panel;

  // Tabs "Settings" and "Rules": filled by the settings and rule editors.
  Panel settings_page;
  Panel rules_page;

  // Tab "About".
  Panel about_page;
  Gtk::Label app_name;
  Gtk::Label projects_folder_label{"Projects folder:"};
  Gtk::Label ui_app_data_folder;
  Gtk::Label version_label{"version: 1.0"};

  // The section list's entries form one radio group with this hidden entry,
  // which is on when no entry of the list is.
  Gtk::RadioButton no_section_entry;

 protected:
  bool on_delete_event(GdkEventAny* event) override;

 private:
  // Disables the widgets that need an open project.
  void disable_project_widgets();
  void build_local_file_tab();
  void build_project_bar();
  void build_path_bar();
  void build_left_column();
  void build_views();
  void build_database_tab();
  void build_about_tab();
  void connect_actions();

  // Runs a widget's action on the GTK thread: an error ends the action, is
  // printed and the window goes on. Refused while a run goes, unless the
  // run itself asked for it (its calls to the window set widgets).
  void act(const std::function<void()>& action);
  // Runs an action, printing an error that ends it (on the thread that runs
  // it).
  void guarded(const std::function<void()>& action);
  // Says that a run goes: at once in the status line, and on the console
  // once the run has ended (only the run writes there while it goes).
  void refuse();
  // Disables (or enables again) what starts another run or changes the
  // project: everything but the tabs themselves, the Stop press and the
  // views' scrolling.
  void lock_for_run(bool on);
  // On the GTK thread once a run has ended: the widgets unlocked, the
  // Start/Stop button ready to start, the refusals held printed.
  void run_ended();
  // A step of a file (Parse, To SQL, To JSON) that reads, when no file was
  // chosen before, the path typed into the path field.
  std::function<void()> with_typed_path(std::function<void()> step);
  void on_start_stop_pressed();
  // Sets a view's text without it counting as a user's edit.
  void set_block_view_text(const std::string& text);

  void on_project_picked();
  void on_new_project_text_changed();
  void on_new_project_button();
  void on_section_entry_toggled(SectionEntry* entry);
  void add_new_section_to_data_templates();
  void add_new_sub_section_to_data_templates();
  void delete_selected_section_or_subsection();
  void unselect_section_and_subsection();
  void display_json();
  void display_sql();
  void get_xml_count();
  void start_stop_processing();
  bool on_block_view_released(GdkEventButton* event);
  // "Add to Rules": the picked unknown chain under the typed key.
  void add_to_rules();
  void set_section_entries_sensitive(bool on);
  // The rule panels of the "Rules" tab, rebuilt from the rule maps.
  void build_rule_panels();
  // The rule panels and the Rules tab's section lists after a section change.
  void rebuild_rule_editors();

  std::optional<std::string> picked_project_;
  // The job's group boxes on the "Database" tab.
  std::vector<Gtk::Widget*> job_boxes_;
  // Whether the run going may be a batch run, and whether Stop was pressed.
  bool batch_may_go_ = false;
  bool stop_pressed_ = false;
  // Refusals said while a run went, printed after it.
  int refusals_held_ = 0;
  bool system_sets_block_view_ = false;
  bool system_sets_section_list_ = false;
};

}  // namespace korvane::ui
