#include "ui/main/main_window.h"

#include <filesystem>

#include "base/errors.h"
#include "base/text.h"
#include "context/window.h"
#include "app/batch_run.h"
#include "db/target_output.h"
#include "delivery/json.h"
#include "delivery/nosql.h"
#include "detect/morphology.h"
#include "notation/notation.h"
#include "project/new_project.h"
#include "project/job_editing.h"
#include "project/project_files.h"
#include "app/open_project.h"
#include "project/tags_matching.h"
#include "sql/sql_output.h"
#include "ui/editors/editor_kit.h"
#include "ui/editors/editors.h"
#include "ui/main/window_logic.h"
#include "ui/main/ignore_actions.h"
#include "app/parse_file.h"

namespace korvane::ui {

namespace {

// A step that failed has printed why; the status line says it too, as an
// alert does, so that a failure never looks like a step that did nothing.
void show_failure(Context& ctx, const ErrorValue& error) { set_status_line(ctx, error.message); }

template <class R>
bool succeeded(Context& ctx, const R& result) {
  if (!result) show_failure(ctx, result.error());
  return result.ok();
}

template <class W>
W& named(W& widget, const char* name) {
  widget.set_name(name);
  return widget;
}

// Fields take the width they are given, not a width in characters.
void field(Gtk::Entry& entry, int width, int height) {
  entry.set_width_chars(1);
  entry.set_size_request(width, height);
}

// Why a press was refused.
constexpr const char* kBusy = "Another operation is running: press again when it has ended";

// Natural size, but at least the kind's smallest size.
void natural_button(Gtk::Button& button) { button.set_size_request(60, 23); }

}  // namespace

// --- SectionEntry ----------------------------------------------------------

SectionEntry::SectionEntry(Gtk::RadioButton::Group& group, const std::string& caption, std::string s,
                           std::optional<std::string> ss)
    : Gtk::RadioButton(group, caption), section(std::move(s)), sub_section(std::move(ss)) {}

std::string SectionEntry::extra_text() const {
  Value record = Value::block();
  record.items().push_back(Value::set_word("section"));
  record.items().push_back(Value::word(section));
  if (sub_section) {
    record.items().push_back(Value::set_word("sub-section"));
    record.items().push_back(Value::word(*sub_section));
  }
  return mold(record);
}

// --- building --------------------------------------------------------------

MainWindow::MainWindow(Context& c, Runs& r) : ctx(c), runs(r) {
  install_window_css();
  set_title(Constants::app_title_name);
  set_resizable(false);
  add(content);
  named(main_tab_panel, "main_tab_panel").set_size_request(1300, 630);
  content.put(main_tab_panel, 5, 5);

  build_local_file_tab();
  build_database_tab();
  Flow(named(settings_page, "settings_tab_page")).add(editors::build_settings_page(ctx));
  editors::EditorHooks hooks;
  hooks.enable_section_save = [this] { save_new_sections_struct_and_content_button.set_sensitive(true); };
  Flow(named(rules_page, "rules_tab_page")).add(editors::build_rules_page(ctx, hooks));
  build_about_tab();
  main_tab_panel.append_page(local_file_page, "Local File");
  main_tab_panel.append_page(database_page, "Database");
  main_tab_panel.append_page(settings_page, "Settings");
  main_tab_panel.append_page(rules_page, "Rules");
  main_tab_panel.append_page(about_page, "About");

  // Widgets that need an open project start disabled.
  disable_project_widgets();
  new_project_name.set_sensitive(false);

  choose_file = [this]() -> std::optional<std::string> {
    std::error_code ec;
    const auto working = std::filesystem::current_path(ec);
    Gtk::FileChooserDialog dialog(*this, "Select XML", Gtk::FILE_CHOOSER_ACTION_OPEN);
    dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    dialog.add_button("_Open", Gtk::RESPONSE_OK);
    const int response = dialog.run();
    std::optional<std::string> picked;
    if (response == Gtk::RESPONSE_OK) picked = dialog.get_filename();
    if (!ec) std::filesystem::current_path(working, ec);
    return picked;
  };

  connect_actions();
  content.show_all();
}

MainWindow::~MainWindow() = default;

void MainWindow::build_local_file_tab() {
  build_project_bar();
  build_path_bar();
  // The two row holders take the page's margin as theirs. At its sizes the
  // top row is wider than the page: the path bar is drawn 30 pixels to the
  // left, over the empty right end of the project bar, so that the output
  // buttons at its far end stay whole.
  Flow(top_main_path_and_controls_panel, 0, 0).add(project_bar).add(path_bar, -30);
  build_left_column();
  build_views();
  Flow(main_tab_panels_below_path, 0, 0).add(main_tab_left_panel).add(views_column);
  Flow(local_file_page, 1, 1).add(named(top_main_path_and_controls_panel, "top_main_path_and_controls_panel"))
      .row()
      .add(named(main_tab_panels_below_path, "main_tab_panels_below_path"));
}

void MainWindow::build_project_bar() {
  named(list_of_projects, "list_of_projects").set_size_request(120, 25);
  list_of_projects.get_entry()->set_width_chars(1);
  set_font_size(open_project_button, 13);
  named(open_project_button, "open_project_button").set_size_request(25, 25);
  field(named(new_project_name, "new_project_name"), 120, 25);
  set_font_size(new_project_name_button, 13);
  named(new_project_name_button, "new_project_name_button").set_size_request(25, 25);
  Flow(project_bar_inner)
      .add(list_of_projects, -5)
      .add(open_project_button, 10)
      .row()
      .add(new_project_name)
      .add(new_project_name_button);
  Flow(project_bar).add(project_bar_inner);
}

void MainWindow::build_path_bar() {
  field(named(file_full_path, "file_full_path"), 640, 28);
  file_full_path.set_placeholder_text("XML full path");
  set_font_size(file_full_path, 11);
  if (ctx.run.file_full_path) file_full_path.set_text(*ctx.run.file_full_path);
  named(indicator_of_activity, "indicator_of_activity");
  named(select_xml_button, "select_xml_button").set_size_request(75, 28);
  Flow(path_field_panel, 1, 20).add(file_full_path).add(indicator_of_activity).add(select_xml_button, -8);

  named(morpology_button, "morpology_button").set_size_request(68, 50);
  named(parse_button, "parse_button").set_size_request(65, 50);
  Flow(parse_buttons_panel).add(morpology_button).add(parse_button);

  natural_button(named(display_sql_button, "display_sql_button"));
  named(data_to_sql_button, "data_to_sql_button").set_size_request(130, 25);
  Flow(sql_buttons_row, 4, 2).add(display_sql_button).add(data_to_sql_button);
  natural_button(named(display_json_button, "display_json_button"));
  named(send_json_to_nosql_button, "send_json_to_nosql_button").set_size_request(130, 25);
  Flow(json_buttons_row, 4, 2).add(display_json_button).add(send_json_to_nosql_button);
  // Where a caption is wider than its button, the button grows; the third
  // part then grows as much and moves left by as much, into the room right
  // of "Parse", so that it still ends within the window.
  const int grow = std::max(0, 4 + natural_width(display_json_button) + 10 + natural_width(send_json_to_nosql_button) -
                                   208);
  json_buttons_row.set_size(208 + grow, 68);
  output_buttons_panel.set_size(210 + grow, 68);
  Flow(output_buttons_panel, 0, 2).add(sql_buttons_row).row().add(json_buttons_row, 0, -5);

  // The second and third parts overlap the right ends of the parts before
  // them, by 25 and 5 pixels.
  top_path_panels.put(path_field_panel, 1, 1);
  top_path_panels.put(parse_buttons_panel, 1 + 764 - 25, 1);
  top_path_panels.put(output_buttons_panel, 1 + 764 - 25 + 165 - 5 - grow, 1);
  Flow(named(path_bar, "path_bar"), 1, 1).add(named(top_path_panels, "top_path_panels"));
}

void MainWindow::build_left_column() {
  named(sections_stat_panel_size_ppp, "sections_stat_panel_size_ppp").set_colour(kWhite);
  Flow(sections_row, 1, 1).add(sections_stat_panel_size_ppp);

  field(named(add_section_or_subsection_field, "add_section_or_subsection_field"), 150, 25);
  set_font_size(add_section_or_subsection_field, 12);
  natural_button(named(add_new_section_to_data_templates_button, "add_new_section_to_data_templates_button"));
  natural_button(
      named(add_new_sub_section_to_data_templates_button, "add_new_sub_section_to_data_templates_button"));
  Flow(section_name_panel, 2, 2)
      .add(add_section_or_subsection_field, 30)
      .row()
      .add(add_new_section_to_data_templates_button)
      .add(add_new_sub_section_to_data_templates_button);

  natural_button(
      named(delete_selected_section_or_subsection_button, "delete_selected_section_or_subsection_button"));
  natural_button(named(submit_delete_button, "submit_delete_button"));
  Flow(delete_panel, 2, 2).add(delete_selected_section_or_subsection_button).add(submit_delete_button);
  natural_button(named(unselect_section_and_subsection_button, "unselect_section_and_subsection_button"));

  natural_button(
      named(save_new_sections_struct_and_content_button, "save_new_sections_struct_and_content_button"));
  named(save_changed_template_message, "save_changed_template_message").set_size_request(140, 25);
  save_changed_template_message.set_xalign(0.0);
  Flow(save_panel, 2, 2).add(save_new_sections_struct_and_content_button).skip_row(0).add(save_changed_template_message);

  // The column is as wide as its widest row needs ("Delete Selected" and
  // "Submit Delete" side by side, the section list with its margins); the
  // views right of it give up as much width.
  int width = 210;
  for (Gtk::Widget* row : std::initializer_list<Gtk::Widget*>{&sections_row, &section_name_panel, &delete_panel}) {
    row->show_all();  // hidden widgets are not measured
    width = std::max(width, 1 + natural_width(*row));
  }
  width = std::max(width, 1 + 2 + natural_width(unselect_section_and_subsection_button));
  main_tab_left_panel.set_size(width, 520);
  Flow(named(main_tab_left_panel, "main_tab_left_panel"), 1, 1)
      .add(sections_row)
      .row()
      .add(section_name_panel)
      .row()
      .add(delete_panel)
      .row()
      .add(unselect_section_and_subsection_button, 2)
      .row()
      .add(save_panel);
}

void MainWindow::build_views() {
  named(data_area, "data_area");
  named(json_data_area, "json_data_area");
  named(sql_data_area, "sql_data_area");
  // The views give up the width the left column took beyond its 210 pixels,
  // and are as high as the tab panel leaves below its tabs, so that their
  // edges and bars stay within the window.
  int left_width = 0, left_height = 0;
  main_tab_left_panel.get_size_request(left_width, left_height);
  const int narrower = left_width - 210;
  named(data_area_panel_tab, "data_area_panel_tab").set_size_request(1055 - narrower, 340);
  data_area_panel_tab.append_page(data_area, "Block Representation");
  data_area_panel_tab.append_page(json_data_area, "JSON Representation");
  data_area_panel_tab.append_page(sql_data_area, "SQL Representation");
  int minimum = 0, natural = 0;
  data_area_panel_tab.show_all();  // hidden pages and their tabs are not measured
  data_area_panel_tab.get_preferred_height(minimum, natural);
  int area_width = 0, area_height = 0;
  data_area.get_size_request(area_width, area_height);
  area_height = 340 - (minimum - area_height);
  for (Area* area : {&data_area, &json_data_area, &sql_data_area})
    area->set_size_request(1040 - narrower, area_height);
  Flow(named(data_area_panel, "data_area_panel")).add(data_area_panel_tab);
  Flow(named(central_panels, "central_panels")).add(data_area_panel);

  named(unknown_tag_chains_list, "unknown_tag_chains_list");
  Flow(unknown_list_panel, 0, 0).add(unknown_tag_chains_list);
  field(named(selected_tag_field, "selected_tag_field"), 152, 25);
  natural_button(named(add_to_rules_button, "add_to_rules_button"));
  natural_button(named(add_to_ignore_button, "add_to_ignore_button"));
  natural_button(named(copy_tags_chain_button, "copy_tags_chain_button"));
  Flow(tag_buttons_panel, 2, 2)
      .add(selected_tag_field)
      .row()
      .add(add_to_rules_button, 5, -8)
      .row()
      .add(add_to_ignore_button, 5, -10)
      .row()
      .add(copy_tags_chain_button, 5, -10);
  Flow(named(bottom_panel_right, "bottom_panel_right"), 0, 0).add(tag_buttons_panel);
  Flow(named(bottom_panel, "bottom_panel"), 0, 0).add(unknown_list_panel).add(bottom_panel_right);
  Flow(bottom_holder, 0, 0).add(bottom_panel);

  Flow(views_column, 0, 0).add(central_panels).row().add(bottom_holder);
}

void MainWindow::build_database_tab() {
  named(database_left_panel, "database_left_panel").set_colour(kIvory);

  named(get_xml_files_count, "get_xml_files_count");
  natural_button(get_xml_files_count);
  field(named(count_of_xml_in_db_text, "count_of_xml_in_db_text"), 80, 23);
  named(start_stop_db_processing_button, "start_stop_db_processing_button");
  natural_button(start_stop_db_processing_button);
  field(named(ui_processed_xml_count_field, "ui_processed_xml_count_field"), 80, 23);
  Flow(actions_box.panel(), 4, 4)
      .add(get_xml_files_count)
      .add(count_of_xml_in_db_text)
      .row()
      .add(start_stop_db_processing_button)
      .add(ui_processed_xml_count_field);

  // The whole message is shown: broken into lines within the panel's width,
  // also inside a path or a word longer than a line, and scrolled when the
  // lines are more than the panel's height.
  message_for_user_text.set_xalign(0.0);
  message_for_user_text.set_yalign(0.0);
  message_for_user_text.set_line_wrap(true);
  message_for_user_text.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  message_for_user_text.set_max_width_chars(1);
  named(messages_panel, "messages_panel").set_size_request(220, 60);
  messages_panel.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  messages_panel.add(named(message_for_user_text, "message_for_user_text"));
  Flow(messages_box.panel(), 4, 4).add(messages_panel);

  // The job group boxes first, then "Actions:" and "Messages:", one a row.
  Flow column(database_left_panel);
  job_boxes_ = editors::build_job_group_boxes(ctx);
  for (Gtk::Widget* box : job_boxes_) column.add(*box).row();
  column.add(actions_box).row().add(messages_box);
  Flow(named(database_right_panel, "database_right_panel")).add(editors::build_job_settings_panel(ctx));
  Flow(database_page).add(database_left_panel).add(database_right_panel);
}

void MainWindow::build_about_tab() {
  named(app_name, "app_name").set_text(Constants::app_name);
  set_font_size(app_name, 17);
  set_font_size(projects_folder_label, 13);
  named(ui_app_data_folder, "ui_app_data_folder").set_size_request(400, 25);
  ui_app_data_folder.set_xalign(0.0);
  set_font_size(ui_app_data_folder, 13);
  Flow(about_page).add(app_name).row().add(projects_folder_label).add(ui_app_data_folder).row().add(version_label);
}

void MainWindow::connect_actions() {
  auto on = [this](Gtk::Button& button, void (MainWindow::*action)()) {
    button.signal_clicked().connect([this, action] { act([this, action] { (this->*action)(); }); });
  };
  list_of_projects.signal_changed().connect([this] { act([this] { on_project_picked(); }); });
  // An opening with "-start" starts the batch run inside it.
  open_project_button.signal_clicked().connect([this] {
    if (picked_project_) run([this, picked = *picked_project_] { open_project(ctx, picked); }, true);
  });
  new_project_name.signal_changed().connect([this] { act([this] { on_new_project_text_changed(); }); });
  on(new_project_name_button, &MainWindow::on_new_project_button);
  select_xml_button.signal_clicked().connect([this] { act([this] { select_xml(choose_file()); }); });
  morpology_button.signal_clicked().connect([this] { run([this] { succeeded(ctx, detect_template(ctx)); }); });
  parse_button.signal_clicked().connect(
      [this] { run(with_typed_path([this] { succeeded(ctx, parse_file(ctx, true)); })); });
  display_sql_button.signal_clicked().connect([this] { run(with_typed_path([this] { display_sql(); })); });
  data_to_sql_button.signal_clicked().connect([this] { run([this] { succeeded(ctx, data_to_sql_on_target(ctx)); }); });
  display_json_button.signal_clicked().connect([this] { run(with_typed_path([this] { display_json(); })); });
  send_json_to_nosql_button.signal_clicked().connect([this] { run([this] { succeeded(ctx, send_json_to_nosql(ctx)); }); });

  on(add_new_section_to_data_templates_button, &MainWindow::add_new_section_to_data_templates);
  on(add_new_sub_section_to_data_templates_button, &MainWindow::add_new_sub_section_to_data_templates);
  delete_selected_section_or_subsection_button.signal_clicked().connect([this] {
    act([this] {
      submit_delete_button.set_sensitive(true);
      delete_selected_section_or_subsection_button.set_sensitive(false);
    });
  });
  submit_delete_button.signal_clicked().connect([this] {
    act([this] {
      submit_delete_button.set_sensitive(false);
      delete_selected_section_or_subsection_button.set_sensitive(true);
      delete_selected_section_or_subsection();
    });
  });
  on(unselect_section_and_subsection_button, &MainWindow::unselect_section_and_subsection);
  on(save_new_sections_struct_and_content_button, &MainWindow::save_new_sections_struct_and_content);
  data_area.view().get_buffer()->signal_changed().connect([this] {
    if (!system_sets_block_view_) act([this] { disable_all_buttons_because_data_was_changed(); });
  });
  data_area.view().signal_button_release_event().connect(
      [this](GdkEventButton* event) { return on_block_view_released(event); }, false);

  add_to_rules_button.signal_clicked().connect([this] { act([this] { add_to_rules(); }); });
  add_to_ignore_button.signal_clicked().connect([this] { act([this] { add_chain_to_ignore(ctx); }); });
  copy_tags_chain_button.signal_clicked().connect([this] { act([this] { copy_ignore_chain_as_string(ctx); }); });

  get_xml_files_count.signal_clicked().connect([this] { run([this] { get_xml_count(); }); });
  start_stop_db_processing_button.signal_clicked().connect([this] { on_start_stop_pressed(); });
}

std::function<void()> MainWindow::with_typed_path(std::function<void()> step) {
  // Read now, on the GTK thread: the run never reads a widget.
  const std::string typed = file_full_path.get_text();
  return [this, typed, step = std::move(step)] {
    if (!ctx.run.file_full_path && !typed.empty()) ctx.run.file_full_path = typed;
    step();
  };
}

void MainWindow::on_start_stop_pressed() {
  if (!runs.going()) {
    run([this] { start_stop_processing(); }, true);
  } else if (!batch_may_go_) {
    refuse();
  } else {
    // The run ends at the next document boundary; the button says so now.
    ctx.stop_asked = true;
    stop_pressed_ = true;
    if (start_stop_db_processing_button.get_label() == "Stop") start_stop_db_processing_button.set_label("Start");
  }
}

bool MainWindow::on_delete_event(GdkEventAny*) {
  // A batch run going on ends at the next document boundary (the document
  // begun is stored and marked), and the process ends after it instead of
  // going on unseen. The window only hides: its widgets stay valid for
  // whatever the run still shows.
  if (runs.going()) ctx.stop_asked = true;
  hide();
  return true;
}

void MainWindow::refuse() {
  // Parsing, converting and writing share one data tree and one run state:
  // nothing of that starts while a run goes.
  set_status(kBusy);
  if (runs.going() && !runs.in_call())
    ++refusals_held_;
  else
    ctx.out << "[WARNING] " << kBusy << "\n";
}

void MainWindow::guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    editors::report_stopped_action(ctx, e);
  }
  ctx.out.flush();
}

