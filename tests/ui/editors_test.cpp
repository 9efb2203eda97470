// The settings, job and rule editors driven through their widgets against a
// project in a temporary data folder, checking the files they write.
#include <gtkmm.h>

#include "notation/notation.h"
#include "project/job_editing.h"
#include "project/new_project.h"
#include "app/open_project.h"
#include "project/project_files.h"
#include "project/project_fixture.h"
#include "project/rule_editing.h"
#include "ui/editors/editor_kit.h"
#include "ui/editors/editors.h"
#include "ui/editors/editors_internal.h"
#include "ui/main/scroll_panel.h"
#include "ui/main/widgets.h"

namespace korvane {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
namespace ed = editors;

// Initialises the toolkit at most once per process: the lambda runs on the first call only, and
// every later call returns the cached result, so a missing display is detected once and all tests
// then skip.
bool toolkit_ready() {
  static const bool ready = [] {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    // gtk_init_check sets up only the C toolkit; gtkmm's own wrapper registrations must also be
    // made before any Gtk:: object is created.
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  return ready;
}

// Runs pending main-context events without blocking until none are left, so handlers queued by a
// click (idle callbacks, rebuilds, redraws) have run before the test checks widgets or files.
void pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Widgets found by name or by caption, depth first.
Gtk::Widget* find_named(Gtk::Widget& root, const std::string& name) {
  // Preorder search: the root is tested before its children, so the first widget carrying the name
  // wins; nullptr when none does.
  if (root.get_name() == name) return &root;
  for (Gtk::Widget* child : ed::children_of(root))
    if (Gtk::Widget* found = find_named(*child, name)) return found;
  return nullptr;
}

// Throws when no widget has the name or when the found widget is not a W, so a renamed or retyped
// widget fails the test instead of being dereferenced.
template <class W>
W& by_name(Gtk::Widget& root, const std::string& name) {
  auto* w = dynamic_cast<W*>(find_named(root, name));
  if (!w) throw std::runtime_error("no widget " + name);
  return *w;
}

// Collects, in the same depth-first order, every button whose label matches exactly, so an index
// such as saves[1] means the second such button in tree order.
void collect_buttons(Gtk::Widget& root, const std::string& label, std::vector<Gtk::Button*>& out) {
  auto* button = dynamic_cast<Gtk::Button*>(&root);
  if (button && button->get_label() == label) out.push_back(button);
  for (Gtk::Widget* child : ed::children_of(root)) collect_buttons(*child, label, out);
}

// Convenience wrapper returning the matches in tree order; an empty vector means no button carries
// the label.
std::vector<Gtk::Button*> buttons(Gtk::Widget& root, const std::string& label) {
  std::vector<Gtk::Button*> out;
  collect_buttons(root, label, out);
  return out;
}

// Every entry in the subtree, in tree order, so a test can address a panel's fields by position,
// e.g. fields[0] for a row's name and fields[1] for its values.
void collect_entries(Gtk::Widget& root, std::vector<Gtk::Entry*>& out) {
  if (auto* entry = dynamic_cast<Gtk::Entry*>(&root)) out.push_back(entry);
  for (Gtk::Widget* child : ed::children_of(root)) collect_entries(*child, out);
}

// A fresh list on each call, because rebuilt editors replace their entries and earlier pointers
// may no longer be shown.
std::vector<Gtk::Entry*> entries(Gtk::Widget& root) {
  std::vector<Gtk::Entry*> out;
  collect_entries(root, out);
  return out;
}

// Builds the settings, rules and job editors into one notebook window over a temporary data
// folder; tests then open projects and press widgets found by name or caption.
class EditorsTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    // Skipped before the data folder is set up, so without a display nothing else is created for
    // the test.
    if (!toolkit_ready()) GTEST_SKIP() << "no display";
    DataFolderTest::SetUp();
    // The fake window receives the window calls made by the code under test in place of a real
    // main window.
    ctx.window = &port;

    // Widgets are created here rather than as plain members because they can only exist once the
    // toolkit is up.
    window = std::make_unique<Gtk::Window>();
    tabs = std::make_unique<Gtk::Notebook>();
    column_box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    Gtk::Box& column = *column_box;
    settings = &ed::build_settings_page(ctx);
    // The callback counts each request from the rules page to enable a section's save, so tests
    // can check how many times that happened.
    rules = &ed::build_rules_page(ctx, {[this] { ++section_save_enabled; }});
    // The Database tab is one vertical column: the job group boxes first, then the job settings
    // panel beneath them.
    for (Gtk::Widget* box : ed::build_job_group_boxes(ctx)) column.pack_start(*box, Gtk::PACK_SHRINK);
    job_panel = &ed::build_job_settings_panel(ctx);
    column.pack_start(*job_panel, Gtk::PACK_SHRINK);
    tabs->append_page(*column_box, "Database");
    tabs->append_page(*settings, "Settings");
    tabs->append_page(*rules, "Rules");
    window->add(*tabs);
    // Shown and pumped so every widget is realised before a test looks up names or presses
    // buttons.
    window->show_all();
    pump();
  }
  void TearDown() override {
    // Pumps only when the toolkit came up, since teardown also runs for a skipped test.
    if (toolkit_ready()) pump();
    DataFolderTest::TearDown();
  }

