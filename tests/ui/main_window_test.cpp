// The main window: its layout, the states of its widgets at creation and
// after a project opening, the project bar, the path bar and the status line.
#include <algorithm>
#include <cstdlib>

#include "context/window.h"
#include "ui/main/window_logic.h"
#include "ui_fixture.h"

namespace korvane::testing {
namespace {

TEST_F(WindowTest, BuiltWithoutProjectHasItsTabsSizesAndDisabledWidgets) {
  port.open_main_window(ctx);
  pump();
  ASSERT_TRUE(ctx.is_ui_loaded());
  ui::MainWindow& w = window();
  EXPECT_EQ(w.get_title(), "Korvane");
  // The window cannot be resized; the two checks below pin its width and height at 1310 and 640.
  EXPECT_FALSE(w.get_resizable());
  EXPECT_EQ(w.get_allocated_width(), 1310);
  EXPECT_EQ(w.get_allocated_height(), 640);

  // Tab captions are collected page by page, so the expected list also fixes the order of the five
  // tabs.
  std::vector<std::string> tabs;
  for (int i = 0; i < w.main_tab_panel.get_n_pages(); ++i)
    tabs.push_back(w.main_tab_panel.get_tab_label_text(*w.main_tab_panel.get_nth_page(i)));
  EXPECT_EQ(tabs, (std::vector<std::string>{"Local File", "Database", "Settings", "Rules", "About"}));

  // Widgets that need an open project start disabled; the rest enabled.
  for (Gtk::Widget* off : {static_cast<Gtk::Widget*>(&w.new_project_name), static_cast<Gtk::Widget*>(&w.morpology_button),
                           static_cast<Gtk::Widget*>(&w.parse_button), static_cast<Gtk::Widget*>(&w.display_sql_button),
                           static_cast<Gtk::Widget*>(&w.data_to_sql_button),
                           static_cast<Gtk::Widget*>(&w.display_json_button),
                           static_cast<Gtk::Widget*>(&w.send_json_to_nosql_button),
                           static_cast<Gtk::Widget*>(&w.add_new_section_to_data_templates_button),
                           static_cast<Gtk::Widget*>(&w.add_new_sub_section_to_data_templates_button),
                           static_cast<Gtk::Widget*>(&w.delete_selected_section_or_subsection_button),
                           static_cast<Gtk::Widget*>(&w.submit_delete_button),
                           static_cast<Gtk::Widget*>(&w.unselect_section_and_subsection_button),
                           static_cast<Gtk::Widget*>(&w.save_new_sections_struct_and_content_button),
                           static_cast<Gtk::Widget*>(&w.count_of_xml_in_db_text),
                           static_cast<Gtk::Widget*>(&w.ui_processed_xml_count_field)})
    EXPECT_FALSE(off->get_sensitive()) << off->get_name();
  // These stay usable with no project: picking, opening or naming a project, choosing an XML file,
  // the data area and the listed Rules and Database controls.
  for (Gtk::Widget* on : {static_cast<Gtk::Widget*>(&w.list_of_projects), static_cast<Gtk::Widget*>(&w.open_project_button),
                          static_cast<Gtk::Widget*>(&w.new_project_name_button),
                          static_cast<Gtk::Widget*>(&w.file_full_path), static_cast<Gtk::Widget*>(&w.select_xml_button),
                          static_cast<Gtk::Widget*>(&w.add_section_or_subsection_field),
                          static_cast<Gtk::Widget*>(&w.data_area), static_cast<Gtk::Widget*>(&w.selected_tag_field),
                          static_cast<Gtk::Widget*>(&w.add_to_rules_button),
                          static_cast<Gtk::Widget*>(&w.get_xml_files_count),
                          static_cast<Gtk::Widget*>(&w.start_stop_db_processing_button)})
    EXPECT_TRUE(on->get_sensitive()) << on->get_name();

  // Colours are compared with the ui constants, not with raw values.
  EXPECT_EQ(w.indicator_of_activity.colour(), ui::kGrey);
  EXPECT_EQ(w.sections_stat_panel_size_ppp.colour(), ui::kWhite);
  EXPECT_EQ(w.database_left_panel.colour(), ui::kIvory);
  EXPECT_EQ(w.file_full_path.get_placeholder_text(), "XML full path");
  EXPECT_EQ(w.version_label.get_text(), "version: 1.0");
  EXPECT_EQ(w.app_name.get_text(), "Korvane");
  // The closing step fills the project list.
  EXPECT_EQ(w.list_of_projects.get_active_row_number(), -1);
  // Exactly one row, yet row -1 is active: the list is filled but no project is picked, and the
  // stat panel stays empty until one opens.
  ASSERT_EQ(w.list_of_projects.get_model()->children().size(), 1u);
  EXPECT_TRUE(w.sections_stat_panel_size_ppp.content().empty());
}

TEST_F(WindowTest, DatabaseTabHoldsTheSevenGroupBoxesInOrder) {
  port.open_main_window(ctx);
  std::vector<std::pair<int, std::string>> boxes;
  // Pairs of y position and frame title are gathered; children that are not frames are skipped.
  for (Gtk::Widget* child : window().database_left_panel.get_children())
    if (auto* box = dynamic_cast<Gtk::Frame*>(child))
      boxes.emplace_back(window().database_left_panel.child_property_y(*child), box->get_label());
  // Sorting compares y first, so the titles come out top to bottom whatever order get_children
  // returns them in.
  std::sort(boxes.begin(), boxes.end());
  std::vector<std::string> titles;
  for (const auto& [y, title] : boxes) titles.push_back(title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Selected Job:", "Source xml table name and limit:",
                                              "Column that contain XML path:", "Sort files by column:",
                                              "Job Settings:", "Actions:", "Messages:"}));
}