void MainWindow::act(const std::function<void()>& action) {
  if (runs.going() && !runs.in_call()) {
    refuse();
    return;
  }
  guarded(action);
}

void MainWindow::run(std::function<void()> job, bool batch) {
  if (runs.going()) {
    refuse();
    return;
  }
  lock_for_run(true);
  batch_may_go_ = batch;
  stop_pressed_ = false;
  ctx.stop_asked = false;
  runs.start([this, job = std::move(job)] { guarded(job); }, [this] { run_ended(); });
}

void MainWindow::run_ended() {
  lock_for_run(false);
  batch_may_go_ = false;
  ctx.stop_asked = false;
  // A stopped run's count starts again at the next.
  if (stop_pressed_) ctx.run.processed_count = 0;
  // However a batch run ended, by itself or by Stop, the next press of its
  // button starts one (the core starts a run at every press while none goes).
  if (start_stop_db_processing_button.get_label() == "Stop") start_stop_db_processing_button.set_label("Start");
  for (; refusals_held_ > 0; --refusals_held_) ctx.out << "[WARNING] " << kBusy << "\n";
  ctx.out.flush();
}

void MainWindow::lock_for_run(bool on) {
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&local_file_page, &settings_page, &rules_page,
                                                           &database_right_panel, &get_xml_files_count})
    w->set_sensitive(!on);
  for (Gtk::Widget* box : job_boxes_) box->set_sensitive(!on);
}