  // The window steps of a project opening that belong to the editors.
  void open(const std::string& name) {
    // Loads the project into the context first; the editors then rebuild from what it loaded,
    // which is why the calls keep this order.
    open_project(ctx, name);
    ed::project_opened(ctx);
    pump();
    // Clears the captured console so each test sees only the output of its own presses.
    out.str("");
  }
  void open_new_project(const std::string& name = "demo") {
    create_new_project(ctx, name);
    open(name);
  }

  // Recomputed on every call because adding, removing or discarding jobs rebuilds the panels.
  std::vector<ui::Panel*> job_panels() {
    std::vector<ui::Panel*> panels;
    // The scroll panel holds one panel, which holds the job panels.
    for (Gtk::Widget* content : dynamic_cast<ui::ScrollPanel&>(*job_panel).content())
      for (Gtk::Widget* child : ed::children_of(*content))
        if (auto* p = dynamic_cast<ui::Panel*>(child)) panels.push_back(p);
    return panels;
  }

  // Declared before the widgets, so it outlives them when the fixture is destroyed.
  testing::FakeWindow port;
  // Made once the toolkit is up.
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Gtk::Notebook> tabs;
  std::unique_ptr<Gtk::Box> column_box;
  Gtk::Widget* settings = nullptr;
  Gtk::Widget* rules = nullptr;
  Gtk::Widget* job_panel = nullptr;
  // Incremented by the rules page callback given in SetUp.
  int section_save_enabled = 0;
};

// ---- Settings ----

TEST_F(EditorsTest, DatabasePageSaveWritesEverySettingInTheTabLayout) {
  // Sets one check box, one password and one dropdown, then checks that the Database page's Save
  // writes the whole template with only those three values changed.
  open_new_project();
  by_name<Gtk::CheckButton>(*settings, "delete_data_before_insert_check").set_active(true);
  by_name<Gtk::Entry>(*settings, "config_db_pass_field").set_text("s3cret");
  by_name<Gtk::ComboBoxText>(*settings, "target_database_list").set_active(2);
  // All three secret fields hide their text.
  EXPECT_FALSE(by_name<Gtk::Entry>(*settings, "config_db_pass_field").get_visibility());
  EXPECT_FALSE(by_name<Gtk::Entry>(*settings, "bot_token_field").get_visibility());
  EXPECT_FALSE(by_name<Gtk::Entry>(*settings, "no_sql_pass_field").get_visibility());

  // The settings page has exactly two Save buttons; in tree order the second belongs to the
  // Database page.
  const std::vector<Gtk::Button*> saves = buttons(*settings, "Save");
  ASSERT_EQ(saves.size(), 2u);
  saves[1]->clicked();  // the Database page's

  // The expected file is the template without its first character, with the job number inserted
  // and a trailing newline added.
  std::string expected(config_txt_template().substr(1));
  // The insert offset is the length of the header line and the blank line after it, so
  // "job-number: 1" lands just below them; this relies on the template starting with that header.
  expected.insert(std::string("; allowed combinations: true false \"...\" none\n\n").size(), "job-number: 1\n");
  expected += "\n";
  // If a searched value is missing, find returns npos and replace throws out_of_range, which fails
  // the test.
  const auto replace = [&](const std::string& from, const std::string& to) {
    expected.replace(expected.find(from), from.size(), to);
  };
  replace("delete-data-before-insert: false", "delete-data-before-insert: true");
  replace("db-pass: \"\"", "db-pass: \"s3cret\"");
  // Dropdown index 2 is written as "NoSQL".
  replace("target-database: \"SQLite\"", "target-database: \"NoSQL\"");
  EXPECT_EQ(read_file(project_path() / "config.txt"), expected);
  // A successful save prints nothing on the console.
  EXPECT_EQ(out.str(), "");
  // The saved value is also held in memory.
  EXPECT_EQ(ctx.config->target_database.text(), "NoSQL");
}