TEST_F(WindowTest, WindowScrollPanelsInTheOrderOfCreation) {
  port.open_main_window(ctx);
  std::vector<std::string> names;
  // ScrollPanel::all() spans every scroll panel made, so only those whose top level is this window
  // are kept; the expected list then fixes their creation order.
  for (ui::ScrollPanel* panel : ui::ScrollPanel::all())
    if (panel->get_toplevel() == &window()) names.push_back(panel->get_name());
  EXPECT_EQ(names, (std::vector<std::string>{"sections_stat_panel_size_ppp", "database_job_settings_panel",
                                             "tags_matching_panel",
                                             "grow_rules_settings_ui_panel", "db_uniq_keys_rules_ui_panel",
                                             "injection_rules_settings_ui_panel", "tag_casting_rules_ui_panel"}));
}

TEST_F(WindowTest, StartStopCaptionFollowsTheRunWhenTheSourceIsConnected) {
  ui::MainWindow& w = open();
  // Not connected: the count and the run give up at once, the caption stays.
  press(w.get_xml_files_count);
  press(w.start_stop_db_processing_button);
  EXPECT_EQ(w.start_stop_db_processing_button.get_label(), "Start Processing");
  // Without a source connection the count field stays empty and the caption keeps its first text.
  EXPECT_EQ(w.count_of_xml_in_db_text.get_text(), "");

  // Both sides connected (without a statement the run ends at once): once
  // the run has ended the caption says "Start", and the next press starts a
  // run again.
  ctx.connections.is_source_db_connected = true;
  ctx.connections.is_target_db_connected = true;
  // Two rounds: the second shows that after a run has ended the button starts a new run instead of
  // acting as a stop.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Drops the output so far, so each round's search sees only that press.
    printed();
    press(w.start_stop_db_processing_button);
    EXPECT_EQ(w.start_stop_db_processing_button.get_label(), "Start") << attempt;
    // Even with both flags set, the run prints that the source is not connected, in each round.
    EXPECT_NE(printed().find("[ERROR] Source database not connected"), std::string::npos) << attempt;
  }
}