// --- shared widgets ----------------------------------------------------------

void MainWindow::set_status(const std::string& text) {
  message_for_user_text.set_text(text);
}

void MainWindow::set_lamp(std::optional<Rgb> colour) { indicator_of_activity.set_colour(colour); }

void MainWindow::fill_project_list(const std::vector<std::string>& names) {
  list_of_projects.remove_all();
  for (const std::string& name : names) list_of_projects.append(name);
}

void MainWindow::project_opened() {
  set_status(db_connection_status_text(ctx));
  new_project_name.set_text("");
  // The opening dropped the document parsed before: nothing of it is shown.
  clean_views();
  unknown_tag_chains_list.clear();
  add_data_template_or_stat_sections_to_panel(ctx.project.data_templates);
  editors::get_list_of_job_subconfigs(ctx);
  editors::database_job_settings_build_function(ctx);
  editors::change_active_job_config(ctx, active_job_number(ctx));
  editors::set_settings_to_ui(ctx);
  build_rule_panels();
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
           &add_section_or_subsection_field, &add_new_section_to_data_templates_button,
           &add_new_sub_section_to_data_templates_button, &delete_selected_section_or_subsection_button,
           &unselect_section_and_subsection_button, &morpology_button, &parse_button, &display_sql_button,
           &data_to_sql_button, &display_json_button, &send_json_to_nosql_button})
    w->set_sensitive(true);
  int row = -1;
  const auto names = list_of_projects.get_model()->children();
  const std::string opened = ctx.project.project_name.value_or("");
  int i = 0;
  for (auto it = names.begin(); it != names.end(); ++it, ++i) {
    Glib::ustring text;
    it->get_value(0, text);
    if (row < 0 && text == opened) row = i;
  }
  list_of_projects.set_active(row);
  ui_app_data_folder.set_text(std::filesystem::path(ctx.app_data_folder).make_preferred().string());
  editors::load_sections_names_to_text_list(ctx);
}

