// Project folder, creation and opening.
#include <sys/stat.h>

#include <algorithm>

#include "context/config.h"
#include "base/errors.h"
#include "notation/notation.h"
#include "project/job_editing.h"
#include "project/loaders.h"
#include "project/new_project.h"
#include "app/open_project.h"
#include "project/project_files.h"
#include "project/rule_editing.h"
#include "project/settings_writer.h"
#include "project_fixture.h"

namespace korvane {
namespace {

using testing::DataFolderTest;
using testing::FakeWindow;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Splits at each '\n', so "a\nb" gives {"a", "b"}, "a\n" gives {"a", ""} and empty text gives one
// empty line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto lf = text.find('\n', start);
    lines.emplace_back(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
    if (lf == std::string_view::npos) return lines;
    start = lf + 1;
  }
}

// The final line feed is dropped before splitting, so 33 entries mean 33 lines each ending in
// '\n'; no non-empty line starts or ends with a blank.
TEST(ProjectTemplates, ConfigTemplateHas33LinesEachEndingInALineFeed) {
  const std::string_view text = config_txt_template();
  ASSERT_EQ(text.back(), '\n');
  const auto lines = lines_of(text.substr(0, text.size() - 1));
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "; allowed combinations: true false \"...\" none");
  EXPECT_EQ(lines[4], "xml-filling-stat: false ; table: filling_percent_stat should exists");
  EXPECT_EQ(lines[13], "target-database: \"SQLite\" ; available values: PostgreSQL/SQLite/NoSQL");
  EXPECT_EQ(lines[15], "bot-chatID: \"\"");
  EXPECT_EQ(lines[32], "no-sql-pass: \"\"");
  for (const auto& line : lines) {
    if (line.empty()) continue;
    EXPECT_NE(line.front(), ' ') << line;
    EXPECT_NE(line.back(), ' ') << line;
  }
}

// The text does not end in a line feed (its last line is one blank), so the split gives exactly 19
// lines; the size and the trailing blanks of some lines are checked byte for byte.
TEST(ProjectTemplates, JobTemplateIs270BytesWithItsBlanks) {
  const std::string_view text = job_txt_template();
  EXPECT_EQ(text.size(), 270u);
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[3], "limit: 1000 ");
  EXPECT_EQ(lines[4], "order_by: {id ASC} ");
  EXPECT_EQ(lines[9], " id xml_path ");
  EXPECT_EQ(lines[12], "where-condition: [       ");
  EXPECT_EQ(lines[14], " ");
  EXPECT_EQ(lines[15], "]           ");
  EXPECT_EQ(lines[18], " ");
}

// Loading does not evaluate: 12 items are six set-word/value pairs, {id ASC} comes back as the
// string "id ASC", select-fields holds two words and where-condition holds one empty block.
TEST(ProjectTemplates, JobTemplateLoadsAsSixPairsUnevaluated) {
  const Value job = load(job_txt_template());
  ASSERT_TRUE(job.is_block());
  const Series& items = job.items();
  ASSERT_EQ(items.size(), 12u);
  EXPECT_TRUE(items[0].is(Kind::SetWord));
  EXPECT_EQ(items[0].text(), "job-number");
  EXPECT_EQ(items[1].as_integer(), 1);
  EXPECT_EQ(items[7].text(), "id ASC");
  EXPECT_TRUE(items[7].is_string());
  ASSERT_TRUE(items[9].is_block());
  EXPECT_EQ(items[9].items().size(), 2u);
  EXPECT_TRUE(items[9].items()[0].is(Kind::Word));
  ASSERT_TRUE(items[11].is_block());
  ASSERT_EQ(items[11].items().size(), 1u);
  EXPECT_TRUE(items[11].items()[0].is_block());
  EXPECT_TRUE(items[11].items()[0].items().empty());
}