TEST_F(WindowTest, TagsMatchingRemovalEnablesTheTemplateSave) {
  ui::MainWindow& w = open();
  // The section list and the Remove button are found by name inside the Rules page.
  auto* sections = dynamic_cast<ui::TextList*>(find_widget(w.rules_page, "tags_matching_sections_text_list"));
  ASSERT_NE(sections, nullptr);
  // Picking row 0 gives the Remove button a section to act on.
  sections->pick(0);
  pump();
  auto* remove = dynamic_cast<Gtk::Button*>(find_widget(w.rules_page, "Remove selected"));
  ASSERT_NE(remove, nullptr);
  // Opening leaves the template save disabled; a removal is a change that enables it.
  EXPECT_FALSE(w.save_new_sections_struct_and_content_button.get_sensitive());
  remove->clicked();
  EXPECT_TRUE(w.save_new_sections_struct_and_content_button.get_sensitive());
}

TEST_F(WindowTest, PathFieldStartsWithTheCurrentFile) {
  // A path set before the window is built, as by the command line, shows in the field at creation.
  ctx.run.file_full_path = "/given/on/the/command/line.xml";
  port.open_main_window(ctx);
  EXPECT_EQ(window().file_full_path.get_text(), "/given/on/the/command/line.xml");
}

TEST_F(WindowTest, OpeningEnablesTheElevenAndFillsTheWindowOnce) {
  ui::MainWindow& w = open();
  for (Gtk::Widget* on :
       {static_cast<Gtk::Widget*>(&w.add_section_or_subsection_field),
        static_cast<Gtk::Widget*>(&w.add_new_section_to_data_templates_button),
        static_cast<Gtk::Widget*>(&w.add_new_sub_section_to_data_templates_button),
        static_cast<Gtk::Widget*>(&w.delete_selected_section_or_subsection_button),
        static_cast<Gtk::Widget*>(&w.unselect_section_and_subsection_button), static_cast<Gtk::Widget*>(&w.morpology_button),
        static_cast<Gtk::Widget*>(&w.parse_button), static_cast<Gtk::Widget*>(&w.display_sql_button),
        static_cast<Gtk::Widget*>(&w.data_to_sql_button), static_cast<Gtk::Widget*>(&w.display_json_button),
        static_cast<Gtk::Widget*>(&w.send_json_to_nosql_button)})
    EXPECT_TRUE(on->get_sensitive()) << on->get_name();
  // These two stay disabled after opening, unlike the eleven above.
  EXPECT_FALSE(w.submit_delete_button.get_sensitive());
  EXPECT_FALSE(w.save_new_sections_struct_and_content_button.get_sensitive());

  // Opening writes the connection status to the status line; both SQLite sides of demo are not
  // connected.
  EXPECT_EQ(w.message_for_user_text.get_text(), "source SQLite: ❌\ntarget SQLite: ❌");
  EXPECT_EQ(w.list_of_projects.get_active_text(), "demo");
  // The app data folder field shows ctx.app_data_folder as it is.
  EXPECT_EQ(w.ui_app_data_folder.get_text(), ctx.app_data_folder);
  // The stat panel, empty before opening, now holds five entries.
  EXPECT_EQ(w.sections_stat_panel_size_ppp.content().size(), 5u);

  // A second opening refreshes the same window.
  w.new_project_name.set_sensitive(true);
  w.new_project_name.set_text("half typed");
  ui::MainWindow* first = &w;
  open();
  // The same window object is reused, not rebuilt.
  EXPECT_EQ(&window(), first);
  EXPECT_EQ(w.new_project_name.get_text(), "");
  EXPECT_FALSE(w.new_project_name.get_sensitive());
  // The field is emptied and disabled, and the caption is back to the sheet.
  EXPECT_EQ(w.new_project_name_button.get_label(), "📄");
}