// Fields that the second project's config does not set keep what the widgets showed for the first
// project, and its Save writes them into the second project's file.
TEST_F(EditorsTest, ASecondProjectGetsWhatTheWidgetsStillShow) {
  open_new_project("first");
  by_name<Gtk::Entry>(*settings, "sqlite_driver_name_field").set_text("SQLite3");
  // The chooser is swapped for a lambda; an empty optional stands for a cancelled dialog, which
  // leaves the path field as it was.
  ed::set_settings_file_chooser([] { return std::optional<std::string>("/data/picked.db"); });
  buttons(*settings, "Select").at(0)->clicked();
  EXPECT_EQ(by_name<Gtk::Entry>(*settings, "sqlite_db_path_field").get_text(), "/data/picked.db");
  ed::set_settings_file_chooser([] { return std::optional<std::string>(); });
  buttons(*settings, "Select").at(0)->clicked();  // cancelled
  EXPECT_EQ(by_name<Gtk::Entry>(*settings, "sqlite_db_path_field").get_text(), "/data/picked.db");

  create_new_project(ctx, "second");
  // A config with a backslash path and a lower-case database name, to see both normalised.
  write_file(project_path("second") / "config.txt", "root-xml-folder: \"C:\\in\"\nsource-database: \"sqlite\"\n");
  open("second");
  // Opening shows the path with its backslash turned into a forward slash.
  EXPECT_EQ(by_name<Gtk::Entry>(*settings, "config_root_xml_folder_field").get_text(), "C:/in");
  buttons(*settings, "Save").at(0)->clicked();

  const std::string text = read_file(project_path("second") / "config.txt");
  EXPECT_NE(text.find("root-xml-folder: \"C:/in\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("sqlite-driver-name: \"SQLite3\"\nsqlite-db-path: \"/data/picked.db\"\n"), std::string::npos)
      << text;
  // The source database is written in its canonical spelling, "SQLite", followed by the template's
  // comment.
  EXPECT_NE(text.find("source-database: \"SQLite\" ;"), std::string::npos) << text;
}

// ---- Job editor ----

