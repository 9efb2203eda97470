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
  w.parse_button.clicked();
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
  w.display_json_button.clicked();
  EXPECT_NE(printed().find("display-json\n"), std::string::npos);
  EXPECT_EQ(w.json_data_area.text(), ctx.doc.json_data);
  EXPECT_NE(w.json_data_area.text().find("\"customer\": \"ACME\""), std::string::npos);
  EXPECT_NE(w.data_area.text().find("customer: \"ACME\""), std::string::npos);

  w.display_sql_button.clicked();
  EXPECT_EQ(w.sql_data_area.text(), ctx.doc.full_plain_text_sql);
  EXPECT_NE(w.sql_data_area.text().find("INSERT INTO"), std::string::npos);

  // An unchanged file is not parsed again, and both views are refreshed.
  w.json_data_area.set_text("");
  w.data_area.set_text("scribbled");
  w.display_json_button.clicked();
  EXPECT_NE(printed().find("[Warning] File already parsed!"), std::string::npos);
  EXPECT_EQ(w.json_data_area.text(), ctx.doc.json_data);
  EXPECT_NE(w.data_area.text().find("customer: \"ACME\""), std::string::npos);
}

// A file that does not parse leaves the views empty, whatever an earlier
// parse left in the tree, and the status line says why.
TEST_F(ViewsTest, WithoutAFileTheViewsShowNoDocument) {
  ui::MainWindow& w = open();
  w.display_json_button.clicked();
  EXPECT_EQ(w.message_for_user_text.get_text(), "File-Not-Found");
  EXPECT_EQ(w.json_data_area.text(), "");
  w.display_sql_button.clicked();
  EXPECT_EQ(w.sql_data_area.text(), "");
  EXPECT_EQ(w.message_for_user_text.get_text(), "File-Not-Found");

  // After a file that parsed, a file that is gone shows none of its tree.
  w.choose_file = [this] { return std::optional<std::string>((root / "order.xml").string()); };
  w.select_xml_button.clicked();
  w.display_json_button.clicked();
  ASSERT_NE(w.json_data_area.text().find("ACME"), std::string::npos);
  w.display_sql_button.clicked();
  ASSERT_NE(w.sql_data_area.text().find("INSERT INTO"), std::string::npos);
  w.choose_file = [this] { return std::optional<std::string>((root / "gone.xml").string()); };
  w.select_xml_button.clicked();
  w.display_json_button.clicked();
  EXPECT_EQ(w.json_data_area.text(), "");
  w.display_sql_button.clicked();
  EXPECT_EQ(w.sql_data_area.text(), "");
}

TEST_F(ViewsTest, UnknownChainGoesToRulesUnderTheTypedKey) {
  ui::MainWindow& w = open_with_file();
  w.parse_button.clicked();
  w.selected_tag_field.set_text("customer");
  w.unknown_tag_chains_list.pick(0);
  w.add_to_rules_button.clicked();
  EXPECT_TRUE(w.unknown_tag_chains_list.items().empty());
  EXPECT_EQ(w.selected_tag_field.get_text(), "");
  EXPECT_EQ(w.message_for_user_text.get_text(), "");
  const std::string rules = read_file(project() / "rules" / "tags-matching-rules.vel");
  EXPECT_NE(rules.find("Order Extra"), std::string::npos) << rules;
}

TEST_F(ViewsTest, UnknownChainGoesToTheIgnoreListOrTheClipboard) {
  ui::MainWindow& w = open_with_file();
  w.parse_button.clicked();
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

TEST_F(ViewsTest, ClicksArrivingDuringAParseAreRefusedButTheStopPress) {
  ui::MainWindow& w = open_with_file();
  ctx.connections.is_source_db_connected = true;
  ctx.run.is_process_active = true;  // as while a batch run goes
  // Both clicks wait in the event queue until the parse lets events run.
  Glib::signal_idle().connect_once([&] { w.display_json_button.clicked(); });
  Glib::signal_idle().connect_once([&] { w.start_stop_db_processing_button.clicked(); });
  printed();
  w.parse_button.clicked();
  const std::string text = printed();
  EXPECT_NE(text.find("[WARNING] Another operation is running: press again when it has ended\n"), std::string::npos);
  EXPECT_EQ(text.find("display-json"), std::string::npos);
  EXPECT_FALSE(ctx.run.is_process_active);
  EXPECT_EQ(w.start_stop_db_processing_button.get_label(), "Start");
  // Afterwards the button works again.
  w.display_json_button.clicked();
  EXPECT_NE(printed().find("display-json"), std::string::npos);
}

// Closing the window while a run lets events run ends the batch run at the
// next document boundary, and the window is gone.
TEST_F(ViewsTest, ClosingTheWindowDuringARunStopsTheBatchRun) {
  ui::MainWindow& w = open_with_file();
  ctx.connections.is_source_db_connected = true;
  ctx.run.is_process_active = true;  // as while a batch run goes
  ASSERT_TRUE(w.get_visible());
  Glib::signal_idle().connect_once([&] { w.close(); });
  w.parse_button.clicked();
  EXPECT_FALSE(ctx.run.is_process_active);
  EXPECT_FALSE(w.get_visible());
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
