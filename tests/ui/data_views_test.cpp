// The block, JSON and SQL views, the activity lamp and the unknown-tags
// panel, driven through the window's buttons.
#include "notation/notation.h"
#include "ui/main/window_logic.h"
#include "ui_fixture.h"

namespace korvane::testing {
namespace {

class ViewsTest : public WindowTest {
 protected:
  ui::MainWindow& open_with_file() {
    ui::MainWindow& w = open();
    w.choose_file = [this] { return std::optional<std::string>((root / "order.xml").string()); };
    w.select_xml_button.clicked();
    return w;
  }
};

TEST_F(ViewsTest, ParseShowsTheTreeTheLampAndTheUnknownChains) {
  ui::MainWindow& w = open_with_file();
  press(w.parse_button);
  pump();
  const std::string block = w.data_area.text();
  EXPECT_NE(block.find("number: \"17\"\n"), std::string::npos) << block;
  EXPECT_NE(block.find("customer: \"ACME\""), std::string::npos) << block;
  EXPECT_EQ(w.indicator_of_activity.colour(), ui::kGreen);
  EXPECT_EQ(w.unknown_tag_chains_list.items(), std::vector<std::string>{"[\"Order\" \"Extra\"]: kept aside"});
  EXPECT_EQ(w.message_for_user_text.get_text(), "Some Unknown tags!");

  // Detection drew its statistics: counts, and the chosen entry on.
  std::vector<std::string> captions;
  std::string chosen;
  for (Gtk::Widget* child : w.sections_stat_panel_size_ppp.content()) {
    auto* entry = dynamic_cast<ui::SectionEntry*>(child);
    ASSERT_NE(entry, nullptr);
    captions.push_back(entry->get_label());
    if (entry->get_active()) chosen = entry->get_label();
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"order", "main: 3", "short: 1", "memo", "plain: 0"}));
  EXPECT_EQ(chosen, "main: 3");
}

TEST_F(ViewsTest, ToJsonAndToSqlParseAndFillTheirViews) {
  ui::MainWindow& w = open_with_file();
  press(w.display_json_button);
  EXPECT_NE(printed().find("display-json\n"), std::string::npos);
  EXPECT_EQ(w.json_data_area.text(), ctx.doc.json_data);
  EXPECT_NE(w.json_data_area.text().find("\"customer\": \"ACME\""), std::string::npos);
  EXPECT_NE(w.data_area.text().find("customer: \"ACME\""), std::string::npos);

  press(w.display_sql_button);
  EXPECT_EQ(w.sql_data_area.text(), ctx.doc.full_plain_text_sql);
  EXPECT_NE(w.sql_data_area.text().find("INSERT INTO"), std::string::npos);

  // An unchanged file is not parsed again, and both views are refreshed.
  w.json_data_area.set_text("");
  w.data_area.set_text("scribbled");
  press(w.display_json_button);
  EXPECT_NE(printed().find("[Warning] File already parsed!"), std::string::npos);
  EXPECT_EQ(w.json_data_area.text(), ctx.doc.json_data);
  EXPECT_NE(w.data_area.text().find("customer: \"ACME\""), std::string::npos);
}

// Without a file chosen, each step of a file reads the path typed into the
// path field.
TEST_F(ViewsTest, StepsOfAFileReadTheTypedPath) {
  ui::MainWindow& w = open();
  struct Step {
    Gtk::Button& button;
    ui::Area& view;
  };
  for (const Step& step : {Step{w.display_json_button, w.json_data_area}, Step{w.display_sql_button, w.sql_data_area},
                           Step{w.parse_button, w.data_area}}) {
    ctx.run.file_full_path.reset();
    w.file_full_path.set_text((root / "order.xml").string());
    press(step.button);
    EXPECT_NE(step.view.text().find("ACME"), std::string::npos) << step.button.get_label() << "\n" << printed();
  }
}