TEST_F(EditorsTest, JobPanelsEditTheRecordAndSaveWritesJobTxt) {
  // A new project has one job, drawn in the active orange, with a limit of 1000 and ascending
  // order.
  open_new_project();
  auto& dropdown = by_name<Gtk::ComboBoxText>(*column_box, "sub_configs_dropdown");
  ASSERT_EQ(job_panels().size(), 1u);
  EXPECT_EQ(job_panels()[0]->colour(), ui::kActiveJobOrange);
  EXPECT_EQ(by_name<Gtk::Entry>(*column_box, "xml_table_limit_field").get_text(), "1000");
  EXPECT_EQ(by_name<Gtk::ComboBoxText>(*column_box, "order_by_mode_drop_down").get_active_text(), "ASC");

  // Add creates a second job and a second dropdown entry, but the active job stays 1.
  buttons(*job_panel, "Add").at(0)->clicked();
  pump();
  ASSERT_EQ(job_panels().size(), 2u);
  EXPECT_EQ(dropdown.get_model()->children().size(), 2u);
  EXPECT_EQ(active_job_number(ctx), 1);

  // The second panel: its empty row gets a condition, then "Save job".
  std::vector<Gtk::Entry*> fields = entries(*job_panels()[1]);
  // The new job's panel holds one empty condition row: a column name field and a values field.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]->get_placeholder_text(), "column name");
  fields[0]->set_text("region");
  fields[1]->set_text("12 14");
  // Save job keeps the row and appends a fresh empty one, so the panel then has four entries.
  buttons(*job_panels()[1], "Save job").at(0)->clicked();
  pump();
  fields = entries(*job_panels()[1]);
  ASSERT_EQ(fields.size(), 4u);  // the row saved and a new empty one
  EXPECT_EQ(fields[1]->get_text(), "12 14");

  // Picking dropdown index 1 makes job 2 active, prints its number and moves the orange to its
  // panel.
  dropdown.set_active(1);
  pump();
  EXPECT_EQ(out.str(), "Job number: 2\n");
  EXPECT_FALSE(job_panels()[0]->colour().has_value());
  EXPECT_EQ(job_panels()[1]->colour(), ui::kActiveJobOrange);

  // With limit 50, job.txt holds the active number 2 and one where-condition block per job, the
  // first empty.
  by_name<Gtk::Entry>(*column_box, "xml_table_limit_field").set_text("50");
  by_name<Gtk::Button>(*column_box, "job_settings_save_button").clicked();
  EXPECT_EQ(read_file(project_path() / "job.txt"),
            "job-number: 2 \n"
            "xml-table-name: \"xml_files\" \n"
            "limit: 50 \n"
            "order_by: \"id ASC\" \n"
            "select-fields: [\n"
            "    id xml_path\n"
            "] \n"
            "where-condition: [\n"
            "    [] \n"
            "    [\n"
            "        region: [12 14]\n"
            "    ]\n"
            "]");

  // "Remove this job" on the first job: job 1 (the former second) is active.
  out.str("");
  // Removing the first job renumbers the remaining one to 1, makes it active and prints both
  // steps.
  buttons(*job_panels()[0], "Remove this job").at(0)->clicked();
  pump();
  EXPECT_EQ(out.str(), "Number of panel for remove: 1\nJob number: 1\n");
  ASSERT_EQ(job_panels().size(), 1u);
  EXPECT_EQ(entries(*job_panels()[0]).at(0)->get_text(), "region");
  EXPECT_EQ(dropdown.get_active_text(), "1");

  // "Discard" reads job.txt again.
  by_name<Gtk::Button>(*column_box, "job_settings_discard_button").clicked();
  pump();
  EXPECT_EQ(job_panels().size(), 2u);
  EXPECT_EQ(dropdown.get_active_text(), "2");
  EXPECT_EQ(job_panels()[1]->colour(), ui::kActiveJobOrange);
}

// A limit that is not a number stops the save: job.txt is left byte for byte as before and an
// error is printed.
TEST_F(EditorsTest, AnUnconvertibleLimitIsReportedAndNothingIsWritten) {
  open_new_project();
  const std::string before = read_file(project_path() / "job.txt");
  by_name<Gtk::Entry>(*column_box, "xml_table_limit_field").set_text("ten");
  by_name<Gtk::Button>(*column_box, "job_settings_save_button").clicked();
  EXPECT_EQ(read_file(project_path() / "job.txt"), before);
  EXPECT_NE(out.str().find("[ERROR] Action stopped by an error"), std::string::npos) << out.str();
}

// ---- Rule editors ----

class RuleEditorsTest : public EditorsTest {
 protected:
  // Makes and opens a project with the sections "notice" and "other" only when the base fixture
  // was not skipped.
  void SetUp() override {
    EditorsTest::SetUp();
    if (IsSkipped()) return;
    make_project("demo", testing::kTwoSections);
    open("demo");
  }
  // Looks up a whole rule editor by its widget name.
  Gtk::Widget& editor(const char* name) { return *find_named(*rules, name); }
  // Each section's panel inside an editor is named "ppp1-" followed by the section name.
  ui::Panel& section_panel(const char* editor_name, const std::string& section) {
    return by_name<ui::Panel>(editor(editor_name), "ppp1-" + section);
  }
};

