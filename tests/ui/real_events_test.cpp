// The window driven as a person drives it: pointer motion, button presses,
// wheel turns and keys sent through the display server with xdotool, on a
// project of 24 sections. Also checks that nothing of any tab is cut off at
// the window's size, and takes a picture of each tab.
#include <gtkmm.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "project/job_editing.h"
#include "project/project_files.h"
#include "project/rule_editing.h"
#include "project/tags_matching.h"
#include "project/loaders.h"
#include "ui/editors/editors.h"
#include "ui_fixture.h"

namespace korvane::testing {
namespace {

using ui::ScrollPanel;

// A project of 24 sections, each with two sub-sections and rules in every
// editor; its first section fits the example invoices.
void write_big_project(Context& ctx, const fs::path& data_folder, const std::string& name) {
  create_new_project(ctx, name);
  const fs::path folder = data_folder / "projects" / name;
  std::string templates = "#[\n", grow, keys, injection, casting, matching, names;
  for (int i = 1; i <= 24; ++i) {
    const std::string s = i == 1 ? "invoice" : "section" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    templates += "    " + s +
                 ": #[\n        main: #[\n            id: #guid\n            number: none\n            total: none\n"
                 "        ]\n        short: #[\n            number: none\n        ]\n    ]\n";
    grow += s + ": [\n    line: [\"Line\"]\n    note: [\"Note\"]\n]\n";
    keys += s + ": [\n    main: [number]\n]\n";
    injection += s + ": [\n    inject-tag-to-every-children: [number]\n    enumerate-nodes: [line]\n"
                     "    change-value-for-this-tag: [\n        status: [\"old\" \"new\"]\n    ]\n"
                     "    injection-tag-and-recipients: []\n]\n";
    casting += s + ": [\n    integer-list: [[to-integer to-float] [\"qty\"]]\n"
                   "    float-list: [[to-float] [\"price\" \"total\"]]\n    bool-list: [[reduce to-word] []]\n]\n";
    matching += s + ": #[\n    number: [\"Invoice Number\"]\n    total: [\"Invoice Total\" \"Invoice Sum\"]\n"
                    "    customer: [\"Invoice Customer Name\"]\n    text: [\"Invoice Notes Note\"]\n]\n";
    write_file(folder / "ignores" / (s + ".txt"), "[\"Invoice\" \"Lines\"]\n[\"Invoice\" \"Notes\"]\n");
  }
  write_file(folder / "templates" / "data-templates.vel", templates + "]");
  write_file(folder / "rules" / "grow-rules.vel", grow);
  write_file(folder / "rules" / "db-uniq-keys-constraints-rules.vel", keys);
  write_file(folder / "rules" / "injection-rules.vel", injection);
  write_file(folder / "rules" / "tags-casting-rules.vel", casting);
  write_file(folder / "rules" / "tags-matching-rules.vel", matching);
}

// The labels below `root` that show `text`.
void find_labels(Gtk::Widget& root, const std::string& text, std::vector<Gtk::Label*>& found) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && label->get_text() == text) found.push_back(label);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children()) find_labels(*child, text, found);
}

class RealEventsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    write_big_project(ctx, root, "big");
  }

  // Opens the project and brings the window to the front, with the
  // keyboard's focus.
  ui::MainWindow& open_big() { return open_in_front("big"); }
  ui::MainWindow& open_demo() { return open_in_front("demo"); }
  ui::MainWindow& open_in_front(const std::string& name) {
    ui::MainWindow& w = open(name);
    w.present();
    pump();
    return w;
  }

  // Wheel notches with the pointer at (x, y) of the widget: button 4 turns
  // the wheel away from the user, 5 towards, 6 and 7 sideways.
  static void wheel(Gtk::Widget& widget, int x, int y, int button, int notches = 1) {
    xdo("mousemove " + on_screen(widget, x, y) + " click --repeat " + std::to_string(notches) + " " +
        std::to_string(button));
  }

  // Clicks row `row` of a text list.
  static void click_row(ui::TextList& list, int row) {
    Gtk::TreeView& tree = list.tree();
    Gdk::Rectangle cell;
    tree.get_cell_area(Gtk::TreePath(std::to_string(row)), *tree.get_column(0), cell);
    int x = 0, y = 0;
    tree.convert_bin_window_to_widget_coords(cell.get_x() + 20, cell.get_y() + cell.get_height() / 2, x, y);
    xdo("mousemove " + on_screen(tree, x, y) + " click 1");
  }

  static bool bar_shown(Gtk::Scrollbar& bar) {
    return bar.get_child_visible() && bar.get_mapped() &&
           (bar.get_orientation() == Gtk::ORIENTATION_VERTICAL ? bar.get_allocated_width()
                                                                : bar.get_allocated_height()) == ui::kBarThickness;
  }

  template <class W>
  W& by_name(const std::string& name) {
    auto* widget = dynamic_cast<W*>(find_widget(window(), name));
    if (!widget) throw std::runtime_error("no widget " + name);
    return *widget;
  }
  Gtk::Notebook& rules_tabs() { return by_name<Gtk::Notebook>("data_rules_tab_panel"); }
};