void MainWindow::disable_project_widgets() {
  for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
           &morpology_button, &parse_button, &display_sql_button, &data_to_sql_button, &display_json_button,
           &send_json_to_nosql_button, &add_new_section_to_data_templates_button,
           &add_new_sub_section_to_data_templates_button, &delete_selected_section_or_subsection_button,
           &submit_delete_button, &unselect_section_and_subsection_button,
           &save_new_sections_struct_and_content_button, &count_of_xml_in_db_text, &ui_processed_xml_count_field})
    w->set_sensitive(false);
}

void MainWindow::project_closed() {
  // The panels are built again from the emptied records, so that nothing of
  // the previous project stays on screen. No settings are read: none are
  // loaded, and their defaults would be reported as missing keys.
  set_status("Project not open");
  add_data_template_or_stat_sections_to_panel(ctx.project.data_templates);
  editors::project_closed(ctx);
  disable_project_widgets();
  add_section_or_subsection_field.set_sensitive(false);
  list_of_projects.set_active(-1);
  if (Gtk::Entry* typed = list_of_projects.get_entry()) typed->set_text("");
  picked_project_.reset();
  clean_views();
}

void MainWindow::clean_views() {
  set_block_view_text("");
  json_data_area.set_text("");
  sql_data_area.set_text("");
}