// Saving one section writes the rule file from the map, so another section's unsaved edit is not
// written and disappears when the editor is rebuilt.
TEST_F(RuleEditorsTest, GrowSaveWritesOneSectionAndRebuildsTheEditor) {
  ui::Panel& other = section_panel("grow_rules_settings_ui_panel", "other");
  entries(other).at(0)->set_text("half");  // edited, not saved

  ui::Panel& notice = section_panel("grow_rules_settings_ui_panel", "notice");
  std::vector<Gtk::Entry*> fields = entries(notice);
  ASSERT_EQ(fields.size(), 2u);
  fields[0]->set_text("parcels");
  fields[1]->set_text("parcel parcel-line");
  buttons(notice, "Save").at(0)->clicked();
  pump();

  EXPECT_EQ(read_file(rule_path("grow-rules.vel")),
            "notice: [\n"
            "    parcels: [\"parcel\" \"parcel-line\"]\n"
            "] \n"
            "other: []");
  // The save logs the section whose key and values it read.
  EXPECT_EQ(out.str(), "extract-key-value section-name: notice\n");
  // Rebuilt from the reloaded map: the saved row, an empty row; the other
  // section's unsaved edit is gone.
  fields = entries(section_panel("grow_rules_settings_ui_panel", "notice"));
  // After the rebuild the section shows the saved row and a new empty row, two entries each.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[1]->get_text(), "parcel parcel-line");
  EXPECT_EQ(entries(section_panel("grow_rules_settings_ui_panel", "other")).at(0)->get_text(), "");
}

// Panels take colours from one rotation that carries on across editors and rebuilds instead of
// restarting.
TEST_F(RuleEditorsTest, PanelColoursRotateAcrossEditorsAndRebuilds) {
  // Opening built grow, constraints, injection and casting: 8 panels.
  std::vector<ui::Rgb> rotation;
  for (const Constants::Rgb& c : kRulePanelColours) rotation.push_back(ed::rgb(c));
  const char* editors[] = {"grow_rules_settings_ui_panel", "db_uniq_keys_rules_ui_panel",
                           "injection_rules_settings_ui_panel", "tag_casting_rules_ui_panel"};
  std::vector<ui::Rgb> seen;
  for (const char* e : editors)
    for (const char* s : {"notice", "other"}) seen.push_back(*section_panel(e, s).colour());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const auto at = std::find(rotation.begin(), rotation.end(), seen[i - 1]) - rotation.begin();
    // Each panel's colour is the next one in the rotation after the previous panel's; the modulo
    // assumes the rotation cycles over three colours.
    EXPECT_EQ(seen[i], rotation[(static_cast<std::size_t>(at) + 1) % 3]) << i;
  }
  // Rebuilding only the grow editor continues from the last colour used, e.g. if the last panel
  // had the second colour, the rebuilt first panel gets the third.
  ed::build_grow_rules_settings_ui(ctx);
  const auto last = std::find(rotation.begin(), rotation.end(), seen.back()) - rotation.begin();
  EXPECT_EQ(*section_panel("grow_rules_settings_ui_panel", "notice").colour(),
            rotation[(static_cast<std::size_t>(last) + 1) % 3]);
}

