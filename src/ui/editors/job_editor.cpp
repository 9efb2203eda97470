// The job editor of the "Database" tab: the job-wide fields with "Save" and
// "Discard" in the left column, and one panel per job with its where-
// condition rows.
#include <memory>

#include "project/job_editing.h"
#include "project/loaders.h"
#include "ui/editors/editor_kit.h"
#include "ui/editors/editors.h"
#include "ui/editors/editors_internal.h"
#include "ui/main/scroll_panel.h"

namespace korvane::editors {

namespace {

using ui::Flow;
using ui::GroupBox;
using ui::Panel;

// Width and height of the scroll panel that holds the job panels and "Add". They set how much
// shows before scrolling; each job panel keeps its own width, set by its 200 px and 760 px
// condition fields.
constexpr int kJobPanelWidth = 1030;
constexpr int kJobPanelHeight = 580;

// Owns the left column's group boxes and their fields. g_boxes keeps it alive.
// build_job_group_boxes hands out pointers to its boxes, and those pointers belong to the JobBoxes
// that build_job_group_boxes made.
class JobBoxes {
 public:
  explicit JobBoxes(Context& ctx);

  GroupBox selected_job{"Selected Job:"};
  // Built with an entry (the true argument), so clear_job_fields also empties its typed text. Row
  // i holds the text of job number i + 1.
  Gtk::ComboBoxText sub_configs_dropdown{true};
  GroupBox table_box{"Source xml table name and limit:"};
  Gtk::Entry xml_table_name_field, xml_table_limit_field;
  GroupBox path_box{"Column that contain XML path:"};
  Gtk::Entry xml_path_column_name_field;
  GroupBox sort_box{"Sort files by column:"};
  Gtk::Entry order_by_column_name_field;
  // Holds the rows "ASC" and "DESC". fill_job_fields picks one of them by index.
  Gtk::ComboBoxText order_by_mode_drop_down{true};
  GroupBox job_settings_box{"Job Settings:"};
  Gtk::Button save_button{"Save"}, discard_button{"Discard"};

  // Set while the system changes the job drop-down: only a pick by the user
  // makes another job active.
  bool filling = false;

 private:
  void save();
  void discard();
  Context& ctx_;
};

// The panel of one job: a row of a key field and a value field per
// condition, an empty row, then "Save job" and "Remove this job".
class JobPanel : public ColouredPanel {
 public:
  // `number` is the 1-based job number. It is kept as the panel's "panel-number" extra, and
  // save_job and remove_job read it back from there.
  JobPanel(Context& ctx, int number, const Value& entry);