// A document parsed under one project is none of the next one's: the same
// file parsed after another opening is read with that project's template,
// and its SQL holds that template's columns only.
TEST_F(ViewsTest, AnotherProjectReadsTheSameFileWithItsOwnTemplate) {
  create_new_project(ctx, "ledger");
  write_file(project("ledger") / "templates" / "data-templates.vel", "#[entry: #[row: #[reference: none]]]");
  write_file(project("ledger") / "rules" / "tags-matching-rules.vel", "entry: #[reference: [\"Order Number\"]]");
  write_file(project("ledger") / "ignores" / "entry.txt", "");
  ui::MainWindow& w = open_with_file();
  w.present();
  pump();
  click(w.parse_button);
  settle();
  ASSERT_NE(w.data_area.text().find("customer"), std::string::npos) << printed();

  w.list_of_projects.set_active_text("ledger");
  pump();
  click(w.open_project_button);
  settle();
  ASSERT_EQ(ctx.project.project_name, std::optional<std::string>("ledger"));
  printed();
  click(w.display_sql_button);
  settle();
  const std::string text = printed();
  EXPECT_EQ(text.find("File already parsed"), std::string::npos) << text;
  const std::string sql = w.sql_data_area.text();
  EXPECT_NE(sql.find("reference"), std::string::npos) << sql << text;
  EXPECT_NE(sql.find("17"), std::string::npos) << sql;
  for (const char* other : {"customer", "ACME", "number"}) EXPECT_EQ(sql.find(other), std::string::npos) << sql;
}

// A file that does not parse leaves the views empty, whatever an earlier
// parse left in the tree, and the status line says why.
TEST_F(ViewsTest, WithoutAFileTheViewsShowNoDocument) {
  ui::MainWindow& w = open();
  press(w.display_json_button);
  EXPECT_EQ(w.message_for_user_text.get_text(), "File-Not-Found");
  EXPECT_EQ(w.json_data_area.text(), "");
  press(w.display_sql_button);
  EXPECT_EQ(w.sql_data_area.text(), "");
  EXPECT_EQ(w.message_for_user_text.get_text(), "File-Not-Found");

  // After a file that parsed, a file that is gone shows none of its tree.
  w.choose_file = [this] { return std::optional<std::string>((root / "order.xml").string()); };
  w.select_xml_button.clicked();
  press(w.display_json_button);
  ASSERT_NE(w.json_data_area.text().find("ACME"), std::string::npos);
  press(w.display_sql_button);
  ASSERT_NE(w.sql_data_area.text().find("INSERT INTO"), std::string::npos);
  w.choose_file = [this] { return std::optional<std::string>((root / "gone.xml").string()); };
  w.select_xml_button.clicked();
  press(w.display_json_button);
  EXPECT_EQ(w.json_data_area.text(), "");
  press(w.display_sql_button);
  EXPECT_EQ(w.sql_data_area.text(), "");
}

TEST_F(ViewsTest, UnknownChainGoesToRulesUnderTheTypedKey) {
  ui::MainWindow& w = open_with_file();
  press(w.parse_button);
  // A key of one character is no key: it stays typed, trimmed.
  w.selected_tag_field.set_text("  x ");
  w.unknown_tag_chains_list.pick(0);
  w.add_to_rules_button.clicked();
  EXPECT_EQ(w.selected_tag_field.get_text(), "x");
  EXPECT_EQ(w.unknown_tag_chains_list.items().size(), 1u);
  w.selected_tag_field.set_text(" customer ");
  w.add_to_rules_button.clicked();
  EXPECT_TRUE(w.unknown_tag_chains_list.items().empty());
  EXPECT_EQ(w.selected_tag_field.get_text(), "");
  EXPECT_EQ(w.message_for_user_text.get_text(), "");
  const std::string rules = read_file(project() / "rules" / "tags-matching-rules.vel");
  EXPECT_NE(rules.find("Order Extra"), std::string::npos) << rules;
}

TEST_F(ViewsTest, UnknownChainGoesToTheIgnoreListOrTheClipboard) {
  ui::MainWindow& w = open_with_file();
  press(w.parse_button);
  w.unknown_tag_chains_list.pick(0);
  w.copy_tags_chain_button.clicked();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "[\"Order\" \"Extra\"]");
  w.add_to_ignore_button.clicked();
  EXPECT_TRUE(w.unknown_tag_chains_list.items().empty());
  EXPECT_EQ(read_file(project() / "ignores" / "order.txt"), "[\"Order\" \"Extra\"]\n");
  // Without a pick nothing happens.
  w.add_to_ignore_button.clicked();
  EXPECT_EQ(read_file(project() / "ignores" / "order.txt"), "[\"Order\" \"Extra\"]\n");
}