TEST(ConnectionStatus, MarksEachSideAndLeavesTheNoSqlTargetUnmarked) {
  struct Case {
    const char* source;
    const char* target;
    bool source_on, target_on;
    const char* shown;
  };
  // Each side reads its role and database name, then ": " and ✅ or ❌ from its flag; a target named
  // NoSQL, in any letter case, gets no mark even when its flag is set, as the last case shows.
  const Case cases[] = {
      {"SQLite", "SQLite", false, false, "source SQLite: ❌\ntarget SQLite: ❌"},
      {"PostgreSQL", "PostgreSQL", true, true, "source PostgreSQL: ✅\ntarget PostgreSQL: ✅"},
      {"PostgreSQL", "NoSQL", true, false, "source PostgreSQL: ✅\ntarget NoSQL"},
      {"SQLite", "nosql", false, true, "source SQLite: ❌\ntarget nosql"},
  };
  for (const Case& c : cases) {
    // Each case has its own stream and Context, so no state passes between cases.
    std::ostringstream out;
    Context ctx(out);
    // The config is emplaced because the status text takes both database names from it.
    ctx.config.emplace();
    ctx.config->source_database = c.source;
    ctx.config->target_database = c.target;
    ctx.connections.is_source_db_connected = c.source_on;
    ctx.connections.is_target_db_connected = c.target_on;
    // The target name is streamed on failure to tell the cases apart.
    EXPECT_EQ(ui::db_connection_status_text(ctx), c.shown) << c.target;
  }
}

TEST_F(WindowTest, PickedProjectOpensOnlyByTheOpenButton) {
  create_new_project(ctx, "second");
  ui::MainWindow& w = open();
  auto rows = w.list_of_projects.get_model()->children();
  int second = -1;
  // The row of "second" is found by reading column 0 of each model row.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Glib::ustring text;
    rows[i].get_value(0, text);
    if (text == "second") second = static_cast<int>(i);
  }
  ASSERT_GE(second, 0);
  // Making the row active only picks it; the open project is still demo.
  w.list_of_projects.set_active(second);
  EXPECT_EQ(ctx.project.project_name, "demo");
  // Text typed into the drop-down's entry is no pick.
  w.list_of_projects.get_entry()->set_text("demo");
  // picked_project() follows the active row, not the text in the entry.
  EXPECT_EQ(w.picked_project(), "second");
  press(w.open_project_button);
  pump();
  // The open button opens the picked project, and the list then shows it as active.
  EXPECT_EQ(ctx.project.project_name, "second");
  EXPECT_EQ(w.list_of_projects.get_active_text(), "second");
}

TEST(NewProjectCaption, ShowsThePlusFromThreeCharacters) {
  // "äö" is two characters in four UTF-8 bytes and still gets the sheet, so characters are
  // counted, not bytes; three or more give the plus.
  EXPECT_EQ(ui::new_project_caption(""), "📄");
  EXPECT_EQ(ui::new_project_caption("ab"), "📄");
  EXPECT_EQ(ui::new_project_caption("äö"), "📄");
  EXPECT_EQ(ui::new_project_caption("abc"), "➕");
  // Spaces, a tab and a no-break space are all removed, wherever they stand.
  EXPECT_EQ(ui::project_name_without_blanks(" a b\tc\u00a0d "), "abcd");
}

TEST_F(WindowTest, NewProjectButtonCreatesOnceUnderTheNameWithoutBlanks) {
  ui::MainWindow& w = open();
  EXPECT_FALSE(w.new_project_name.get_sensitive());
  // The first click only lets a name be typed.
  w.new_project_name_button.clicked();
  EXPECT_TRUE(w.new_project_name.get_sensitive());
  w.new_project_name.set_text("n w");
  // "n w" shows the plus although its name without blanks, "nw", has only two characters.
  EXPECT_EQ(w.new_project_name_button.get_label(), "➕");
  w.new_project_name_button.clicked();
  pump();
  // The folder is made under the stripped name, with its rules subfolder, and no folder "n w"
  // exists.
  EXPECT_TRUE(fs::is_directory(root / "projects" / "nw" / "rules"));
  EXPECT_FALSE(fs::exists(root / "projects" / "n w"));
  // After a creation the button shows the check mark, and both button and field are disabled.
  EXPECT_EQ(w.new_project_name_button.get_label(), "✔️");
  EXPECT_FALSE(w.new_project_name_button.get_sensitive());
  EXPECT_FALSE(w.new_project_name.get_sensitive());
  // The new project joins the drop-down next to demo.
  EXPECT_EQ(w.list_of_projects.get_model()->children().size(), 2u);
  // The new project is not opened; an opening leaves the button disabled.
  EXPECT_EQ(ctx.project.project_name, "demo");
  open();
  EXPECT_FALSE(w.new_project_name_button.get_sensitive());
  // Opening again brings the caption back to the sheet but keeps the button disabled.
  EXPECT_EQ(w.new_project_name_button.get_label(), "📄");
}