 private:
  void save_job();
  void remove_job();
  Context& ctx_;
};

// The job panels and "Add" below them, in a scroll panel as large as the
// Database tab leaves beside its left column, so that every job and "Add"
// stay reachable however many jobs there are.
class JobPanels {
 public:
  ui::ScrollPanel database_job_settings_panel{kJobPanelWidth, kJobPanelHeight};
  // Cleared and refilled by each database_job_settings_build_function, so the jobs panel, every
  // job panel and "Add" are made anew on each rebuild.
  RebuiltContent content;
  // The panel the job panels are put in, rebuilt with them.
  Panel* jobs = nullptr;
};

// Null until the matching build function runs. The public functions below return early while they
// are null.
std::unique_ptr<JobBoxes> g_boxes;
std::unique_ptr<JobPanels> g_panels;

// A 25 px high condition field, watched for cut text and flagged with `mark` ("key" or "value").
// save_job uses the flag to tell a key field from a value field.
Gtk::Entry& condition_field(Gtk::Entry& entry, int width, const char* mark) {
  watch_for_cut(field(entry, width, 25));
  set_extra(entry, mark, Value::logic(true));
  return entry;
}

JobBoxes::JobBoxes(Context& ctx) : ctx_(ctx) {
  named(sub_configs_dropdown, "sub_configs_dropdown");
  Flow(selected_job.panel(), 4, 4).add(sub_configs_dropdown);
  Flow(table_box.panel(), 4, 4)
      .add(field(watch_for_cut(named(xml_table_name_field, "xml_table_name_field")), 110, 25))
      .add(field(watch_for_cut(named(xml_table_limit_field, "xml_table_limit_field")), 55, 25));
  Flow(path_box.panel(), 4, 4).add(field(watch_for_cut(named(xml_path_column_name_field, "xml_path_column_name_field")), 110, 25));
  order_by_mode_drop_down.append("ASC");
  order_by_mode_drop_down.append("DESC");
  order_by_mode_drop_down.set_size_request(75, 25);
  // A narrow entry keeps the combo at its 75 px request, so it does not widen to the entry's
  // default character width.
  if (auto* entry = order_by_mode_drop_down.get_entry()) entry->set_width_chars(1);
  Flow(sort_box.panel(), 4, 4)
      .add(field(watch_for_cut(named(order_by_column_name_field, "order_by_column_name_field")), 110, 25))
      .add(named(order_by_mode_drop_down, "order_by_mode_drop_down"));
  save_button.set_size_request(90, 25);
  discard_button.set_size_request(90, 25);
  Flow(job_settings_box.panel(), 4, 4)
      .add(named(save_button, "job_settings_save_button"))
      .add(named(discard_button, "job_settings_discard_button"));

  // Rows are 0-based and jobs are 1-based, so picking row 2 makes job 3 active. Row -1 comes from
  // remove_all or set_active(-1) and is ignored, and so is any change made while `filling` is set.
  sub_configs_dropdown.signal_changed().connect([this] {
    const int row = sub_configs_dropdown.get_active_row_number();
    if (filling || row < 0) return;
    run_action(ctx_, [this, row] { change_active_job_config(ctx_, row + 1); });
  });
  save_button.signal_clicked().connect([this] { run_action(ctx_, [this] { save(); }); });
  discard_button.signal_clicked().connect([this] { run_action(ctx_, [this] { discard(); }); });
  // Shown here so they appear once the caller places them in the column.
  for (Gtk::Widget* box : std::initializer_list<Gtk::Widget*>{&selected_job, &table_box, &path_box, &sort_box,
                                                              &job_settings_box})
    box->show_all();
}

// Checks the three field boxes for cut text before writing. The job number is the picked row plus
// one, so row 0 is job 1, or none when no row is picked.
void JobBoxes::save() {
  for (Gtk::Widget* box : std::initializer_list<Gtk::Widget*>{&table_box, &path_box, &sort_box})
    if (cut_field_below(*box)) refuse_cut_save("A job setting");
  const int row = sub_configs_dropdown.get_active_row_number();
  save_full_job_to_file(ctx_, {row >= 0 ? std::optional<int>(row + 1) : std::nullopt, xml_table_name_field.get_text(),
                               xml_table_limit_field.get_text(), xml_path_column_name_field.get_text(),
                               order_by_column_name_field.get_text(), order_by_mode_drop_down.get_active_text()});
}

// With no project open, nothing is reread. Otherwise the job is reread from its file and the
// panels are rebuilt before they are coloured, because the colouring walks the children of the
// freshly built jobs panel. The drop-down is refilled last.
void JobBoxes::discard() {
  if (!ctx_.project.project_name) return;
  load_project_job(ctx_);
  database_job_settings_build_function(ctx_);
  colorize_database_job_settings_panel(ctx_);
  get_list_of_job_subconfigs(ctx_);
}

// Later rows are placed 8 px higher to close the gap between rows. The extra empty row takes a new
// condition. For example, two conditions give three field rows, then the button row.
JobPanel::JobPanel(Context& ctx, int number, const Value& entry) : ctx_(ctx) {
  set_extra(*this, "panel-number", Value::integer(number));
  Flow flow(*this);
  int dy = 0;
  for (const ConditionRow& row : condition_rows(entry)) {
    auto& key = condition_field(managed<Gtk::Entry>(), 200, "key");
    auto& value = condition_field(managed<Gtk::Entry>(), 760, "value");
    key.set_text(row.key);
    value.set_text(row.value);
    flow.add(key, 0, dy).add(value, 0, dy).row();
    dy = -8;
  }
  auto& key = condition_field(managed<Gtk::Entry>(), 200, "key");
  auto& value = condition_field(managed<Gtk::Entry>(), 760, "value");
  key.set_placeholder_text("column name");
  value.set_placeholder_text("value(s)");
  flow.add(key, 0, dy).add(value, 0, dy).row();

  auto& save = managed<Gtk::Button>("Save job");
  auto& remove = managed<Gtk::Button>("Remove this job");
  save.signal_clicked().connect([this] { run_action(ctx_, [this] { save_job(); }); });
  remove.signal_clicked().connect([this] { run_action(ctx_, [this] { remove_job(); }); });
  flow.add(save, 0, dy).add(remove, 780 - 10, dy);
}

void JobPanel::save_job() {
  // A missing or non-integer number falls back to 0 in the cut message and in save_panel_data.
  const Value* number = extra_field(*this, "panel-number");
  if (!extra_of(*this)) {
    ctx_.out << "Panel should have attached extra\n";
    return;
  }
  if (cut_field_below(*this))
    refuse_cut_save("A condition of job " + std::to_string(number && number->is_integer() ? number->as_integer() : 0));
  // Children two at a time: a key field and a value field make a row.
  std::vector<ConditionRow> rows;
  const std::vector<Gtk::Widget*> children = children_of(*this);
  // Children follow the order they were added in. With two conditions the children are
  // k,v,k,v,k,v,Save,Remove: pairs 0–1, 2–3 and 4–5 become rows, including the empty last one, and
  // the button pair 6–7 fails the cast.
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    auto* key = dynamic_cast<Gtk::Entry*>(children[i]);
    auto* value = dynamic_cast<Gtk::Entry*>(children[i + 1]);
    if (key && value && extra_mark(*key, "key") && extra_mark(*value, "value"))
      rows.push_back({key->get_text(), value->get_text()});
  }
  // The rebuild shows the data as saved, and the recolouring marks the active job again.
  save_panel_data(ctx_, number && number->is_integer() ? number->as_integer() : 0, rows);
  database_job_settings_build_function(ctx_);
  colorize_database_job_settings_panel(ctx_);
}

// The panels are rebuilt only when the deletion reports success. Colouring and refilling the
// drop-down run in every case.
void JobPanel::remove_job() {
  const Value* number = extra_field(*this, "panel-number");
  if (!extra_of(*this)) {
    ctx_.out << "Panel should have attached extra\n";
  } else if (!number || !number->is_integer()) {
    ctx_.out << "Panel should have extra/panel-number\n";
  } else if (delete_section_from_where_condition_by_number(ctx_, number->as_integer())) {
    database_job_settings_build_function(ctx_);
  }
  colorize_database_job_settings_panel(ctx_);
  get_list_of_job_subconfigs(ctx_);
}

}  // namespace