TEST_F(RealEventsTest, SectionListShowsItsBarAndTheWheelScrollsItWhereverThePointerIs) {
  ui::MainWindow& w = open_big();
  ScrollPanel& list = w.sections_stat_panel_size_ppp;
  EXPECT_TRUE(bar_shown(list.vertical_bar()));
  EXPECT_FALSE(bar_shown(list.horizontal_bar()));
  const int half = list.geometry().view.height / 2;

  wheel(list, 185, 100, 5);  // over the white background, right of the captions
  EXPECT_EQ(list.origin().y, half);
  wheel(list, 30, 60, 5);  // over an entry
  EXPECT_EQ(list.origin().y, 2 * half);
  wheel(list, 200, 30, 4);  // over the bar
  EXPECT_EQ(list.origin().y, half);
  wheel(list, 100, 100, 4, 3);  // held at the start
  EXPECT_EQ(list.origin().y, 0);
  EXPECT_EQ(list.origin().x, 0);
  // Away from every scroll panel the wheel does nothing to them.
  wheel(w.data_area, 100, 100, 5);
  EXPECT_EQ(list.origin().y, 0);
}

TEST_F(RealEventsTest, RuleEditorsScrollOverFieldsAndBackgroundAndKeepTheirLeftEdgeOnFocus) {
  ui::MainWindow& w = open_big();
  click_tab(w.main_tab_panel, 3);
  click_tab(rules_tabs(), 2);
  auto& grow = by_name<ScrollPanel>("grow_rules_settings_ui_panel");
  ASSERT_TRUE(grow.get_mapped());
  EXPECT_TRUE(bar_shown(grow.vertical_bar()));
  EXPECT_FALSE(bar_shown(grow.horizontal_bar()));
  const int half = grow.geometry().view.height / 2;
  wheel(grow, 100, 45, 5);  // over the first key field
  EXPECT_NEAR(grow.origin().y, half, 1);
  wheel(grow, 1190, 30, 5);  // over the background right of the panels
  EXPECT_NEAR(grow.origin().y, 2 * half, 1);
  wheel(grow, 600, 200, 4);
  EXPECT_NEAR(grow.origin().y, half, 1);
  // The sideways wheel finds nothing hidden sideways.
  wheel(grow, 600, 200, 7);
  EXPECT_EQ(grow.origin().x, 0);

  // Entering the injection editor moves the focus into its first field; the
  // section's heading and the labels stay whole.
  click_tab(rules_tabs(), 4);
  auto& injection = by_name<ScrollPanel>("injection_rules_settings_ui_panel");
  ASSERT_TRUE(injection.get_mapped());
  Gtk::Widget* focus = w.get_focus();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus->is_ancestor(injection));
  EXPECT_EQ(injection.origin().x, 0);
  EXPECT_FALSE(bar_shown(injection.horizontal_bar()));
  for (const char* text : {"inject-tag-to-every-children:", "enumerate-nodes:", "change-value-for-this-tag",
                           "injection-tag-and-recipients"}) {
    std::vector<Gtk::Label*> labels;
    find_labels(injection, text, labels);
    ASSERT_EQ(labels.size(), 24u) << text;
    EXPECT_EQ(labels.front()->get_allocated_width(), 150) << text;
  }
}