// A name that would put the project anywhere but right inside the projects
// folder creates nothing; the status line says why and the field stays open
// for another name.
TEST_F(WindowTest, NewProjectNameOutsideTheProjectsFolderIsRefused) {
  ui::MainWindow& w = open();
  w.present();
  pump();
  click(w.new_project_name_button);
  // Each name either climbs out of the projects folder, goes into a subfolder or starts with a
  // dot.
  for (const char* name : {"../evil", "sub/x", "..x", ".hidden"}) {
    w.new_project_name.set_text(name);
    click(w.new_project_name_button);
    // rfind from position 0 matches only at the start, so this checks that the status line begins
    // with the refusal.
    EXPECT_EQ(w.message_for_user_text.get_text().rfind("Project name not allowed: ", 0), 0u) << name;
    EXPECT_TRUE(w.new_project_name.get_sensitive()) << name;
  }
  EXPECT_FALSE(fs::exists(root / "evil"));
  std::vector<std::string> projects;
  // The projects folder still holds demo alone.
  for (const auto& entry : fs::directory_iterator(root / "projects")) projects.push_back(entry.path().filename());
  EXPECT_EQ(projects, std::vector<std::string>{"demo"});
}

TEST_F(WindowTest, NewProjectOfTwoCharactersIsCreatedUnderTheSheetCaption) {
  ui::MainWindow& w = open();
  w.new_project_name_button.clicked();
  w.new_project_name.set_text("xy");
  // Two characters keep the sheet caption, yet the next click still creates the project: the
  // caption's three-character step does not bound creation.
  EXPECT_EQ(w.new_project_name_button.get_label(), "📄");
  w.new_project_name_button.clicked();
  EXPECT_TRUE(fs::is_directory(root / "projects" / "xy"));
}

TEST_F(WindowTest, EmptiedNameFieldIsDisabledAndAOneCharacterNameCreatesNothing) {
  ui::MainWindow& w = open();
  w.new_project_name_button.clicked();
  w.new_project_name.set_text("q");
  w.new_project_name_button.clicked();
  // A one-character name creates no folder, and the button stays enabled for another try.
  EXPECT_FALSE(fs::exists(root / "projects" / "q"));
  EXPECT_TRUE(w.new_project_name_button.get_sensitive());
  w.new_project_name.set_text("");
  // Emptying the field disables it.
  EXPECT_FALSE(w.new_project_name.get_sensitive());
}

TEST_F(WindowTest, SelectXmlSetsTheCurrentFileFromThePickOrTheTypedPath) {
  ui::MainWindow& w = open();
  const std::string before = fs::current_path().string();
  // choose_file stands in for the file dialog; a filled optional is a picked path.
  w.choose_file = [] { return std::optional<std::string>("/data/picked.xml"); };
  w.select_xml_button.clicked();
  EXPECT_EQ(w.file_full_path.get_text(), "/data/picked.xml");
  // A pick goes both to the field and to ctx.run.file_full_path.
  EXPECT_EQ(ctx.run.file_full_path, "/data/picked.xml");

  // Typing alone does not change the current file; a cancelled dialog takes
  // the typed path.
  w.file_full_path.set_text("/data/typed.xml");
  EXPECT_EQ(ctx.run.file_full_path, "/data/picked.xml");
  // An empty optional is a cancelled dialog; the field's typed text then becomes the current file.
  w.choose_file = [] { return std::optional<std::string>(); };
  w.select_xml_button.clicked();
  EXPECT_EQ(ctx.run.file_full_path, "/data/typed.xml");
  // Choosing a file leaves the working directory as it was.
  EXPECT_EQ(fs::current_path().string(), before);
}

