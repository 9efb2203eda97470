// Opening one project after another from the window, driven with real
// clicks and keys: each project's steps reach its own databases or none, a
// failed opening leaves nothing of the project before, and no editor saves
// a value cut to what its field holds.
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db_fixture.h"
#include "db/odbc.h"
#include "db/result_rows.h"
#include "project/loaders.h"
#include "ui/editors/editors.h"
#include "orders_project.h"
#include "ui_fixture.h"

namespace korvane::testing {
namespace {

// A project writing orders, with a source table of one file, on a SQLite
// database of its own.
struct OrdersProject {
  std::string name;
  std::string db_file;
  bool connect_at_opening;
};

class ProjectSwitchTest : public WindowTest {
 protected:
  void make_project(const OrdersProject& p) {
    // An order whose every tag the rules know.
    write_file(root / "known.xml", "<Order><Number>17</Number><Customer>ACME</Customer></Order>");
    create_new_project(ctx, p.name);
    const fs::path folder = project(p.name);
    write_orders_project(folder, p.db_file, p.connect_at_opening, root);
    if (fs::exists(p.db_file)) return;
    Statement db(Connection::open(env(), test::sqlite_connection_string(p.db_file)));
    db.execute(
        "CREATE TABLE xml_files (id INTEGER, xml_path varchar(200), parsing_status varchar(20), "
        "processed_date varchar(20), filling_percent_stat INTEGER)");
    db.execute("CREATE TABLE orders (number varchar(20), customer varchar(20))");
    db.execute("INSERT INTO xml_files (id, xml_path) VALUES (1, 'known.xml')");
  }

  const std::shared_ptr<OdbcEnvironment>& env() {
    if (!env_) env_ = std::make_shared<OdbcEnvironment>();
    return env_;
  }
  // What a database holds: its orders, and its source rows marked.
  std::vector<std::string> rows(const std::string& db_file, const std::string& query) {
    Statement db(Connection::open(env(), test::sqlite_connection_string(db_file)));
    return test::result_rows(db, query);
  }
  std::vector<std::string> orders(const std::string& db_file) {
    return rows(db_file, "SELECT number, customer FROM orders");
  }
  std::vector<std::string> marked(const std::string& db_file) {
    return rows(db_file, "SELECT id FROM xml_files WHERE parsing_status IS NOT NULL OR processed_date IS NOT NULL");
  }

  ui::MainWindow& open_in_front(const std::string& name) {
    ui::MainWindow& w = open(name);
    w.fill_project_list(read_names_of_all_projects_in_folder(ctx));
    w.present();
    pump();
    return w;
  }
  // Picks the project in the drop-down and clicks the open button.
  void open_from_list(ui::MainWindow& w, const std::string& name) {
    w.list_of_projects.set_active_text(name);
    pump();
    click(w.open_project_button);
    settle();
  }
  static void type_into(Gtk::Entry& field, const std::string& text) {
    click(field);
    xdo("type --delay 0 '" + text + "'");
  }
  // The order typed into the file field, shown as SQL and sent to the
  // target, then Start: the steps that reach the databases.
  void send_order_and_start(ui::MainWindow& w) {
    click_tab(w.main_tab_panel, 0);
    w.file_full_path.set_text("");
    type_into(w.file_full_path, (root / "known.xml").string());
    click(w.display_sql_button);
    settle();
    click(w.data_to_sql_button);
    settle();
    click_tab(w.main_tab_panel, 1);
    click(w.start_stop_db_processing_button);
    settle();
  }