TEST_F(RealEventsTest, TabSwitchMovesTheFocusIntoAListButPicksNoSection) {
  ui::MainWindow& w = open_big();
  click_tab(w.main_tab_panel, 3);
  auto& matching_list = by_name<ui::TextList>("tags_matching_sections_text_list");
  click_row(matching_list, 2);
  ASSERT_EQ(ctx.project.alias_section_name, std::optional<std::string>("section03"));
  auto& matching = by_name<ScrollPanel>("tags_matching_panel");
  ASSERT_NE(find_widget(matching, "ppp1-customer"), nullptr);
  EXPECT_TRUE(bar_shown(matching.vertical_bar()));  // four keys, 800 pixels
  EXPECT_FALSE(bar_shown(matching.horizontal_bar()));

  click_tab(rules_tabs(), 1);
  auto& ignores_list = by_name<ui::TextList>("tags_ignores_sections_text_list");
  EXPECT_TRUE(ignores_list.tree().has_focus());  // the focus moved into the list
  EXPECT_EQ(ignores_list.picked(), -1);
  EXPECT_EQ(ctx.project.alias_section_name, std::optional<std::string>("section03"));
  EXPECT_TRUE(by_name<ui::TextList>("ignored_tags_text_list").items().empty());

  // Back in Tags Matching, a Save keeps section03's chains.
  click_tab(rules_tabs(), 0);
  EXPECT_EQ(ctx.project.alias_section_name, std::optional<std::string>("section03"));
  click(by_name<Gtk::Button>("tags_matching_save_button"));
  EXPECT_NE(read_file(project("big") / "rules" / "tags-matching-rules.vel").find("section03: #[\n    number:"),
            std::string::npos);

  // A pick with the keys is a person's pick.
  click_tab(rules_tabs(), 1);
  xdo("key Down");
  EXPECT_EQ(ignores_list.picked(), 0);
  EXPECT_EQ(ctx.project.alias_section_name, std::optional<std::string>("invoice"));
  EXPECT_EQ(by_name<ui::TextList>("ignored_tags_text_list").items().size(), 2u);
}

TEST_F(RealEventsTest, DeletedSectionLeavesEveryEditorAndSectionList) {
  ui::MainWindow& w = open_big();
  auto& matching_list = by_name<ui::TextList>("tags_matching_sections_text_list");
  auto& ignores_list = by_name<ui::TextList>("tags_ignores_sections_text_list");
  matching_list.pick(1);  // section02's keys and ignore list are shown
  ignores_list.pick(1);
  pump();
  ASSERT_TRUE(by_name<ScrollPanel>("tags_matching_panel").vertical_bar().get_child_visible());  // its tab is hidden
  ASSERT_EQ(by_name<ui::TextList>("ignored_tags_text_list").items().size(), 2u);

  Gtk::Widget* entry = nullptr;
  for (Gtk::Widget* child : w.sections_stat_panel_size_ppp.content())
    if (auto* radio = dynamic_cast<Gtk::RadioButton*>(child); radio && radio->get_label() == "section02") entry = child;
  ASSERT_NE(entry, nullptr);
  click(*entry);
  click(w.delete_selected_section_or_subsection_button);
  click(w.submit_delete_button);

  for (const char* panel : {"grow_rules_settings_ui_panel", "db_uniq_keys_rules_ui_panel",
                            "injection_rules_settings_ui_panel", "tag_casting_rules_ui_panel"}) {
    EXPECT_NE(find_widget(by_name<ScrollPanel>(panel), "ppp1-invoice"), nullptr) << panel;
    EXPECT_EQ(find_widget(by_name<ScrollPanel>(panel), "ppp1-section02"), nullptr) << panel;
  }
  for (ui::TextList* list : {&matching_list, &ignores_list}) {
    EXPECT_EQ(list->items().size(), 23u);
    EXPECT_EQ(list->items().at(1), "section03");
  }
  EXPECT_EQ(ctx.project.alias_section_name, std::nullopt);
  EXPECT_TRUE(by_name<ui::TextList>("ignored_tags_text_list").items().empty());
  // The Tags Matching panel of no section is empty, and shows no bars.
  auto& matching = by_name<ScrollPanel>("tags_matching_panel");
  EXPECT_EQ(matching.total().height, 0);
  EXPECT_FALSE(matching.vertical_bar().get_child_visible());
  EXPECT_FALSE(matching.horizontal_bar().get_child_visible());

  // The Saves that are left write nothing of the deleted section back.
  by_name<Gtk::Button>("ignored_tags_save_button").clicked();
  EXPECT_FALSE(fs::exists(project("big") / "ignores" / "section02.txt"));
  const std::string grow = read_file(project("big") / "rules" / "grow-rules.vel");
  EXPECT_EQ(grow.find("section02"), std::string::npos);
}