void MainWindow::update_ui_on_state_change(int count, const std::string& path, int processed_count) {
  count_of_xml_in_db_text.set_text(std::to_string(count));
  file_full_path.set_text(path);
  ui_processed_xml_count_field.set_text(std::to_string(processed_count));
}

// --- project bar -------------------------------------------------------------

void MainWindow::on_project_picked() {
  // Text typed into the drop-down's entry is no pick.
  if (list_of_projects.get_active_row_number() < 0) return;
  picked_project_ = list_of_projects.get_active_text();
}

void MainWindow::on_new_project_text_changed() {
  const std::string text = new_project_name.get_text();
  new_project_name_button.set_label(new_project_caption(text));
  if (text.empty()) new_project_name.set_sensitive(false);
}

void MainWindow::on_new_project_button() {
  if (!new_project_name.get_sensitive()) {
    new_project_name.set_sensitive(true);
  } else if (new_project_name.get_text().empty()) {
    new_project_name.set_sensitive(false);
    new_project_name.set_text("");
  }
  const std::string text = new_project_name.get_text();
  // A name that is refused leaves the field open for another.
  if (!text.empty() && utf8_length(text) >= 2 && create_new_project(ctx, project_name_without_blanks(text))) {
    new_project_name.set_sensitive(false);
    new_project_name_button.set_label("✔️");
    new_project_name_button.set_sensitive(false);
  }
}