TEST_F(WindowTest, CountersAndStatusLineShowWhatTheRunWrites) {
  ui::MainWindow& w = open();
  ctx.run.count = 12;
  ctx.run.processed_count = 3;
  ctx.run.file_full_path = "/in/batch.xml";
  // update_ui_on_state_change copies the run's two counts, as decimal text, and its current path
  // into the window's fields.
  update_ui_on_state_change(ctx);
  EXPECT_EQ(w.count_of_xml_in_db_text.get_text(), "12");
  EXPECT_EQ(w.ui_processed_xml_count_field.get_text(), "3");
  EXPECT_EQ(w.file_full_path.get_text(), "/in/batch.xml");
  // set_status_line puts the text as it is into the status line.
  set_status_line(ctx, "an alert");
  EXPECT_EQ(w.message_for_user_text.get_text(), "an alert");
}

TEST_F(WindowTest, AnErrorInsideAnActionIsPrintedAndTheWindowGoesOn) {
  ui::MainWindow& w = open();
  printed();
  // "two words" as a section name makes the action fail; the error is printed under its own
  // heading and the program goes on.
  w.add_section_or_subsection_field.set_text("two words");
  w.add_new_section_to_data_templates_button.clicked();
  EXPECT_NE(printed().find("[ERROR] Action stopped by an error"), std::string::npos);
  // The failed action leaves the data templates file as the fixture wrote it.
  EXPECT_EQ(read_file(project() / "templates" / "data-templates.vel"), kTemplates);
  // The window still answers.
  w.unselect_section_and_subsection_button.clicked();
  // The next action still runs and prints its name.
  EXPECT_NE(printed().find("unselect-section-and-subsection"), std::string::npos);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheLoopAndLaterWritesDoNoHarm) {
  ui::MainWindow& w = open();
  // Closing hides the window without destroying it, so the object stays usable for the checks
  // below.
  w.close();
  pump();
  EXPECT_FALSE(w.get_visible());
  port.run_event_loop(ctx);  // returns at once: the window is closed
  // The context still counts the UI as loaded, and later status writes still reach the label.
  EXPECT_TRUE(ctx.is_ui_loaded());
  set_status_line(ctx, "after closing");
  EXPECT_EQ(w.message_for_user_text.get_text(), "after closing");
}

// A picture of the window with a parsed file, for people to look at; it
// also shows that the window is drawn at its size.
TEST_F(WindowTest, Screenshot) {
  ui::MainWindow& w = open();
  // The picked file is order.xml from the test's root folder.
  w.choose_file = [this] { return std::optional<std::string>((root / "order.xml").string()); };
  w.select_xml_button.clicked();
  // The JSON display parses the chosen file; the first row of the unknown tag chains list is then
  // picked.
  press(w.display_json_button);
  pump();
  w.unknown_tag_chains_list.pick(0);
  // Twenty rounds of pump and a 10 ms sleep give the window about 200 ms to draw before the
  // capture.
  for (int i = 0; i < 20; ++i) {
    pump();
    g_usleep(10000);
  }
  // The capture takes the window's whole allocated area from its Gdk window.
  auto pixbuf = Gdk::Pixbuf::create(w.get_window(), 0, 0, w.get_allocated_width(), w.get_allocated_height());
  ASSERT_TRUE(pixbuf);
  EXPECT_EQ(pixbuf->get_width(), 1310);
  EXPECT_EQ(pixbuf->get_height(), 640);
  // The PNG is saved into the build directory.
  const std::string path = std::string(KORVANE_BINARY_DIR) + "/main-window.png";
  pixbuf->save(path, "png");
  // The saved file must be larger than 10,000 bytes.
  EXPECT_GT(fs::file_size(path), 10000u);
}

}  // namespace
}  // namespace korvane::testing