// While a parse runs, the widgets that would start another run or change
// the project are disabled, and a press that reaches one anyway is refused:
// said at once in the status line, and on the console once the parse ended
// (only the run writes there while it goes). The Stop press of the
// "Database" tab stops only a batch run.
TEST_F(ViewsTest, PressesDuringAParseAreRefused) {
  ui::MainWindow& w = open_with_file();
  printed();
  w.parse_button.clicked();
  ASSERT_TRUE(w.runs.going());
  for (Gtk::Widget* locked : {static_cast<Gtk::Widget*>(&w.parse_button), static_cast<Gtk::Widget*>(&w.list_of_projects),
                              static_cast<Gtk::Widget*>(&w.get_xml_files_count)})
    EXPECT_FALSE(locked->is_sensitive()) << locked->get_name();
  EXPECT_TRUE(w.start_stop_db_processing_button.is_sensitive());
  EXPECT_TRUE(w.main_tab_panel.is_sensitive());
  w.display_json_button.clicked();
  w.start_stop_db_processing_button.clicked();
  EXPECT_EQ(w.message_for_user_text.get_text(), "Another operation is running: press again when it has ended");
  EXPECT_EQ(w.start_stop_db_processing_button.get_label(), "Start Processing");
  settle();
  const std::string text = printed();
  const std::string refusal = "[WARNING] Another operation is running: press again when it has ended\n";
  EXPECT_NE(text.find(refusal + refusal), std::string::npos) << text;
  EXPECT_EQ(text.find("display-json"), std::string::npos);
  EXPECT_NE(text.find("Reading: "), std::string::npos);
  EXPECT_TRUE(w.parse_button.is_sensitive());
  // Afterwards the button works again.
  press(w.display_json_button);
  EXPECT_NE(printed().find("display-json"), std::string::npos);
}

// Closing the window while a run goes hides it; the run ends (here its
// parse) before the event loop gives control back.
TEST_F(ViewsTest, ClosingTheWindowDuringARunLetsTheRunEnd) {
  ui::MainWindow& w = open_with_file();
  ASSERT_TRUE(w.get_visible());
  w.parse_button.clicked();
  w.close();
  port.run_event_loop(ctx);
  EXPECT_FALSE(w.get_visible());
  EXPECT_FALSE(w.runs.going());
  EXPECT_NE(w.data_area.text().find("customer: \"ACME\""), std::string::npos);
}

TEST(SelectedPiece, StartsAtTheSelectionAndIsAsLongAsTheEndPosition) {
  const std::string text = "id: none\nnumber: 17\nnote: \"a\"";
  struct Case {
    int first, last;
    std::optional<std::string> piece;
  };
  const Case cases[] = {
      // "number" selected: the piece runs past the colon.
      {10, 15, std::string("number: 17\nnote")},
      // "id" at the very start: two characters, no colon.
      {1, 2, std::nullopt},
      // "17" inside a value: up to the next colon, on a later line.
      {18, 19, std::string("17\nnote: \"a\"")},
      // Past the end of the text.
      {40, 45, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::selected_piece_with_colon(text, c.first, c.last), c.piece) << c.first;
  // Positions count characters, not bytes.
  EXPECT_EQ(ui::selected_piece_with_colon("ä: 1", 1, 2), std::string("ä:"));
}

TEST_F(ViewsTest, SelectionInTheBlockViewFillsTheKeyField) {
  ui::MainWindow& w = open();
  w.data_area.set_text("id: none\nnumber: 17\nnote: \"a\"");
  printed();
  w.tag_name_from_selected(10, 15);
  EXPECT_EQ(w.selected_tag_field.get_text(), "number");
  EXPECT_EQ(printed(), "tag-name-from-selected\nselected-text\n\"number: 17^/note\"\n");
  w.tag_name_from_selected(1, 2);
  EXPECT_EQ(w.selected_tag_field.get_text(), "number");
}

TEST(FormattedData, OnePairPerLineRepeatedKeysOnceAndBlocksOfBlocksKeepTheirMarks) {
  Value data = to_block("a: 1 b: [c: 2 d: [e: 3]] a: 4");
  EXPECT_EQ(ui::formatted_data_text(data), "a: 4\nb: [\n    c: 2 \n    d: [\n        e: 3\n    ]\n]");
  // The marks are changed in the tree itself.
  EXPECT_TRUE(data.items()[2].new_line());

  Value grown = to_block("lines: [line: [sku: 1] line: [sku: 2]]");
  const std::string text = ui::formatted_data_text(grown);
  EXPECT_EQ(text.rfind("lines: [line: [\n", 0), 0u) << text;
  EXPECT_NE(text.find("sku: 2\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvane::testing
