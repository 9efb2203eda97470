// The Settings tab's side of config.txt: what the widgets show after an
// opening, and the file written back from them.
#include <sys/stat.h>

#include <map>

#include "context/config.h"
#include "notation/notation.h"
#include "project/new_project.h"
#include "app/open_project.h"
#include "project/project_files.h"
#include "project/settings_writer.h"
#include "project_fixture.h"

namespace korvane {
namespace {

using testing::DataFolderTest;
using testing::read_file;
using testing::write_file;
using Type = SettingsNode::Type;
namespace fs = std::filesystem;

// The value widgets of the tab, grouped by container as the tab lays them
// out, with the state they hold.
class FakeSettingsTab {
 public:
  // The nesting copies the tab's layout. The general page holds three containers: the main options
  // with both drop lists, the bot fields, and an empty one. The database page holds four, with the
  // server and NoSQL fields wrapped one level deeper than the others. The saved file follows this
  // order and grouping, so moving a widget here changes the expected text.
  FakeSettingsTab() {
    general_ = container({container({text("root-xml-folder"), check("xml-filling-stat"), check("ignore-namespaces"),
                                     check("ignore-tag-attributes"),
                                     check("use-same-morphology-for-same-file-name-pattern"),
                                     check("skip-schema-version-tag"),
                                     check("use-same-morphology-for-all-files-in-folder"),
                                     check("delete-data-before-insert"), check("connect-to-db-at-project-opening"),
                                     drop("source-database"), drop("target-database")}),
                          container({text("bot-chatID"), text("bot-token"), check("telegram-notifications")}),
                          container({})});
    database_ = container({container({container({text("db-driver"), text("db-server"), text("db-port"),
                                                 text("db-name"), text("db-user"), text("db-pass")})}),
                           container({text("sqlite-driver-name"), text("sqlite-db-path")}),
                           container({container({text("nosql-url"), check("append-subsection-name-to-nosql-url"),
                                                 text("no-sql-login"), text("no-sql-pass")})}),
                           container({})});
  }

  // What set-settings-to-ui does with the widgets.
  void show(const std::vector<SettingShown>& shown) {
    // Each shown entry is matched to its widget by key; ASSERT_NE returns from this function on a
    // missing key, so later entries stay unset.
    for (const SettingShown& s : shown) {
      SettingsNode* node = find(s.key);
      ASSERT_NE(node, nullptr) << s.key;
      if (s.widget == SettingWidget::Check) node->checked = s.checked;
      if (s.widget == SettingWidget::Text) node->text = s.text;
      // A drop list's pick is an index into its list's items: source-database uses the source
      // items and every other drop key the target ones. at() throws if the pick lies outside the
      // list.
      if (s.widget == SettingWidget::DropList) {
        const auto& items = s.key == "source-database" ? source_database_items() : target_database_items();
        node->text = items.at(static_cast<std::size_t>(s.pick));
      }
    }
  }

  // Searches the general page depth-first, then the database page; the first widget whose name
  // matches wins.
  SettingsNode* find(const std::string& key) {
    SettingsNode* found = find_in(general_, key);
    return found ? found : find_in(database_, key);
  }
  // Returns copies, so edits made through find must come before this call to reach the saved text.
  std::vector<SettingsNode> pages() const { return {general_, database_}; }

 private:
  static SettingsNode container(std::vector<SettingsNode> children) {
    SettingsNode node;
    node.children = std::move(children);
    return node;
  }
  // A value widget keeps its config key under name in a map in extra; containers made by
  // container() get no such map, and find_in tests is_map before reading the name.
  static SettingsNode value(Type type, const char* key) {
    SettingsNode node;
    node.type = type;
    node.extra = Value::map();
    node.extra.map_data().put("name", Value::word(key));
    return node;
  }
  static SettingsNode text(const char* key) { return value(Type::Text, key); }
  static SettingsNode check(const char* key) { return value(Type::Check, key); }
  static SettingsNode drop(const char* key) { return value(Type::DropList, key); }

  static SettingsNode* find_in(SettingsNode& node, const std::string& key) {
    if (node.extra.is_map() && node.extra.map_data().find("name")->text() == key) return &node;
    for (SettingsNode& child : node.children)
      if (SettingsNode* found = find_in(child, key)) return found;
    return nullptr;
  }