TEST_F(RealEventsTest, SavesWithNoProjectOpenWriteNothing) {
  // A project called none must not be written for want of an open one.
  write_big_project(ctx, root, "none");
  const fs::path none = project("none");
  const std::string matching = read_file(none / "rules" / "tags-matching-rules.vel");
  const std::string config = read_file(none / "config.txt");
  const std::string job = read_file(none / "job.txt");
  const std::string grow = read_file(none / "rules" / "grow-rules.vel");

  port.open_main_window(ctx);
  pump();
  ui::MainWindow& w = window();
  w.present();
  pump();
  printed();
  click_tab(w.main_tab_panel, 3);
  click(by_name<Gtk::Button>("tags_matching_save_button"));
  click_tab(rules_tabs(), 1);
  click(by_name<Gtk::Button>("ignored_tags_save_button"));
  click_tab(w.main_tab_panel, 2);
  auto* settings_save =
      dynamic_cast<Gtk::Button*>(find_widget(*by_name<Gtk::Notebook>("settings_tab").get_nth_page(0), "Save"));
  ASSERT_NE(settings_save, nullptr);
  click(*settings_save);
  click_tab(w.main_tab_panel, 1);
  click(*dynamic_cast<Gtk::Button*>(find_widget(w.database_left_panel, "Save")));
  // The rule editors show no panel without a project; their save asked
  // directly.
  for (RuleEditor kind : {RuleEditor::Grow, RuleEditor::DbUniqKeys, RuleEditor::Injection, RuleEditor::TagCasting})
    save_rule_section(ctx, kind, "invoice", [] { return Value::block(); });

  const std::string text = printed();
  std::size_t errors = 0;
  for (std::size_t at = text.find("[ERROR] Project not open"); at != std::string::npos;
       at = text.find("[ERROR] Project not open", at + 1))
    ++errors;
  EXPECT_EQ(errors, 8u) << text;
  EXPECT_EQ(read_file(none / "rules" / "tags-matching-rules.vel"), matching);
  EXPECT_EQ(read_file(none / "config.txt"), config);
  EXPECT_EQ(read_file(none / "job.txt"), job);
  EXPECT_EQ(read_file(none / "rules" / "grow-rules.vel"), grow);
  EXPECT_FALSE(fs::exists(root / "projects" / "none" / "ignores" / "none.txt"));
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
  return files;
}

// The buttons below `root` with that caption.
void find_buttons(Gtk::Widget& root, const std::string& caption, std::vector<Gtk::Button*>& found) {
  if (auto* button = dynamic_cast<Gtk::Button*>(&root); button && button->get_label() == caption) {
    found.push_back(button);
    return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children()) find_buttons(*child, caption, found);
}

// Whether a field below `root` holds that text.
bool shows_text(Gtk::Widget& root, const std::string& text) {
  if (auto* entry = dynamic_cast<Gtk::Entry*>(&root); entry && entry->get_text() == text) return true;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children())
      if (shows_text(*child, text)) return true;
  return false;
}

// A project whose file does not read, opened over another by the open
// button: afterwards no project is open, nothing of the other one is on
// screen, the message names the file and the line, and every Save left on
// screen writes neither project's files.
struct FailedOpening {
  const char* name;
  const char* file;  // below the project folder
  const char* text;
  int line;
  bool every_rules_save;  // the Rules tab's Saves ask one question: pressed in one case
};
// Each with a line feed inside a quoted string on line 2.
const FailedOpening kFailedOpenings[] = {
    {"GrowRules", "rules/grow-rules.vel", "order: [\n    line: [\"Li\nne\"]\n]\n", 2, true},
    {"Templates", "templates/data-templates.vel", "#[\n    order: #[ main: #[ number: \"a\nb\" ] ]\n]", 2, false},
    {"Job", "job.txt", "job-number: 1\nxml-table-name: \"xml\n_files\"\n", 2, false},
};