// --- path bar ----------------------------------------------------------------

void MainWindow::select_xml(const std::optional<std::string>& picked) {
  if (picked) file_full_path.set_text(std::filesystem::path(*picked).make_preferred().string());
  const std::string text = file_full_path.get_text();
  if (!text.empty()) ctx.run.file_full_path = text;
}

// --- data views --------------------------------------------------------------

void MainWindow::set_block_view_text(const std::string& text) {
  system_sets_block_view_ = true;
  data_area.set_text(text);
  system_sets_block_view_ = false;
}

void MainWindow::display_formatted_data() { set_block_view_text(formatted_data_text(ctx.doc.data)); }

void MainWindow::display_json() {
  ctx.out << "display-json\n";
  // The view shows this file's document or nothing: never the tree of an
  // earlier file.
  std::string shown;
  if (succeeded(ctx, parse_file(ctx, true))) {
    convert_data_to_JSON(ctx.doc);
    shown = ctx.doc.json_data;
  }
  runs.post([this, shown] { json_data_area.set_text(shown); });
}

void MainWindow::display_sql() {
  // A composition that failed shows no statements: a part of them would
  // pass for the document's.
  std::string shown;
  if (succeeded(ctx, parse_file(ctx, true)) && succeeded(ctx, data_to_sql(ctx, true))) shown = ctx.doc.full_plain_text_sql;
  runs.post([this, shown] { sql_data_area.set_text(shown); });
}