// The injection editor grows extra rows once a section has been saved; the casting editor shows
// three fixed list names; a section absent from a rule map gets an empty panel or only a Save.
TEST_F(RuleEditorsTest, InjectionAndCastingPanelsForSectionsWithAndWithoutRules) {
  // Opening added the sections as empty blocks: injection shows its four
  // rows, without change-value rows; casting shows its three fixed rows.
  ui::Panel& injection = section_panel("injection_rules_settings_ui_panel", "notice");
  std::vector<Gtk::Entry*> fields = entries(injection);
  // Entries 0 and 1 are the two list fields, 2 and 3 the empty recipients row's key and values.
  ASSERT_EQ(fields.size(), 4u);  // two list fields, the empty recipients row
  fields[0]->set_text("doc_id");
  fields[2]->set_text("doc_id");
  fields[3]->set_text("lines items");
  buttons(injection, "Save").at(0)->clicked();
  pump();
  EXPECT_EQ(read_file(rule_path("injection-rules.vel")),
            "notice: [\n"
            "    inject-tag-to-every-children: [doc_id] \n"
            "    enumerate-nodes: [] \n"
            "    change-value-for-this-tag: [] \n"
            "    injection-tag-and-recipients: [\n"
            "        doc_id: [lines items]\n"
            "    ]\n"
            "] \n"
            "other: []");
  // Saved once, the section shows the change-value rows' empty row.
  EXPECT_EQ(entries(section_panel("injection_rules_settings_ui_panel", "notice")).size(), 9u);

  ui::Panel& casting = section_panel("tag_casting_rules_ui_panel", "other");
  fields = entries(casting);
  ASSERT_EQ(fields.size(), 6u);
  // Each casting row starts with its list name in a field that cannot be edited.
  EXPECT_EQ(fields[2]->get_text(), "float-list:");
  EXPECT_FALSE(fields[2]->get_sensitive());
  fields[3]->set_text("price");
  buttons(casting, "Save").at(0)->clicked();
  pump();
  EXPECT_EQ(read_file(rule_path("tags-casting-rules.vel")),
            "notice: [] \n"
            "other: [\n"
            "    integer-list: [[to-integer to-float] []] \n"
            "    float-list: [[to-float] [\"price\"]] \n"
            "    bool-list: [[reduce to-word] []]\n"
            "]");

  // A section missing from the rule maps: injection empty, casting only "Save".
  ctx.project.injection_rules.map_data().remove("other");
  ctx.project.tag_casting_rules.map_data().remove("notice");
  ed::build_injection_rules_settings_ui(ctx);
  ed::build_tag_casting_rules_ui(ctx);
  EXPECT_TRUE(ed::children_of(section_panel("injection_rules_settings_ui_panel", "other")).empty());
  const std::vector<Gtk::Widget*> only_save = ed::children_of(section_panel("tag_casting_rules_ui_panel", "notice"));
  ASSERT_EQ(only_save.size(), 1u);
  EXPECT_EQ(dynamic_cast<Gtk::Button*>(only_save[0])->get_label(), "Save");
}

// A values field of "id  no" makes the save fail: the file is unchanged, the panel keeps the typed
// text and an error is printed.
TEST_F(RuleEditorsTest, AFailedSaveKeepsThePanelsEdits) {
  ui::Panel& notice = section_panel("db_uniq_keys_rules_ui_panel", "notice");
  std::vector<Gtk::Entry*> fields = entries(notice);
  fields[0]->set_text("orders");
  fields[1]->set_text("id  no");
  const std::string before = read_file(rule_path("db-uniq-keys-constraints-rules.vel"));
  buttons(notice, "Save").at(0)->clicked();
  pump();
  EXPECT_EQ(read_file(rule_path("db-uniq-keys-constraints-rules.vel")), before);
  EXPECT_EQ(entries(section_panel("db_uniq_keys_rules_ui_panel", "notice")).at(1)->get_text(), "id  no");
  EXPECT_NE(out.str().find("[ERROR] Action stopped by an error"), std::string::npos) << out.str();
}

// ---- Tags Matching and Ignored Tags ----

