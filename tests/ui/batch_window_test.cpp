// A batch run of 500 documents into SQLite started from the window, driven
// with real clicks: the window keeps answering while the run goes, and Stop
// ends the run at a document boundary.
#include <gtkmm.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/db_fixture.h"
#include "db/odbc.h"
#include "db/result_rows.h"
#include "orders_project.h"
#include "ui_fixture.h"

namespace korvane::testing {
namespace {

constexpr int kDocuments = 500;

class BatchWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    db_file = (root / "batch.db").string();
    create_new_project(ctx, "orders");
    const fs::path folder = project("orders");
    write_orders_project(folder, db_file, true, root / "xml");

    env = std::make_shared<OdbcEnvironment>();
    check = std::make_unique<Statement>(Connection::open(env, test::sqlite_connection_string(db_file)));
    // The driver reads TEXT columns as long texts, which are not fetched:
    // the tables use varchar.
    check->execute(
        "CREATE TABLE xml_files (id INTEGER, xml_path varchar(200), parsing_status varchar(20), "
        "processed_date varchar(20), filling_percent_stat INTEGER)");
    check->execute("CREATE TABLE orders (number varchar(20), customer varchar(20))");
    std::string rows;
    for (int i = 1; i <= kDocuments; ++i) {
      const std::string n = std::to_string(i);
      write_file(root / "xml" / ("d" + n + ".xml"),
                 "<Order><Number>N-" + n + "</Number><Customer>C-" + n + "</Customer></Order>");
      rows += (i > 1 ? ", (" : "(") + n + ", 'd" + n + ".xml')";
    }
    check->execute("INSERT INTO xml_files (id, xml_path) VALUES " + rows);
  }

  // Every row is either marked "success" with its document in `orders`
  // (once), or unmarked with nothing of its document there. Gives the count
  // of rows marked.
  std::size_t marked_rows_hold_their_documents() {
    const std::vector<std::string> marked =
        test::result_rows(*check, "SELECT id FROM xml_files WHERE parsing_status = 'success' ORDER BY id");
    const std::vector<std::string> untouched =
        test::result_rows(*check, "SELECT id FROM xml_files WHERE parsing_status IS NULL AND processed_date IS NULL");
    EXPECT_EQ(marked.size() + untouched.size(), static_cast<std::size_t>(kDocuments));
    std::vector<std::string> expected;
    for (const std::string& id : marked) expected.push_back("N-" + id + "|C-" + id);
    std::vector<std::string> stored = test::result_rows(*check, "SELECT number, customer FROM orders");
    std::multiset<std::string> a(expected.begin(), expected.end()), b(stored.begin(), stored.end());
    EXPECT_EQ(a, b);
    return marked.size();
  }

  std::string db_file;
  std::shared_ptr<OdbcEnvironment> env;
  std::unique_ptr<Statement> check;
};