bool MainWindow::on_block_view_released(GdkEventButton* event) {
  if (event->button != 1) return false;
  Gtk::TextIter start, end;
  if (!data_area.view().get_buffer()->get_selection_bounds(start, end)) return false;
  // The selection's last character is the one before the end mark.
  act([&] { tag_name_from_selected(start.get_offset() + 1, end.get_offset()); });
  return false;
}

void MainWindow::tag_name_from_selected(int first, int last) {
  ctx.out << "tag-name-from-selected\n";
  const std::optional<std::string> piece = selected_piece_with_colon(data_area.text(), first, last);
  if (!piece) return;
  ctx.out << "selected-text\n" << mold(Value::string(*piece)) << "\n";
  selected_tag_field.set_text(piece->substr(0, piece->find(':')));
}

void MainWindow::add_to_rules() {
  // The key field gets the text the addition leaves in it.
  const int row = unknown_tag_chains_list.picked();
  const std::optional<std::string> field =
      add_tag_chain_to_rules(ctx, std::string(selected_tag_field.get_text()),
                             row >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(row)) : std::nullopt);
  selected_tag_field.set_text(field.value_or(""));
}

// --- Database tab ------------------------------------------------------------

void MainWindow::get_xml_count() { succeeded(ctx, count_request(ctx)); }

void MainWindow::start_stop_processing() {
  // No run starts for a project that is not open: with it, an opening that
  // failed closed the connections, and no settings are loaded to read.
  if (!project_is_open(ctx)) {
    report_no_source_connection(ctx);
    return;
  }
  start_stop_db_processing(ctx);
}

void MainWindow::build_rule_panels() {
  editors::build_grow_rules_settings_ui(ctx);
  editors::build_db_uniq_keys_rules_ui(ctx);
  editors::build_injection_rules_settings_ui(ctx);
  editors::build_tag_casting_rules_ui(ctx);
  editors::build_tag_matching_ui(ctx);
}

void MainWindow::rebuild_rule_editors() {
  build_rule_panels();
  editors::load_sections_names_to_text_list(ctx);
}

}  // namespace korvane::ui