TEST_F(RuleEditorsTest, TagsMatchingRemovalSaveAndDiscard) {
  // Rewritten before reopening so the maps and editors are loaded from this content.
  write_file(rule_path("tags-matching-rules.vel"),
             "notice: #[number: [\"notice number\" \"notice num\"]] other: #[]");
  open("demo");
  auto& sections = by_name<ui::TextList>(*rules, "tags_matching_sections_text_list");
  EXPECT_EQ(sections.items(), (std::vector<std::string>{"notice", "other"}));
  sections.pick(0);
  pump();
  // Picking a section stores its name as the shared section of the context.
  EXPECT_EQ(*ctx.project.alias_section_name, "notice");

  Gtk::Widget& key_panel = *find_named(*rules, "ppp1-number");
  ui::TextList* chains = nullptr;
  // The key panel's second child holds the list of tag chains; if several lists were found the
  // last would be kept.
  for (Gtk::Widget* w : ed::children_of(*ed::children_of(key_panel).at(1)))
    if (auto* list = dynamic_cast<ui::TextList*>(w)) chains = list;
  ASSERT_NE(chains, nullptr);
  EXPECT_EQ(chains->items(), (std::vector<std::string>{"notice number", "notice num"}));

  Gtk::Button& remove = *buttons(key_panel, "Remove selected").at(0);
  // Pressed with nothing picked, Remove prints "none" and changes no item, yet still asks to
  // enable saving.
  remove.clicked();  // nothing picked
  chains->pick(0);
  remove.clicked();
  EXPECT_EQ(out.str(), "none\n1\n");
  EXPECT_EQ(section_save_enabled, 2);
  EXPECT_EQ(chains->items(), (std::vector<std::string>{"notice num"}));
  // After a removal the pick is cleared.
  EXPECT_EQ(chains->picked(), -1);

  // Discard reloads the file, which still has both chains, and restores the in-memory map to
  // match.
  by_name<Gtk::Button>(*rules, "tags_matching_discard_button").clicked();
  pump();
  EXPECT_NE(read_file(rule_path("tags-matching-rules.vel")).find("notice number"), std::string::npos);
  EXPECT_EQ(mold(*ctx.project.tags_matching_rules.map_data().find("notice")->map_data().find("number")),
            "[\"notice number\" \"notice num\"]");

  // Removed and saved.
  Gtk::Widget& rebuilt = *find_named(*rules, "ppp1-number");
  // The rebuilt panel replaces the earlier one, so its list is looked up again before picking.
  for (Gtk::Widget* w : ed::children_of(*ed::children_of(rebuilt).at(1)))
    if (auto* list = dynamic_cast<ui::TextList*>(w)) list->pick(1);
  buttons(rebuilt, "Remove selected").at(0)->clicked();
  by_name<Gtk::Button>(*rules, "tags_matching_save_button").clicked();
  // Save writes the section with only the chain that was kept.
  EXPECT_EQ(read_file(rule_path("tags-matching-rules.vel")),
            "notice: #[\n    number: [\"notice number\"]\n]\nother: #[]");
}

// The ignore list shows one line per chain with its words joined by spaces, and saves back to the
// file of the section it was loaded from.
TEST_F(RuleEditorsTest, IgnoredTagsListFollowsThePickAndSavesToItsOwnFile) {
  const fs::path notice = project_path() / "ignores" / "notice.txt";
  const fs::path other = project_path() / "ignores" / "other.txt";
  write_file(notice, "[\"notice\" \"remark\"]\n[\"notice\" \"stamp\"]\n");
  write_file(other, "[\"x\"]\n");

  auto& list = by_name<ui::TextList>(*rules, "ignored_tags_text_list");
  // Before any section is picked, Save leaves the file untouched.
  by_name<Gtk::Button>(*rules, "ignored_tags_save_button").clicked();  // nothing loaded yet
  EXPECT_EQ(read_file(notice), "[\"notice\" \"remark\"]\n[\"notice\" \"stamp\"]\n");

  by_name<ui::TextList>(*rules, "tags_ignores_sections_text_list").pick(0);
  pump();
  EXPECT_EQ(list.items(), (std::vector<std::string>{"notice remark", "notice stamp"}));
  list.pick(0);
  by_name<Gtk::Button>(*rules, "ignored_tags_remove_button").clicked();
  EXPECT_EQ(list.items(), (std::vector<std::string>{"notice stamp"}));
  EXPECT_EQ(list.picked(), -1);
  // Remove without a pick leaves the list as it is.
  by_name<Gtk::Button>(*rules, "ignored_tags_remove_button").clicked();  // nothing picked
  EXPECT_EQ(list.items().size(), 1u);

  // A pick in the Tags Matching tab moves the shared section; the list still
  // goes back to notice's file.
  by_name<ui::TextList>(*rules, "tags_matching_sections_text_list").pick(1);
  pump();
  by_name<Gtk::Button>(*rules, "ignored_tags_save_button").clicked();
  EXPECT_EQ(read_file(notice), "[\"notice\" \"stamp\"]\n");
  EXPECT_EQ(read_file(other), "[\"x\"]\n");

  // "Discard" loads the list of the section picked last, in either tab.
  by_name<Gtk::Button>(*rules, "ignored_tags_discard_button").clicked();
  EXPECT_EQ(list.items(), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace korvane