// Drops the previous boxes and makes new ones. Returns the five boxes in the order they stand in
// the left column.
std::vector<Gtk::Widget*> build_job_group_boxes(Context& ctx) {
  g_boxes.reset();
  g_boxes = std::make_unique<JobBoxes>(ctx);
  return {&g_boxes->selected_job, &g_boxes->table_box, &g_boxes->path_box, &g_boxes->sort_box,
          &g_boxes->job_settings_box};
}

// A fresh, empty scroll panel. `jobs` stays null until database_job_settings_build_function fills
// it, so colouring does nothing before then.
Gtk::Widget& build_job_settings_panel(Context&) {
  g_panels.reset();
  g_panels = std::make_unique<JobPanels>();
  return named(g_panels->database_job_settings_panel, "database_job_settings_panel");
}

// `filling` is set so the refill does not make a job active. For example, with 3 entries and
// active job 2, the items are "1","2","3" and row 1 is picked. With active 0 or 4, no row is
// picked.
void get_list_of_job_subconfigs(Context& ctx) {
  if (!ctx.is_ui_loaded() || !g_boxes) return;
  Gtk::ComboBoxText& dropdown = g_boxes->sub_configs_dropdown;
  g_boxes->filling = true;
  dropdown.remove_all();
  const int count = static_cast<int>(where_condition_entries(ctx).size());
  for (int i = 1; i <= count; ++i) dropdown.append(std::to_string(i));
  const int active = active_job_number(ctx);
  dropdown.set_active(active >= 1 && active <= count ? active - 1 : -1);
  g_boxes->filling = false;
}