  SettingsNode general_, database_;
};

class SettingsTest : public DataFolderTest {
 protected:
  // Creates and opens the project demo, then clears out so each test checks only the messages of
  // its own steps.
  void open_new_project() {
    create_new_project(ctx, "demo");
    open_project(ctx, "demo");
    out.str("");
  }
  std::string config_text() { return read_file(project_path() / "config.txt"); }
};

// The file written for the values of a new project differs from the one
// project creation writes in three points only.
std::string expected_for_template(const std::string& job_line) {
  // Taken from the creation template: its first character is dropped, job_line goes right after
  // the header and the blank line that follows it, and a newline is added at the end.
  std::string text(config_txt_template().substr(1));
  const std::string header = "; allowed combinations: true false \"...\" none\n\n";
  text.insert(header.size(), job_line);
  return text + "\n";
}

// After a fresh open both drop lists show SQLite, and saving writes the template values back with
// job-number 1 and prints nothing. The file is left readable and writable by its owner only.
TEST_F(SettingsTest, NewProjectSettingsComeBackInTheTabLayout) {
  open_new_project();
  FakeSettingsTab tab;
  tab.show(settings_to_show(ctx));
  EXPECT_EQ(out.str(), "Source DB: SQLite\nTarget DB: SQLite\n");
  out.str("");

  extract_name_from_extra_and_value_from_face_and_save(ctx, tab.pages());

  EXPECT_EQ(config_text(), expected_for_template("job-number: 1\n"));
  EXPECT_EQ(out.str(), "");
  struct stat st {};
  ASSERT_EQ(stat((project_path() / "config.txt").c_str(), &st), 0);
  // Masking with 0777 keeps the permission bits alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A hand-written file is read on opening. Saving then rewrites it wholly from the widgets, so its
// comment line is dropped, keys come in tab order and every missing key is written as none.
TEST_F(SettingsTest, SavedSettingsAreReadAgainAndHandEditsGoAway) {
  open_new_project();
  write_file(project_path() / "config.txt",
             "; my own notes\n"
             "db-port: 5433\n"
             "target-database: \"NoSQL\"\n"
             "root-xml-folder: \"C:\\xml\\in\"\n"
             "source-database: \"sqlite\"\n"
             "delete-data-before-insert: true\n");
  // Opening again rereads config.txt, so the hand-written values replace those of creation.
  open_project(ctx, "demo");
  out.str("");
  FakeSettingsTab tab;
  tab.show(settings_to_show(ctx));
  // The record itself holds the slashed folder too.
  EXPECT_EQ(ctx.config->root_xml_folder.text(), "C:/xml/in");
  // The file's lower-case sqlite is shown with the list item's spelling.
  EXPECT_EQ(*tab.find("source-database")->text, "SQLite");
  EXPECT_EQ(*tab.find("db-port")->text, "5433");
  EXPECT_TRUE(*tab.find("delete-data-before-insert")->checked);
  // Keys the file lacks leave their widgets unset.
  EXPECT_FALSE(tab.find("bot-token")->text.has_value());
  out.str("");

  // Changed after show and before pages(), so the copy handed to the save holds it.
  tab.find("db-name")->text = "archive";
  extract_name_from_extra_and_value_from_face_and_save(ctx, tab.pages());

  // One line per value widget in tab order, with none for unset widgets and a blank line after
  // each group that holds values. Fixed remarks follow three keys, and db-port, a number in the
  // hand file, comes back quoted as text.
  EXPECT_EQ(config_text(),
            "; allowed combinations: true false \"...\" none\n\n"
            "job-number: 1\n"
            "root-xml-folder: \"C:/xml/in\"\n"
            "xml-filling-stat: none ; table: filling_percent_stat should exists\n"
            "ignore-namespaces: none\n"
            "ignore-tag-attributes: none\n"
            "use-same-morphology-for-same-file-name-pattern: none\n"
            "skip-schema-version-tag: none\n"
            "use-same-morphology-for-all-files-in-folder: none\n"
            "delete-data-before-insert: true\n"
            "connect-to-db-at-project-opening: none\n"
            "source-database: \"SQLite\" ; available values: PostgreSQL/SQLite\n"
            "target-database: \"NoSQL\" ; available values: PostgreSQL/SQLite/NoSQL\n\n"
            "bot-chatID: none\n"
            "bot-token: none\n"
            "telegram-notifications: none\n\n"
            "db-driver: none\n"
            "db-server: none\n"
            "db-port: \"5433\"\n"
            "db-name: \"archive\"\n"
            "db-user: none\n"
            "db-pass: none\n\n"
            "sqlite-driver-name: none\n"
            "sqlite-db-path: none\n\n"
            "nosql-url: none\n"
            "append-subsection-name-to-nosql-url: none\n"
            "no-sql-login: none\n"
            "no-sql-pass: none\n\n");
  // Read again at once.
  EXPECT_EQ(ctx.config->db_port.text(), "5433");
  EXPECT_EQ(ctx.config->db_name.text(), "archive");
  EXPECT_TRUE(ctx.config->bot_token.is_none());
}

// Without any project, the record is set straight from loaded text, and the shown values are
// printed as written. postgresql matches item 0 regardless of case, while Mongo matches no target
// item, so it is reported and left out of the shown list.
TEST_F(SettingsTest, DropListsPickWithoutRegardToCaseAndReportUnknownValues) {
  ctx.config = settings_from(load("source-database: \"postgresql\" target-database: \"Mongo\""));
  const std::vector<SettingShown> shown = settings_to_show(ctx);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].key, "source-database");
  EXPECT_EQ(shown[0].pick, 0);
  EXPECT_EQ(out.str(),
            "Source DB: postgresql\n"
            "Target DB: Mongo\n"
            "Unknown index in config/target-database: Mongo\n");
}

// A path with spaces and double quotes must survive a save and the rereading that follows; the
// file holds it between braces, with no escaping.
TEST_F(SettingsTest, LongTextsAreWrittenInBracesAndReadBackUnchanged) {
  open_new_project();
  FakeSettingsTab tab;
  tab.show(settings_to_show(ctx));
  const std::string path = "/data/a folder with \"quotes\" and a rather long name/x.db";
  tab.find("sqlite-db-path")->text = path;
  extract_name_from_extra_and_value_from_face_and_save(ctx, tab.pages());
  EXPECT_NE(config_text().find("sqlite-db-path: {" + path + "}\n"), std::string::npos) << config_text();
  EXPECT_EQ(ctx.config->sqlite_db_path.text(), path);
}

TEST_F(SettingsTest, JobNumberLineFollowsTheJobRecordInMemory) {
  open_new_project();
  // Only the in-memory job record changes. settings_file_text returns the text without writing it,
  // and root-xml-folder is none because a fresh tab has no value set.
  ctx.project.job_content = load("job-number: 3");
  FakeSettingsTab tab;
  const std::string text = settings_file_text(ctx, tab.pages());
  EXPECT_TRUE(text.starts_with("; allowed combinations: true false \"...\" none\n\njob-number: 3\nroot-xml-folder: none\n"))
      << text;
}

// With no project open the save stops at an error message and leaves the record unset.
TEST_F(SettingsTest, NothingIsWrittenWithoutAnOpenProject) {
  FakeSettingsTab tab;
  extract_name_from_extra_and_value_from_face_and_save(ctx, tab.pages());
  EXPECT_EQ(out.str(), "[ERROR] Project not open\n");
  EXPECT_FALSE(ctx.config.has_value());
}

// Only the named text widget gives a line. The nameless check prints its value and then an error,
// and the widget of type Other prints its kind name. The container still ends its group with a
// blank line.
TEST_F(SettingsTest, WidgetsWithoutANameOrOfAnotherKindGiveNoLine) {
  SettingsNode nameless, other, named, container;
  nameless.type = Type::Check;
  nameless.extra = Value::map();
  nameless.checked = true;
  other.type = Type::Other;
  other.extra = Value::map();
  other.kind_name = "area";
  named.type = Type::Text;
  named.extra = Value::map();
  named.extra.map_data().put("name", Value::word("nosql-url"));
  container.children = {nameless, other, named};
  const std::string text = settings_file_text(ctx, {container});
  EXPECT_EQ(text, "; allowed combinations: true false \"...\" none\n\nnosql-url: none\n\n");
  EXPECT_EQ(out.str(), "true\n[ERROR] extra do not have name setted\nunsupported face type: area\n");
}

TEST_F(SettingsTest, FailedWriteKeepsTheRecord) {
  open_new_project();
  const Settings before = *ctx.config;
  fs::remove(project_path() / "config.txt");
  fs::create_directory(project_path() / "config.txt");  // cannot be opened for writing
  FakeSettingsTab tab;
  // Writing to a directory fails and the save throws Failure. The record keeps its earlier values
  // instead of taking the fresh tab's unset ones.
  EXPECT_THROW(extract_name_from_extra_and_value_from_face_and_save(ctx, tab.pages()), Failure);
  EXPECT_TRUE(*ctx.config == before);
}

}  // namespace
}  // namespace korvane