 private:
  std::shared_ptr<OdbcEnvironment> env_;
};

// Project B opened after A, whose connections were made at its opening: with
// other databases B's steps reach B's databases when B connects, and none
// otherwise; with the same connection settings A's connection is kept.
struct ProjectPair {
  const char* name;
  bool same_database;
  bool b_connects;
};
const ProjectPair kSwitches[] = {
    {"OtherDatabasesNotConnected", false, false},
    {"OtherDatabasesConnected", false, true},
    {"SameSettingsKeepTheConnection", true, false},
};

class ProjectPairTest : public ProjectSwitchTest, public ::testing::WithParamInterface<ProjectPair> {};

TEST_P(ProjectPairTest, EachProjectsStepsReachItsOwnDatabasesOrNone) {
  const ProjectPair& c = GetParam();
  const std::string a_db = (root / "a.db").string(), b_db = c.same_database ? a_db : (root / "b.db").string();
  make_project({"alpha", a_db, true});
  make_project({"beta", b_db, c.b_connects});
  // Beta's templates differ from alpha's: its rows go to a table of its own.
  write_file(project("beta") / "templates" / "data-templates.vel",
             "#[order: #[beta_orders: #[number: none customer: none]]]");
  {
    Statement db(Connection::open(env(), test::sqlite_connection_string(b_db)));
    db.execute("CREATE TABLE beta_orders (number varchar(20), customer varchar(20))");
  }

  ui::MainWindow& w = open_in_front("alpha");
  ASSERT_TRUE(ctx.connections.is_source_db_connected) << printed();
  ASSERT_TRUE(ctx.connections.is_target_db_connected);
  printed();
  open_from_list(w, "beta");
  ASSERT_EQ(ctx.project.project_name, std::optional<std::string>("beta"));
  const bool connected = c.same_database || c.b_connects;
  EXPECT_EQ(ctx.connections.is_source_db_connected, connected);
  EXPECT_EQ(ctx.connections.is_target_db_connected, connected);
  EXPECT_EQ(w.message_for_user_text.get_text(), connected ? "source SQLite: ✅\ntarget SQLite: ✅"
                                                          : "source SQLite: ❌\ntarget SQLite: ❌");

  send_order_and_start(w);
  const std::string text = printed();
  const std::vector<std::string> sent = rows(b_db, "SELECT number, customer FROM beta_orders");
  if (connected) {
    // Sent once by the button and once by the batch run.
    EXPECT_EQ(sent, std::vector<std::string>(2, "17|ACME")) << text;
    EXPECT_EQ(marked(b_db), std::vector<std::string>{"1"}) << text;
  } else {
    EXPECT_TRUE(sent.empty()) << text;
    EXPECT_TRUE(marked(b_db).empty()) << text;
    EXPECT_NE(text.find("Source database not connected: the batch run did not start"), std::string::npos) << text;
  }
  if (!c.same_database) {
    EXPECT_TRUE(orders(a_db).empty()) << text;
    EXPECT_TRUE(marked(a_db).empty()) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(ProjectSwitchTest, ProjectPairTest, ::testing::ValuesIn(kSwitches),
                         [](const ::testing::TestParamInfo<ProjectPair>& info) { return info.param.name; });

// A project whose folder went away while the window was open, opened from
// the drop-down: nothing of the project before stays, Start runs nothing and
// marks nothing, and the Saves say that no project is open.
TEST_F(ProjectSwitchTest, OpeningAProjectWhoseFolderIsGoneLeavesNoProject) {
  const std::string a_db = (root / "a.db").string();
  make_project({"alpha", a_db, true});
  make_project({"gone", (root / "gone.db").string(), false});
  ui::MainWindow& w = open_in_front("alpha");
  ASSERT_TRUE(ctx.connections.is_source_db_connected) << printed();
  fs::remove_all(project("gone"));
  printed();
  const std::string alpha_config = read_file(project("alpha") / "config.txt");

  open_from_list(w, "gone");
  EXPECT_EQ(ctx.project.project_name, std::nullopt);
  EXPECT_FALSE(ctx.connections.is_source_db_connected);
  EXPECT_FALSE(w.parse_button.get_sensitive());
  EXPECT_EQ(w.list_of_projects.get_active_row_number(), -1);
  EXPECT_NE(w.message_for_user_text.get_text().find("project folder do not exists"), std::string::npos);
  click_tab(w.main_tab_panel, 1);
  click(w.start_stop_db_processing_button);
  settle();
  auto& settings_tabs = dynamic_cast<Gtk::Notebook&>(*find_widget(window(), "settings_tab"));
  click_tab(w.main_tab_panel, 2);
  click(*find_widget(*settings_tabs.get_nth_page(0), "Save"));

  const std::string text = printed();
  EXPECT_EQ(text.find("Setting not found"), std::string::npos) << text;
  std::size_t refusals = 0;
  for (std::size_t at = text.find("[ERROR] Project not open\n"); at != std::string::npos;
       at = text.find("[ERROR] Project not open\n", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 2u) << text;
  EXPECT_TRUE(orders(a_db).empty());
  EXPECT_TRUE(marked(a_db).empty());
  EXPECT_EQ(read_file(project("alpha") / "config.txt"), alpha_config);
  EXPECT_FALSE(fs::exists(project("gone")));
}

// A failed opening after a good one tells its own fault only, and
// "Messages:" shows all of it: every line within the panel's width, the
// lines below its height reached by its bar.
TEST_F(ProjectSwitchTest, FailedOpeningShowsItsWholeErrorAndNoSettingWarnings) {
  make_project({"alpha", (root / "a.db").string(), false});
  // Every key of a new project's config.txt; the grow rules lack their "]".
  create_new_project(ctx, "broken-project-with-a-long-name");
  write_file(project("broken-project-with-a-long-name") / "rules" / "grow-rules.vel", "order: [\n    line: [\"Line\"]\n");
  ui::MainWindow& w = open_in_front("alpha");
  printed();
  open_from_list(w, "broken-project-with-a-long-name");
  click_tab(w.main_tab_panel, 1);

  const std::string text = printed();
  EXPECT_EQ(text.find("Setting not found"), std::string::npos) << text;
  const std::string shown = w.message_for_user_text.get_text();
  ASSERT_NE(shown.find("Syntax error in "), std::string::npos) << shown << "\n" << text;
  EXPECT_NE(shown.find("/broken-project-with-a-long-name/rules/grow-rules.vel: missing \"]\" at end of block (line 1)"),
            std::string::npos)
      << shown;
  ASSERT_TRUE(w.message_for_user_text.get_mapped());
  // The panel that holds the message and scrolls it.
  Gtk::ScrolledWindow* panel = nullptr;
  for (Gtk::Widget* up = w.message_for_user_text.get_parent(); up && !panel; up = up->get_parent())
    panel = dynamic_cast<Gtk::ScrolledWindow*>(up);
  ASSERT_NE(panel, nullptr);
  int width = 0, height = 0;
  w.message_for_user_text.get_layout()->get_pixel_size(width, height);
  EXPECT_LE(width, w.message_for_user_text.get_allocated_width());
  EXPECT_LE(w.message_for_user_text.get_allocated_width(), panel->get_allocated_width());
  EXPECT_GE(w.message_for_user_text.get_allocated_height(), height);
  // The wheel over the panel brings the message's last line into view.
  ASSERT_GT(height, panel->get_allocated_height()) << "the message fits: nothing to scroll";
  EXPECT_TRUE(panel->get_vscrollbar()->get_mapped());
  xdo("mousemove " + on_screen(*panel, 50, 30) + " click --repeat 20 5");
  const auto scrolled = panel->get_vadjustment();
  EXPECT_EQ(scrolled->get_value(), scrolled->get_upper() - scrolled->get_page_size());
  EXPECT_GT(scrolled->get_value(), 0.0);
}

// Tags Matching's "Discard" with no project open says so, and reads no
// project's file.
TEST_F(ProjectSwitchTest, TagsMatchingDiscardWithNoProjectSaysNoneIsOpen) {
  port.open_main_window(ctx);
  pump();
  ui::MainWindow& w = window();
  w.present();
  pump();
  printed();
  click_tab(w.main_tab_panel, 3);
  click(*find_widget(w, "tags_matching_discard_button"));
  const std::string text = printed();
  EXPECT_NE(text.find("[ERROR] Project not open\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("do not exists"), std::string::npos) << text;
}

// A value longer than a one-line field holds (65,534 bytes), read from the
// project's files, is never saved cut: the Save is refused, says why, and
// leaves the file as it was.
TEST_F(ProjectSwitchTest, SettingAndJobValuesLongerThanTheirFieldsAreNeverSavedCut) {
  make_project({"alpha", (root / "a.db").string(), false});
  const std::string folder_value = "/" + std::string(70003, 'f');
  const std::string condition_value(70000, 'v');
  std::string config = read_file(project("alpha") / "config.txt");
  config.replace(config.find("root-xml-folder: \"" + root.string() + "\""), root.string().size() + 19,
                 "root-xml-folder: \"" + folder_value + "\"");
  write_file(project("alpha") / "config.txt", config);
  write_file(project("alpha") / "job.txt",
             "job-number: 1 xml-table-name: \"xml_files\" limit: 50 order_by: {id ASC} "
             "select-fields: [id xml_path] where-condition: [[status \"" + condition_value + "\"]]");
  ui::MainWindow& w = open_in_front("alpha");
  printed();
  const std::string config_before = read_file(project("alpha") / "config.txt");
  const std::string job_before = read_file(project("alpha") / "job.txt");
  ASSERT_NE(config_before.find(folder_value), std::string::npos);

  auto& settings_tabs = dynamic_cast<Gtk::Notebook&>(*find_widget(window(), "settings_tab"));
  click_tab(w.main_tab_panel, 2);
  for (int page = 0; page < 2; ++page) {
    w.set_status("");
    click_tab(settings_tabs, page);
    click(*find_widget(*settings_tabs.get_nth_page(page), "Save"));
    EXPECT_EQ(w.message_for_user_text.get_text(),
              "Action stopped by an error: The setting root-xml-folder is longer than its field holds: nothing "
              "saved, the file is left unchanged");
  }
  EXPECT_TRUE(read_file(project("alpha") / "config.txt") == config_before) << "config.txt was written";

  click_tab(w.main_tab_panel, 1);
  w.set_status("");
  click(*find_widget(*find_widget(window(), "database_job_settings_panel"), "Save job"));
  EXPECT_EQ(w.message_for_user_text.get_text(),
            "Action stopped by an error: A condition of job 1 is longer than its field holds: nothing saved, the "
            "file is left unchanged");
  EXPECT_TRUE(read_file(project("alpha") / "job.txt") == job_before) << "job.txt was written";
  EXPECT_EQ(printed().find("new job-content saved"), std::string::npos);
}

// A field refused for a pasted text too long for it, emptied and given a
// short value by the keys, saves it: the refusal follows the field's text,
// in the rule editors and the Settings tab alike.
TEST_F(ProjectSwitchTest, RefusedPasteThenShortValueTypedInTheSameFieldIsSaved) {
  make_project({"alpha", (root / "a.db").string(), false});
  ui::MainWindow& w = open_in_front("alpha");
  const std::string too_long(70000, 'c');
  auto paste_then_type = [&](Gtk::Entry& field, Gtk::Widget& save, const std::string& short_value) {
    Gtk::Clipboard::get()->set_text(too_long);
    click(field);
    xdo("key ctrl+a BackSpace ctrl+v");
    w.set_status("");
    click(save);
    EXPECT_NE(w.message_for_user_text.get_text().find("longer than its field holds"), std::string::npos);
    click(field);
    xdo("key ctrl+a BackSpace");
    xdo("type --delay 0 '" + short_value + "'");
    w.set_status("");
    click(save);
    EXPECT_EQ(w.message_for_user_text.get_text().find("longer than its field holds"), std::string::npos)
        << w.message_for_user_text.get_text();
  };

  // The unique keys of section order: its empty row's two fields.
  click_tab(w.main_tab_panel, 3);
  auto& rules_tabs = dynamic_cast<Gtk::Notebook&>(*find_widget(window(), "data_rules_tab_panel"));
  click_tab(rules_tabs, 3);
  auto* panel = dynamic_cast<Gtk::Container*>(find_widget(*find_widget(window(), "db_uniq_keys_rules_ui_panel"),
                                                          "ppp1-order"));
  ASSERT_NE(panel, nullptr);
  std::vector<Gtk::Entry*> fields;
  Gtk::Button* save = nullptr;
  for (Gtk::Widget* child : panel->get_children()) {
    if (auto* entry = dynamic_cast<Gtk::Entry*>(child)) fields.push_back(entry);
    if (auto* button = dynamic_cast<Gtk::Button*>(child)) save = button;
  }
  ASSERT_EQ(fields.size(), 2u);
  ASSERT_NE(save, nullptr);
  click(*fields[0]);
  xdo("type --delay 0 'orders'");
  paste_then_type(*fields[1], *save, "number");
  EXPECT_NE(read_file(project("alpha") / "rules" / "db-uniq-keys-constraints-rules.vel").find("orders: [number]"),
            std::string::npos);

  click_tab(w.main_tab_panel, 2);
  auto& settings_tabs = dynamic_cast<Gtk::Notebook&>(*find_widget(window(), "settings_tab"));
  click_tab(settings_tabs, 0);
  auto& folder = dynamic_cast<Gtk::Entry&>(*find_widget(window(), "config_root_xml_folder_field"));
  paste_then_type(folder, *find_widget(*settings_tabs.get_nth_page(0), "Save"), "/data/xml");
  EXPECT_NE(read_file(project("alpha") / "config.txt").find("root-xml-folder: \"/data/xml\""), std::string::npos);
}

}  // namespace
}  // namespace korvane::testing