// The tabs switch at real clicks while the run goes: each time the page
// clicked is the one shown (mapped), and the run still goes. Stop, pressed
// with a real click, ends the run at a document boundary. The run is held
// when it comes to one document late in the batch, so that it is still
// going, however loaded the machine, when the clicks come and when Stop
// does: it ends with that document, the one begun.
TEST_F(BatchWindowTest, WindowAnswersDuringTheRunAndStopEndsItAtADocumentBoundary) {
  constexpr int kHeldAt = 420;  // not the last of a page of the job's 50 rows
  ui::MainWindow& w = open("orders");
  ASSERT_TRUE(ctx.connections.is_source_db_connected) << printed();
  w.present();
  pump();
  click_tab(w.main_tab_panel, 1);
  ASSERT_EQ(w.main_tab_panel.get_current_page(), 1);
  port.hold_at("d" + std::to_string(kHeldAt) + ".xml");
  click(w.start_stop_db_processing_button);
  ASSERT_TRUE(w.runs.going()) << printed();
  // The project cannot change and no other run can start meanwhile.
  EXPECT_FALSE(w.local_file_page.is_sensitive());
  EXPECT_FALSE(w.get_xml_files_count.is_sensitive());

  int switches = 0;
  for (int page : {0, 2, 4, 3, 1}) {
    click_tab(w.main_tab_panel, page);
    EXPECT_EQ(w.main_tab_panel.get_current_page(), page);
    EXPECT_TRUE(w.main_tab_panel.get_nth_page(page)->get_mapped()) << page;
    if (w.runs.going()) ++switches;
  }
  EXPECT_EQ(switches, 5) << "the run ended before the tabs were switched";

  ASSERT_TRUE(port.wait_until_held()) << "the run ended before it came to the document held\n" << printed();
  // The run says it has started through a queued call, shown by now.
  EXPECT_EQ(w.start_stop_db_processing_button.get_label(), "Stop");
  click(w.start_stop_db_processing_button);
  EXPECT_EQ(w.start_stop_db_processing_button.get_label(), "Start");
  EXPECT_TRUE(w.runs.going()) << "the run ended while held";
  port.release();
  settle();
  EXPECT_EQ(marked_rows_hold_their_documents(), static_cast<std::size_t>(kHeldAt));
  EXPECT_NE(printed().find("[Warning] Parsing was stopped!\n"), std::string::npos);
  EXPECT_TRUE(w.local_file_page.is_sensitive());

  // The next press starts the run again, which takes the rows left.
  click(w.start_stop_db_processing_button);
  settle();
  EXPECT_EQ(marked_rows_hold_their_documents(), static_cast<std::size_t>(kDocuments));
}

// A Stop during the last document of a page is said as any other Stop, and
// the caption reads "Start" after every run, stopped or ended by itself.
TEST_F(BatchWindowTest, StopAtThePagesLastDocumentIsSaidAndEveryEndedRunCanStartAgain) {
  check->execute("DELETE FROM xml_files WHERE id > 60");  // a page of 50, one of 10
  ui::MainWindow& w = open("orders");
  ASSERT_TRUE(ctx.connections.is_source_db_connected) << printed();
  w.present();
  pump();
  click_tab(w.main_tab_panel, 1);
  port.hold_at("d50.xml");
  click(w.start_stop_db_processing_button);
  ASSERT_TRUE(port.wait_until_held()) << printed();
  click(w.start_stop_db_processing_button);
  port.release();
  settle();
  EXPECT_NE(printed().find("[Warning] Parsing was stopped!\n"), std::string::npos);
  EXPECT_EQ(w.start_stop_db_processing_button.get_label(), "Start");

  click(w.start_stop_db_processing_button);
  settle();
  EXPECT_NE(printed().find("No files for processing"), std::string::npos);
  EXPECT_EQ(w.start_stop_db_processing_button.get_label(), "Start");
  EXPECT_EQ(test::result_rows(*check, "SELECT count(*) FROM xml_files WHERE parsing_status = 'success'"),
            std::vector<std::string>{"60"});
}

// After an opening that failed, the connections of the project open before
// are no longer shown as live, and Start says why it cannot start.
TEST_F(BatchWindowTest, StartAfterAFailedOpeningSaysWhyItCannotStart) {
  ui::MainWindow& w = open("orders");
  ASSERT_TRUE(ctx.connections.is_source_db_connected) << printed();
  create_new_project(ctx, "broken");
  write_file(project("broken") / "job.txt", "job-number: 1\nxml-table-name: \"xml\n_files\"\n");
  w.present();
  pump();
  w.list_of_projects.set_active_text("broken");
  pump();
  click(w.open_project_button);
  settle();
  ASSERT_EQ(ctx.project.project_name, std::nullopt) << printed();
  EXPECT_EQ(w.message_for_user_text.get_text().find("✅"), std::string::npos) << w.message_for_user_text.get_text();

  click_tab(w.main_tab_panel, 1);
  printed();
  click(w.start_stop_db_processing_button);
  settle();
  EXPECT_EQ(w.start_stop_db_processing_button.get_label(), "Start Processing");
  EXPECT_EQ(w.message_for_user_text.get_text(), "Source database not connected: the batch run did not start");
  EXPECT_NE(printed().find("[ERROR] Source database not connected"), std::string::npos);
  EXPECT_EQ(test::result_rows(*check, "SELECT count(*) FROM xml_files WHERE parsing_status IS NOT NULL"),
            std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace korvane::testing