// A repeated key keeps its last value ("again"), integers and words are read back as text, #(true)
// and upper-case FALSE tick boxes, and none gives empty text but "none" from text_or_none.
TEST(SettingsRecord, ValueFormsAndRepeatedKeys) {
  const Settings s = settings_from(
      load("root-xml-folder: \"text\" db-port: 5432 xml-filling-stat: true ignore-namespaces: false db-name: none "
           "telegram-notifications: #(true) root-xml-folder: \"again\" ; comment\n"
           "SKIP-SCHEMA-VERSION-TAG: FALSE db-user: true delete-data-before-insert: \"no\" job-number: 2 "
           "telegram-api-host: \"127.0.0.1:8443\""));
  EXPECT_EQ(s.root_xml_folder.text(), "again");
  EXPECT_EQ(s.db_port.text(), "5432");
  EXPECT_EQ(s.db_user.text(), "true");
  EXPECT_TRUE(s.db_name.is_none());
  EXPECT_EQ(s.db_name.text(), "");
  EXPECT_EQ(s.db_name.text_or_none(), "none");
  EXPECT_EQ(s.xml_filling_stat.tick(), true);
  EXPECT_EQ(s.ignore_namespaces.tick(), false);
  EXPECT_EQ(s.telegram_notifications.tick(), true);
  EXPECT_EQ(s.skip_schema_version_tag.tick(), false);
  // A switch written as a text counts as on, and ticks no box.
  EXPECT_TRUE(s.delete_data_before_insert.on());
  EXPECT_EQ(s.delete_data_before_insert.tick(), std::nullopt);
  EXPECT_EQ(s.telegram_api_host.text(), "127.0.0.1:8443");
  // given tells whether the key appeared in the text, even when its value is none.
  EXPECT_TRUE(given(s, &Settings::db_name));
  // The keys not given keep their defaults, and are reported in file order.
  EXPECT_FALSE(given(s, &Settings::target_database));
  EXPECT_EQ(s.target_database.text(), "SQLite");
  EXPECT_TRUE(s.sqlite_db_path.is_none());
  EXPECT_FALSE(s.use_same_morphology_for_all_files_in_folder.on());
  std::ostringstream out;
  // Missing keys are listed one per line in the order of the file's keys; the two starts-with
  // checks fix the first two, and the count is written as 26 − 9 = 17.
  report_lacking_settings(out, s);
  const std::string reported = out.str();
  const std::string line = "[WARNING] Setting not found in config.txt, its default is used: ";
  EXPECT_EQ(reported.rfind(line + "ignore-tag-attributes\n" + line + "use-same-morphology", 0), 0u) << reported;
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 26 - 9);

  // Empty text gives the defaults with every key marked as lacking.
  Settings defaults;
  defaults.lacking.set();
  EXPECT_TRUE(settings_from(load("")) == defaults);
}

// A bare word, an unquoted word, a float, a block, a key with no value, and a value where a key
// should be (named by its position, "entry 2") are each rejected.
TEST(SettingsRecord, OtherFormsAreRejectedNamingTheKeyButNotTheValue) {
  struct Case {
    const char* text;
    const char* named;
  };
  for (const Case& c : {Case{"source-database: SQLite", "source-database"},
                        Case{"db-pass: hunter2secret", "db-pass"},
                        Case{"db-port: 5432.5", "db-port"},
                        Case{"bot-token: [hunter2secret]", "bot-token"},
                        Case{"db-user: \"x\" no-sql-pass:", "no-sql-pass"},
                        Case{"db-user: \"x\" \"hunter2secret\" 1", "entry 2"}}) {
    // Reaching ADD_FAILURE means settings_from accepted the text.
    try {
      settings_from(load(c.text));
      ADD_FAILURE() << c.text;
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      // The rejected value's own text must not appear in the message, only the key or position.
      EXPECT_EQ(std::string(e.what()).find("hunter2secret"), std::string::npos) << e.what();
    }
  }
}