class FailedOpeningTest : public RealEventsTest, public ::testing::WithParamInterface<FailedOpening> {};

TEST_P(FailedOpeningTest, LeavesNoProjectAndNoSaveWritesEitherProject) {
  const FailedOpening& c = GetParam();
  // The previous project has a password and a job of its own to give away.
  const fs::path demo = project("demo");
  std::string config = read_file(demo / "config.txt");
  const std::string password_line = "db-pass: ";
  const std::size_t at = config.find(password_line);
  ASSERT_NE(at, std::string::npos);
  config.replace(at, config.find('\n', at) - at, password_line + "\"demo-secret\"");
  write_file(demo / "config.txt", config);

  create_new_project(ctx, "broken");
  write_file(project("broken") / c.file, c.text);

  ui::MainWindow& w = open_demo();
  ASSERT_EQ(ctx.project.project_name, std::optional<std::string>("demo"));
  ASSERT_TRUE(w.parse_button.get_sensitive());
  ASSERT_TRUE(shows_text(window(), "demo-secret"));
  w.fill_project_list(read_names_of_all_projects_in_folder(ctx));
  w.list_of_projects.set_active_text("broken");
  pump();
  printed();
  // The opening of the previous project has written its files already.
  const auto demo_before = files_below(demo), broken_before = files_below(project("broken"));
  click(w.open_project_button);

  const std::string text = printed();
  const std::string path = (project("broken") / c.file).string();
  EXPECT_NE(text.find("Syntax error in "), std::string::npos) << text;
  EXPECT_NE(text.find(fs::path(c.file).filename().string()), std::string::npos) << text;
  EXPECT_NE(text.find("(line " + std::to_string(c.line) + ")"), std::string::npos) << text;
  EXPECT_EQ(ctx.project.project_name, std::nullopt);
  EXPECT_FALSE(w.parse_button.get_sensitive());
  EXPECT_FALSE(w.add_new_section_to_data_templates_button.get_sensitive());
  EXPECT_EQ(w.list_of_projects.get_active_row_number(), -1);
  // Nothing of the previous project stays on screen.
  EXPECT_FALSE(shows_text(window(), "demo-secret"));
  for (const char* panel : {"grow_rules_settings_ui_panel", "db_uniq_keys_rules_ui_panel",
                            "injection_rules_settings_ui_panel", "tag_casting_rules_ui_panel"})
    EXPECT_EQ(find_widget(by_name<ScrollPanel>(panel), "ppp1-order"), nullptr) << panel;
  for (const char* field : {"xml_table_name_field", "xml_path_column_name_field"})
    EXPECT_EQ(by_name<Gtk::Entry>(field).get_text(), "") << field;
  std::vector<Gtk::Button*> job_saves;
  find_buttons(by_name<ScrollPanel>("database_job_settings_panel"), "Save job", job_saves);
  EXPECT_TRUE(job_saves.empty());

  // Every Save on every tab (the Rules tab's for the first case).
  auto& settings_tabs = by_name<Gtk::Notebook>("settings_tab");
  click_tab(w.main_tab_panel, 2);
  for (int page = 0; page < 2; ++page) {
    click_tab(settings_tabs, page);
    std::vector<Gtk::Button*> saves;
    find_buttons(*settings_tabs.get_nth_page(page), "Save", saves);
    ASSERT_EQ(saves.size(), 1u);
    click(*saves.front());
  }
  click_tab(w.main_tab_panel, 1);
  click(by_name<Gtk::Button>("job_settings_save_button"));
  // The Rules tab's Saves once: they ask the same question.
  click_tab(w.main_tab_panel, 3);
  for (int page = 0; page < (c.every_rules_save ? 6 : 0); ++page) {
    click_tab(rules_tabs(), page);
    std::vector<Gtk::Button*> saves;
    find_buttons(*rules_tabs().get_nth_page(page), "Save", saves);
    for (Gtk::Button* save : saves)
      if (save->get_is_drawable()) click(*save);
  }
  click_tab(w.main_tab_panel, 0);
  click(w.save_new_sections_struct_and_content_button);

  const std::string after = printed();
  EXPECT_NE(after.find("[ERROR] Project not open"), std::string::npos) << after;
  EXPECT_EQ(files_below(demo), demo_before);
  EXPECT_EQ(files_below(project("broken")), broken_before);

  // The previous project opens again whole.
  fs::remove_all(project("broken"));
  open_demo();
  EXPECT_EQ(ctx.project.project_name, std::optional<std::string>("demo"));
  EXPECT_TRUE(w.parse_button.get_sensitive());
  EXPECT_NE(find_widget(by_name<ScrollPanel>("grow_rules_settings_ui_panel"), "ppp1-order"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(RealEventsTest, FailedOpeningTest, ::testing::ValuesIn(kFailedOpenings),
                         [](const ::testing::TestParamInfo<FailedOpening>& info) { return info.param.name; });

// With 30 jobs, the wheel over the job panels of the Database tab reaches the
// last job and "Add", and a press on "Add" adds the 31st.
TEST_F(RealEventsTest, JobPanelsScrollByTheWheelToTheLastJobAndAdd) {
  ui::MainWindow& w = open_big();
  for (int i = static_cast<int>(where_condition_entries(ctx).size()); i < 30; ++i)
    add_section_to_where_condition_item(ctx);
  editors::database_job_settings_build_function(ctx);
  ASSERT_EQ(where_condition_entries(ctx).size(), 30u);
  click_tab(w.main_tab_panel, 1);
  auto& jobs = by_name<ScrollPanel>("database_job_settings_panel");
  ASSERT_TRUE(jobs.get_mapped());
  EXPECT_TRUE(bar_shown(jobs.vertical_bar()));
  EXPECT_FALSE(bar_shown(jobs.horizontal_bar()));

  std::vector<Gtk::Button*> adds, removes;
  find_buttons(jobs, "Add", adds);
  find_buttons(jobs, "Remove this job", removes);
  ASSERT_EQ(adds.size(), 1u);
  ASSERT_EQ(removes.size(), 30u);
  const int view = jobs.geometry().view.height;
  // Where a widget of the panel lies now, its top in the view.
  auto top_in_view = [&](Gtk::Widget& widget) {
    int x = 0, y = 0;
    widget.translate_coordinates(jobs, 0, 0, x, y);
    return y;
  };
  auto wholly_shown = [&](Gtk::Widget& widget) {
    const int top = top_in_view(widget);
    return top >= 0 && top + widget.get_allocated_height() <= view;
  };
  EXPECT_FALSE(wholly_shown(*adds.front()));
  EXPECT_FALSE(wholly_shown(*removes.back()));

  // Wheel notches towards the user, with the pointer over fields, buttons
  // and the background by turns, until "Add" shows (or the content's end).
  const int points[][2] = {{100, 30}, {600, 200}, {1000, 400}, {50, 500}};
  int turns = 0, last = -1;
  while (!wholly_shown(*adds.front()) && jobs.origin().y != last && turns < 60) {
    last = jobs.origin().y;
    wheel(jobs, points[turns % 4][0], points[turns % 4][1], 5);
    ++turns;
  }
  EXPECT_TRUE(wholly_shown(*adds.front())) << "after " << turns << " notches, origin " << jobs.origin().y;
  EXPECT_TRUE(wholly_shown(*removes.back()));
  EXPECT_EQ(jobs.origin().y, jobs.total().height - view);
  EXPECT_GT(turns, 2);

  click(*adds.front());
  EXPECT_EQ(where_condition_entries(ctx).size(), 31u);

  // Back to the first job by the wheel.
  for (int i = 0; i < 60 && jobs.origin().y > 0; ++i) wheel(jobs, 500, 300, 4);
  EXPECT_EQ(jobs.origin().y, 0);
}

// Where a widget of the shown tab is cut off: a widget that shows something
// (not a plain panel or tab panel) reaches beyond the part of the window
// that its parents leave visible, or is given less than its smallest size (a
// caption cut short). The content of scrolling widgets is not looked at.
void find_cut_off(Gtk::Widget& widget, Gtk::Window& top, Gdk::Rectangle visible, std::vector<std::string>& found) {
  if (!widget.get_mapped()) return;
  int x = 0, y = 0;
  widget.translate_coordinates(top, 0, 0, x, y);
  const Gdk::Rectangle own(x, y, widget.get_allocated_width(), widget.get_allocated_height());
  const bool holder = dynamic_cast<Gtk::Fixed*>(&widget) || dynamic_cast<Gtk::Notebook*>(&widget) ||
                      dynamic_cast<Gtk::Frame*>(&widget);
  if (!holder) {
    std::string what = G_OBJECT_TYPE_NAME(widget.gobj());
    if (auto* button = dynamic_cast<Gtk::Button*>(&widget)) what += " \"" + button->get_label() + "\"";
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) what += " \"" + label->get_text() + "\"";
    what += " " + std::string(widget.get_name()) + " at " + std::to_string(x) + "," + std::to_string(y) + " " +
            std::to_string(own.get_width()) + "x" + std::to_string(own.get_height());
    const int right = visible.get_x() + visible.get_width(), bottom = visible.get_y() + visible.get_height();
    if (x < visible.get_x() || y < visible.get_y() || x + own.get_width() > right || y + own.get_height() > bottom)
      found.push_back(what + " beyond " + std::to_string(visible.get_x()) + "," + std::to_string(visible.get_y()) +
                      " " + std::to_string(visible.get_width()) + "x" + std::to_string(visible.get_height()));
    Gtk::Requisition minimum, natural;
    widget.get_preferred_size(minimum, natural);
    if (own.get_width() < minimum.width || own.get_height() < minimum.height)
      found.push_back(what + " smaller than " + std::to_string(minimum.width) + "x" + std::to_string(minimum.height));
  }
  if (!holder) return;
  visible.intersect(own);
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    for (Gtk::Widget* child : container->get_children()) find_cut_off(*child, top, visible, found);
}

std::vector<std::string> cut_off(Gtk::Window& top) {
  std::vector<std::string> found;
  find_cut_off(*top.get_child(), top, Gdk::Rectangle(0, 0, 1310, 640), found);
  return found;
}

// Every tab, page by page, at the window's size: nothing is cut off. A
// picture of each goes into the build folder's screenshots/.
TEST_F(RealEventsTest, NothingOfAnyTabIsCutOffAndEachTabIsPictured) {
  ui::MainWindow& w = open_big();
  fs::copy_file(fs::path(KORVANE_SOURCE_DIR) / "examples" / "xml" / "invoice-2026-001.xml", root / "invoice.xml");
  w.choose_file = [this] { return std::optional<std::string>((root / "invoice.xml").string()); };
  w.select_xml_button.clicked();
  press(w.display_json_button);
  pump();
  by_name<ui::TextList>("tags_matching_sections_text_list").pick(0);
  by_name<ui::TextList>("tags_ignores_sections_text_list").pick(0);

  const fs::path pictures = fs::path(KORVANE_BINARY_DIR) / "screenshots";
  fs::create_directories(pictures);
  auto look = [&](const std::string& name) {
    for (int i = 0; i < 5; ++i) pump();
    EXPECT_EQ(cut_off(w), std::vector<std::string>{}) << name;
    auto pixbuf = Gdk::Pixbuf::create(w.get_window(), 0, 0, w.get_allocated_width(), w.get_allocated_height());
    ASSERT_TRUE(pixbuf);
    pixbuf->save((pictures / (name + ".png")).string(), "png");
  };
  const char* main_tabs[] = {"local-file", "database", "settings", "rules", "about"};
  for (int tab = 0; tab < 5; ++tab) {
    w.main_tab_panel.set_current_page(tab);
    if (tab == 2) {
      auto& settings = by_name<Gtk::Notebook>("settings_tab");
      for (int page = 0; page < 2; ++page) {
        settings.set_current_page(page);
        look(std::string("settings-") + (page == 0 ? "general" : "database"));
      }
    } else if (tab == 3) {
      const char* pages[] = {"tags-matching", "ignored-tags", "grow-rules", "database-constraints", "injection-rules",
                             "tag-casting-rules"};
      for (int page = 0; page < 6; ++page) {
        rules_tabs().set_current_page(page);
        look(std::string("rules-") + pages[page]);
      }
    } else {
      look(main_tabs[tab]);
    }
  }
}

// A section panel of a rule editor on the Rules tab, shown, with its fields
// in order and its Save.
struct ShownSectionPanel {
  std::vector<Gtk::Entry*> fields;
  Gtk::Button* save = nullptr;
};

class RuleSaveTest : public RealEventsTest {
 protected:
  ShownSectionPanel show_panel(int rules_page, const char* editor, const std::string& section) {
    click_tab(window().main_tab_panel, 3);
    click_tab(rules_tabs(), rules_page);
    ShownSectionPanel shown;
    Gtk::Widget* panel = find_widget(by_name<ScrollPanel>(editor), "ppp1-" + section);
    if (!panel) throw std::runtime_error("no panel of " + section);
    for (Gtk::Widget* child : dynamic_cast<Gtk::Container&>(*panel).get_children()) {
      if (auto* entry = dynamic_cast<Gtk::Entry*>(child)) shown.fields.push_back(entry);
      if (auto* button = dynamic_cast<Gtk::Button*>(child)) shown.save = button;
    }
    return shown;
  }
  static void type_into(Gtk::Entry& field, const std::string& text) {
    click(field);
    xdo("type --delay 0 '" + text + "'");
  }
  std::string rules(const char* file) { return read_file(project("demo") / "rules" / file); }
};

// A Save whose text does not read as the rule's values is refused: the
// reason is printed and shown in "Messages:", and the file is left as it was.
TEST_F(RuleSaveTest, RefusedSaveSaysWhyInMessages) {
  ui::MainWindow& w = open_demo();
  const std::string before = rules("grow-rules.vel");
  ShownSectionPanel grow = show_panel(2, "grow_rules_settings_ui_panel", "order");
  ASSERT_EQ(grow.fields.size(), 2u);
  type_into(*grow.fields[0], "node;x");
  type_into(*grow.fields[1], "Line");
  click(*grow.save);
  EXPECT_EQ(w.message_for_user_text.get_text(), "Action stopped by an error: Not a word: node;x");
  EXPECT_NE(printed().find("[ERROR] Action stopped by an error (script): Not a word: node;x\n"), std::string::npos);
  EXPECT_EQ(rules("grow-rules.vel"), before);
}

// A rule longer than a field holds is never saved cut: neither as read from
// its file, with or without an edit beside it, nor pasted.
TEST_F(RuleSaveTest, RuleLongerThanItsFieldIsNeverSavedCut) {
  std::string columns;
  for (int i = 0; i < 14000; ++i) columns += (i ? " c" : "c") + std::to_string(100000 + i);
  ASSERT_GT(columns.size(), 110000u);
  write_file(project("demo") / "rules" / "db-uniq-keys-constraints-rules.vel",
             "order: [\n    main: [" + columns + "]\n]\nmemo: []");
  ui::MainWindow& w = open_demo();
  printed();
  const std::string before = rules("db-uniq-keys-constraints-rules.vel");
  ASSERT_NE(before.find(columns), std::string::npos);

  ShownSectionPanel order = show_panel(3, "db_uniq_keys_rules_ui_panel", "order");
  ASSERT_EQ(order.fields.size(), 4u);
  click(*order.save);
  EXPECT_EQ(rules("db-uniq-keys-constraints-rules.vel"), before);
  EXPECT_NE(w.message_for_user_text.get_text().find("longer than its field holds"), std::string::npos);
  w.set_status("");
  order = show_panel(3, "db_uniq_keys_rules_ui_panel", "order");
  type_into(*order.fields[2], "extra");
  type_into(*order.fields[3], "id");
  click(*order.save);
  EXPECT_EQ(rules("db-uniq-keys-constraints-rules.vel"), before);
  EXPECT_NE(w.message_for_user_text.get_text().find("longer than its field holds"), std::string::npos);

  w.set_status("");
  ShownSectionPanel memo = show_panel(3, "db_uniq_keys_rules_ui_panel", "memo");
  ASSERT_EQ(memo.fields.size(), 2u);
  type_into(*memo.fields[0], "notes");
  Gtk::Clipboard::get()->set_text(columns);
  click(*memo.fields[1]);
  xdo("key ctrl+v");
  ASSERT_FALSE(memo.fields[1]->get_text().empty());
  click(*memo.save);
  EXPECT_EQ(rules("db-uniq-keys-constraints-rules.vel"), before);
  EXPECT_NE(w.message_for_user_text.get_text().find("longer than its field holds"), std::string::npos);
  EXPECT_EQ(printed().find("Rule added"), std::string::npos);
}

}  // namespace
}  // namespace korvane::testing