// With two where-condition entries, the jobs panel gets job panel 1, job panel 2, then "Add".
void database_job_settings_build_function(Context& ctx) {
  if (!g_panels) return;
  g_panels->content.clear();
  Panel& panel = g_panels->content.make<Panel>();
  g_panels->jobs = &panel;
  Flow flow(panel);
  const std::vector<Value> entries = where_condition_entries(ctx);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    JobPanel& job = g_panels->content.make<JobPanel>(ctx, static_cast<int>(i) + 1, entries[i]);
    // A panel without a size measures only its shown children.
    job.show_all();
    flow.add(job).row();
  }
  auto& add = g_panels->content.make<Gtk::Button>("Add");
  // The lambdas hold `ctx` by reference, so the Context must outlive the button.
  add.signal_clicked().connect([&ctx] {
    run_action(ctx, [&ctx] {
      add_section_to_where_condition_item(ctx);
      database_job_settings_build_function(ctx);
      colorize_database_job_settings_panel(ctx);
      get_list_of_job_subconfigs(ctx);
    });
  });
  flow.add(add);
  panel.show_all();
  g_panels->database_job_settings_panel.put(panel, 0, 0);
}

void change_active_job_config(Context& ctx, int number) {
  change_active_job(ctx, number);
  colorize_database_job_settings_panel(ctx);
}

// Positions count every child from 1. Because the job panels come first, position matches the job
// number. With active job 2, the second panel turns orange and the colour of every other panel is
// cleared; "Add" is not a Panel and is skipped.
void colorize_database_job_settings_panel(Context& ctx) {
  if (!ctx.is_ui_loaded() || !g_panels || !g_panels->jobs) return;
  const int active = active_job_number(ctx);
  int position = 0;
  for (Gtk::Widget* child : children_of(*g_panels->jobs)) {
    ++position;
    if (auto* panel = dynamic_cast<Panel*>(child))
      panel->set_colour(position == active ? std::optional<Rgb>(ui::kActiveJobOrange) : std::nullopt);
  }
}

// set_active(-1) alone would leave any typed text in a combo with an entry, so that text is
// cleared too. The drop-down's change to row -1 is ignored by its handler.
void clear_job_fields() {
  if (!g_boxes) return;
  for (Gtk::Entry* entry : {&g_boxes->xml_table_name_field, &g_boxes->xml_table_limit_field,
                            &g_boxes->xml_path_column_name_field, &g_boxes->order_by_column_name_field})
    entry->set_text("");
  for (Gtk::ComboBoxText* list : {&g_boxes->order_by_mode_drop_down, &g_boxes->sub_configs_dropdown}) {
    list->set_active(-1);
    if (Gtk::Entry* typed = list->get_entry()) typed->set_text("");
  }
}

// Only values that are present are written. A field with no value keeps the text it already shows.
void fill_job_fields(Context& ctx) {
  if (!g_boxes) return;
  const JobFieldsShown shown = job_fields_to_show(ctx);
  if (shown.xml_table_name) g_boxes->xml_table_name_field.set_text(*shown.xml_table_name);
  if (shown.limit) g_boxes->xml_table_limit_field.set_text(*shown.limit);
  if (shown.xml_path_column) g_boxes->xml_path_column_name_field.set_text(*shown.xml_path_column);
  if (shown.order_by_column) g_boxes->order_by_column_name_field.set_text(*shown.order_by_column);
  if (shown.order_by_mode) g_boxes->order_by_mode_drop_down.set_active(*shown.order_by_mode);
}

}  // namespace korvane::editors