// Creating prints one line and refreshes the window's list, but opens nothing: project_name stays
// empty.
TEST_F(DataFolderTest, NewProjectHoldsExactlyItsFilesAndRefreshesTheList) {
  FakeWindow window;
  ctx.window = &window;
  create_new_project(ctx, "demo");
  EXPECT_EQ(out.str(), "Empty Project Created: demo\n");
  EXPECT_EQ(window.project_list, std::vector<std::string>{"demo"});
  EXPECT_FALSE(ctx.project.project_name.has_value());

  // Collects every path under the project, with "/" after folders, sorted, so the list must match
  // exactly: an empty ignores folder, the two text files, seven empty rule files and an empty
  // data-templates file.
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(project_path()))
    found.push_back(fs::relative(e.path(), project_path()).string() + (e.is_directory() ? "/" : ""));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{
                       "config.txt", "ignores/", "job.txt", "rules/", "rules/complex-extract-rules.vel",
                       "rules/db-uniq-keys-constraints-rules.vel", "rules/grow-rules.vel", "rules/injection-rules.vel",
                       "rules/node-move-rules.vel", "rules/tags-casting-rules.vel", "rules/tags-matching-rules.vel",
                       "templates/", "templates/data-templates.vel"}));
  EXPECT_EQ(read_file(project_path() / "config.txt"), config_txt_template());
  EXPECT_EQ(read_file(project_path() / "job.txt"), job_txt_template());
  EXPECT_EQ(fs::file_size(project_path() / "templates" / "data-templates.vel"), 0u);
  for (const auto& e : fs::directory_iterator(project_path() / "rules")) EXPECT_EQ(fs::file_size(e.path()), 0u);

  struct stat st {};
  ASSERT_EQ(stat((project_path() / "config.txt").c_str(), &st), 0);
  // The new config.txt is readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Rewriting a file that others could read narrows it to its owner.
  write_file(project_path() / "config.txt", "");
  fs::permissions(project_path() / "config.txt", fs::perms(0644));
  write_owner_only_file((project_path() / "config.txt").string(), "db-pass: \"x\"");
  ASSERT_EQ(stat((project_path() / "config.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(project_path() / "config.txt"), "db-pass: \"x\"");

  // A second creation of the same name changes nothing.
  write_file(project_path() / "job.txt", "changed");
  out.str("");
  create_new_project(ctx, "demo");
  EXPECT_EQ(out.str(), "Project already exists: demo\n");
  EXPECT_EQ(read_file(project_path() / "job.txt"), "changed");
}

// A name that would put the project anywhere but right inside the projects
// folder creates nothing, there or elsewhere.
TEST_F(DataFolderTest, NewProjectNameOutsideTheProjectsFolderIsRefused) {
  FakeWindow window;
  ctx.window = &window;
  // Two levels down, so that "../../evil" would land inside the test's folder.
  ctx.app_data_folder = (root / "a" / "b").string() + "/";
  const fs::path projects = root / "a" / "b" / "projects";
  fs::create_directories(projects);
  // Covered: parent steps, a slash, a backslash, "..", two dots inside, a leading dot and the
  // empty name.
  for (const char* name : {"../../evil", "sub/x", "a\\b", "..", "x..y", ".hidden", ""}) {
    out.str("");
    EXPECT_FALSE(create_new_project(ctx, name)) << name;
    // rfind at 0 is a starts-with check: the message names the refused text and goes on with " (".
    EXPECT_EQ(out.str().rfind(std::string("[ERROR] Project name not allowed: ") + name + " (", 0), 0u) << out.str();
    EXPECT_NE(window.status.find("Project name not allowed"), std::string::npos) << name;
  }
  // Nothing was made in projects, nor one level up where "../../evil" points.
  EXPECT_TRUE(fs::is_empty(projects));
  EXPECT_FALSE(fs::exists(root / "a" / "evil"));
  // Single dots and dashes between other characters are accepted.
  EXPECT_TRUE(create_new_project(ctx, "a.b-c"));
}

// The opening line comes first, and with empty templates no error and no "Rule added" line are
// printed.
TEST_F(DataFolderTest, NewProjectOpensCleanWithDefaults) {
  create_new_project(ctx, "demo");
  out.str("");
  open_project(ctx, "demo");
  EXPECT_EQ(out.str().rfind("Opening project: demo\n", 0), 0u) << out.str();
  EXPECT_EQ(out.str().find("[ERROR]"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Rule added"), std::string::npos) << out.str();

  // The file a project is made with gives every setting its default.
  ASSERT_TRUE(ctx.config.has_value());
  // The created config.txt holds every key, so no defaults are reported.
  EXPECT_TRUE(*ctx.config == Settings{});
  EXPECT_EQ(out.str().find("[WARNING] Setting not found"), std::string::npos) << out.str();

  EXPECT_TRUE(equal(ctx.project.job_content, load(job_txt_template())));
  EXPECT_TRUE(ctx.project.data_templates.map_data().empty());
  EXPECT_TRUE(ctx.project.data_templates_morphology.map_data().empty());
  for (const Value* rules : {&ctx.project.tags_matching_rules, &ctx.project.tag_casting_rules,
                             &ctx.project.db_uniq_keys_constraints_rules, &ctx.project.complex_extract_rules,
                             &ctx.project.injection_rules, &ctx.project.node_move_rules, &ctx.project.grow_rules})
    EXPECT_TRUE(rules->is_map() && rules->map_data().empty());
  // The file name is kept in the form shown(), double slash included.
  EXPECT_EQ(ctx.data_templates_file, shown("projects/demo/templates/data-templates.vel"));
}

// The two maps start equal, but setting number in the morphology copy leaves data_templates' value
// none-like, so each is a separate copy.
TEST_F(DataFolderTest, OpeningLoadsTwoIndependentTemplateMaps) {
  make_project("demo", testing::kTwoSections);
  open_project(ctx, "demo");
  ASSERT_TRUE(ctx.project.data_templates.map_data().find("notice"));
  EXPECT_TRUE(equal(ctx.project.data_templates, ctx.project.data_templates_morphology));
  ctx.project.data_templates_morphology.map_data().find("notice")->map_data().find("main")->map_data().put(
      "number", Value::string("17"));
  EXPECT_TRUE(ctx.project.data_templates.map_data().find("notice")->map_data().find("main")->map_data().find(
      "number")->is_none_like());
}

// Each file starts with the UTF-8 byte order mark; opening must read past it in config, job,
// templates and rule files alike.
TEST_F(DataFolderTest, ByteOrderMarksAreSkippedInEveryProjectFile) {
  const std::string mark = "\xEF\xBB\xBF";
  make_project("demo", mark + testing::kTwoSections);
  write_file(project_path() / "config.txt", mark + "root-xml-folder: \"/srv/xml\"\n");
  write_file(project_path() / "job.txt", mark + "job-number: 2 xml-table-name: \"files\"");
  write_file(rule_path("grow-rules.vel"), mark + "notice: [item: [\"Item\"]] other: []");
  open_project(ctx, "demo");
  EXPECT_EQ(out.str().find("[ERROR]"), std::string::npos) << out.str();
  EXPECT_EQ(settings(ctx).root_xml_folder.text(), "/srv/xml");
  EXPECT_EQ(mold(ctx.project.job_content), "[job-number: 2 xml-table-name: \"files\"]");
  EXPECT_TRUE(ctx.project.data_templates.map_data().find("notice"));
  EXPECT_TRUE(ctx.project.grow_rules.map_data().find("notice"));
}

// A config.txt that lacks keys: each is reported once, when the file is
// read, and its default is used without a word more.
TEST_F(DataFolderTest, SettingsTheFileLacksAreReportedOnceAtTheOpening) {
  make_project("demo", testing::kTwoSections);
  write_file(project_path() / "config.txt", "target-database: \"NoSQL\"\ndb-name: \"x\"\n");
  open_project(ctx, "demo");
  const std::string printed = out.str();
  const std::string line = "[WARNING] Setting not found in config.txt, its default is used: ";
  std::size_t lines = 0;
  // Each search starts one past the last match, counting every occurrence of the line.
  for (std::size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 24u) << printed;
  EXPECT_NE(printed.find(line + "root-xml-folder\n"), std::string::npos);
  EXPECT_EQ(printed.find(line + "db-name\n"), std::string::npos);
  // A given value is used, a missing one takes its default (ignore-namespaces on).
  EXPECT_EQ(settings(ctx).target_database.text(), "NoSQL");
  EXPECT_TRUE(settings(ctx).ignore_namespaces.on());
  // Reading settings afterwards prints nothing more.
  EXPECT_EQ(out.str(), printed);
}

// Keys with a blank or a number, at the top or one level down, print the set-word error, and every
// rule file is left empty.
TEST_F(DataFolderTest, TemplateKeysThatAreNoSetWordsStopTheOpeningBeforeAnyRuleFile) {
  for (const char* templates : {"#[\"a b\" #[main: #[x: none]]]", "#[12 #[main: #[x: none]]]",
                                "#[notice: #[\"sub section\" #[x: none]]]"}) {
    SCOPED_TRACE(templates);
    make_project("demo", templates);
    out.str("");
    open_project(ctx, "demo");
    const std::string printed = out.str();
    EXPECT_NE(printed.find("[ERROR] data-templates key can not be written as a set-word: "), std::string::npos)
        << printed;
    for (const char* f : {"tags-matching-rules.vel", "complex-extract-rules.vel", "grow-rules.vel", "node-move-rules.vel"})
      EXPECT_EQ(testing::read_file(rule_path(f)), "") << f;
  }
  // A string key that is a plain name is written back as one: it is kept.
  make_project("demo", "#[\"notice\" #[main: #[x: none]]]");
  out.str("");
  open_project(ctx, "demo");
  EXPECT_EQ(out.str().find("set-word"), std::string::npos) << out.str();
  EXPECT_NE(testing::read_file(rule_path("grow-rules.vel")).find("notice"), std::string::npos);
}

// The folder test fails before any loading: two lines are printed, the name is recorded, and the
// earlier job content is left as it was.
TEST_F(DataFolderTest, MissingProjectFolderLoadsNothing) {
  ctx.project.job_content = Value::string("previous");
  open_project(ctx, "nope");
  EXPECT_EQ(out.str(), "Opening project: nope\n[ERROR] project folder do not exists: " + shown("projects/nope") + "\n");
  EXPECT_EQ(ctx.project.project_name, "nope");
  EXPECT_EQ(ctx.project.job_content.text(), "previous");
}

// A name whose folder is not there names no open project, whether the
// opening found the folder missing with no project open before, or the
// folder went away after a good opening: the Saves say so and write nothing.
TEST_F(DataFolderTest, SavesIntoAMissingProjectFolderSayNoProjectIsOpen) {
  // First with no project open before, then after a good opening whose folder is then deleted;
  // each time the two saves print "Project not open" and the folder is not recreated.
  for (const bool opened_first : {false, true}) {
    if (opened_first) {
      make_project("gone", testing::kTwoSections);
      open_project(ctx, "gone");
      ASSERT_TRUE(project_is_open(ctx));
      fs::remove_all(root / "projects" / "gone");
    } else {
      open_project(ctx, "gone");
    }
    out.str("");
    extract_name_from_extra_and_value_from_face_and_save(ctx, {});
    save_rule_section(ctx, RuleEditor::Grow, "notice", [] { return Value::block(); });
    EXPECT_EQ(out.str(), "[ERROR] Project not open\nextract-key-value section-name: notice\n[ERROR] Project not open\n")
        << opened_first;
    EXPECT_FALSE(fs::exists(root / "projects" / "gone")) << opened_first;
  }
}

// A plain file passes the folder test, so each project file is reported missing in this order,
// followed by the templates' structure error.
TEST_F(DataFolderTest, MissingFilesPrintTheirLinesAndKeepNothingOfThePreviousProject) {
  // A plain file in `projects` is listed, passes the folder test and has no
  // files of its own.
  write_file(root / "projects" / "plain", "not a folder");
  EXPECT_EQ(read_names_of_all_projects_in_folder(ctx), std::vector<std::string>{"plain"});

  // A previous project's config, job and grow rule are seeded to see that the opening drops them.
  ctx.config = settings_from(load("db-name: \"previous\""));
  ctx.project.job_content = Value::string("previous job");
  ctx.project.grow_rules.map_data().put("old", Value::block());
  open_project(ctx, "plain");

  const std::string p = shown("projects/plain/");
  std::string expected = "Opening project: plain\n"
                         "[ERROR] project config file do not exists: " + p + "config.txt\n"
                         "[ERROR] File do not exists: " + p + "job.txt\n"
                         "[ERROR] File do not exists: " + p + "templates/data-templates.vel\n"
                         "[ERROR] data-templates have wrong structure\n";
  for (const char* f : {"tags-matching-rules.vel", "tags-casting-rules.vel", "complex-extract-rules.vel",
                        "db-uniq-keys-constraints-rules.vel", "grow-rules.vel", "injection-rules.vel",
                        "node-move-rules.vel"})
    expected += "[ERROR] File do not exists: " + p + "rules/" + f + "\n";
  // Only the start is compared, since more lines may follow the rule files.
  EXPECT_EQ(out.str().substr(0, expected.size()), expected);

  // As after a first opening: the settings' defaults, no job, empty maps.
  EXPECT_EQ(settings(ctx).db_name.text(), "");
  EXPECT_TRUE(ctx.project.job_content.is_none());
  EXPECT_FALSE(ctx.project.grow_rules.map_data().find("old"));
  EXPECT_EQ(ctx.project.project_name, std::optional<std::string>("plain"));
}

// A first project is opened with a full job and templates; the second lacks both.
TEST_F(DataFolderTest, NothingOfThePreviousProjectIsSavedIntoTheNextThatLacksAFile) {
  make_project("demo", testing::kTwoSections);
  write_file(project_path("demo") / "job.txt", "job-number: 1\nxml-table-name: \"demo_table\"\nlimit: 10\n"
                                              "select-fields: [id xml_path]\nwhere-condition: [[]]");
  open_project(ctx, "demo");
  ASSERT_TRUE(ctx.project.job_content.is_block());
  ASSERT_FALSE(ctx.project.data_templates.map_data().empty());

  // The next project has no job and no data templates.
  make_project("bare", "");
  fs::remove(project_path("bare") / "job.txt");
  fs::remove(project_path("bare") / "templates" / "data-templates.vel");
  open_project(ctx, "bare");
  EXPECT_TRUE(ctx.project.data_templates.map_data().empty());
  EXPECT_TRUE(ctx.project.job_content.is_none());
  // The job-wide Save finds no job to write, rather than the previous one.
  EXPECT_THROW(save_full_job_to_file(ctx, {1, "t", "10", "xml_path", "id", "ASC"}), Failure);
  EXPECT_FALSE(fs::exists(project_path("bare") / "job.txt"));
}

// Without a projects folder the list is empty and two lines name the data folder.
TEST_F(DataFolderTest, ProjectListWithoutProjectsFolder) {
  EXPECT_TRUE(read_names_of_all_projects_in_folder(ctx).empty());
  EXPECT_EQ(out.str(), "[ERROR] projects do not found!\ncurrent dir: " + ctx.app_data_folder + "\n");
}

// A syntax error, an odd number of items in rules or templates, and an unclosed quote in config
// each stop the opening with a Failure naming the reason and the file path.
TEST_F(DataFolderTest, UnreadableFileStopsTheOpeningAtItsLoader) {
  struct Case {
    const char* file;
    const char* text;
    const char* named;  // in the error's message
  };
  for (const Case& c : {Case{"rules/grow-rules.vel", "notice: [ ", "block (line 1)"},  // syntax error
                        Case{"rules/grow-rules.vel", "notice: [] other:", "even number"},  // not pairs
                        Case{"templates/data-templates.vel", "a: 1 b:", "even number"},
                        // the quoted text is left out, the reason and the line are not
                        Case{"config.txt", "\ndb-pass: \"hunter2secret", "missing closing quote of string (line 2)"}}) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    make_project("demo", "");
    // injection-rules.vel is loaded after all four failing files, so its missing-file line would
    // appear if the opening went on past the failure.
    fs::remove(rule_path("injection-rules.vel"));
    write_file(project_path() / c.file, c.text);
    // An old grow rule is seeded to see that a failed opening drops earlier records too.
    ctx.project.grow_rules = Value::map();
    ctx.project.grow_rules.map_data().put("old", Value::block());
    out.str("");
    try {
      open_project(ctx, "demo");
      ADD_FAILURE() << "opening went on";
    } catch (const Failure& e) {
      // The text inside the unclosed quote must not reach the message.
      EXPECT_EQ(std::string(e.what()).find("hunter2secret"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(shown("projects/demo/" + std::string(c.file))), std::string::npos)
          << e.what();
    }
    // Nothing after the failing loader ran, and no project is open: neither
    // the records loaded before the failure nor those of an earlier opening
    // stay in force.
    EXPECT_EQ(out.str().find("injection-rules.vel"), std::string::npos) << out.str();
    // After the failure no project is open and the job, grow rules and config are all cleared.
    EXPECT_EQ(ctx.project.project_name, std::nullopt);
    EXPECT_FALSE(ctx.project.grow_rules.map_data().find("old"));
    EXPECT_TRUE(ctx.project.job_content.is_none());
    EXPECT_FALSE(ctx.config.has_value());
  }
}

// With sections in the templates, a missing grow-rules.vel makes the opening throw, and the file
// is not created.
TEST_F(DataFolderTest, MissingRuleFileStopsTheSectionFanOutWhenTemplatesHaveSections) {
  make_project("demo", testing::kTwoSections);
  fs::remove(rule_path("grow-rules.vel"));
  EXPECT_THROW(open_project(ctx, "demo"), Failure);
  EXPECT_FALSE(fs::exists(rule_path("grow-rules.vel")));
}

}  // namespace
}  // namespace korvane
