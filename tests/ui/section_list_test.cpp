// The section list and the data-template editor: picks, the edit check,
// adding, deleting and storing sections and sub-sections.
#include "notation/notation.h"
#include "ui/main/template_editor.h"
#include "ui_fixture.h"

namespace korvane::testing {
namespace {

// Reads the section list out of the main window's scroll panel, the enabled state of the editor's
// buttons, and the templates file as written to disk.
class SectionListTest : public WindowTest {
 protected:
  using Captions = std::vector<std::string>;
  // Each child of the sections panel's content, in the panel's order, cast to a section entry.
  std::vector<ui::SectionEntry*> entries() {
    std::vector<ui::SectionEntry*> out;
    for (Gtk::Widget* child : window().sections_stat_panel_size_ppp.content())
      out.push_back(dynamic_cast<ui::SectionEntry*>(child));
    return out;
  }
  // The captions in list order; tests compare whole vectors, so both order and count matter.
  std::vector<std::string> captions() {
    std::vector<std::string> out;
    for (auto* e : entries()) out.push_back(e->get_label());
    return out;
  }
  // The first entry with that caption; with no match it records a failure and returns the first
  // entry, so the test goes on rather than holding no reference.
  ui::SectionEntry& entry(const std::string& caption) {
    for (auto* e : entries())
      if (e->get_label() == caption) return *e;
    ADD_FAILURE() << "no entry " << caption;
    return *entries().front();
  }
  // The captions of the editor's buttons that are enabled, in their order:
  // Add Section, Add Subsection, Delete Selected, Submit Delete, Unselect
  // All, Save.
  Captions enabled_buttons() {
    ui::MainWindow& w = window();
    Captions enabled;
    // The buttons are checked in this fixed order, so the returned captions keep that order
    // whatever the window's layout.
    for (Gtk::Button* b : {&w.add_new_section_to_data_templates_button, &w.add_new_sub_section_to_data_templates_button,
                           &w.delete_selected_section_or_subsection_button, &w.submit_delete_button,
                           &w.unselect_section_and_subsection_button, &w.save_new_sections_struct_and_content_button})
      if (b->get_sensitive()) enabled.push_back(b->get_label());
    return enabled;
  }
  // Parses the file itself, so it shows what a store wrote rather than what the window holds in
  // memory.
  Value stored_templates() { return to_map(load(read_file(project() / "templates" / "data-templates.vel"))); }
};

TEST_F(SectionListTest, ListOfThePlainTemplates) {
  open();
  // No detection has run, so each sub-section's count reads none; sections carry no count.
  EXPECT_EQ(captions(), (std::vector<std::string>{"order", "main: none", "short: none", "memo", "plain: none"}));
  for (auto* e : entries()) EXPECT_FALSE(e->get_active());
  const ui::ScrollPanel& panel = window().sections_stat_panel_size_ppp;
  // Sections at x 5, sub-sections at x 20, 25 pixels a row; the content
  // starts at the panel's corner.
  EXPECT_EQ(panel.shown_position(entry("order")), (ui::Point{0, 0}));
  // The second row, 25 down, and 15 right of the section's row, as 20 - 5.
  EXPECT_EQ(panel.shown_position(entry("main: none")), (ui::Point{15, 25}));
  // The fourth row: 3 rows of 25 pixels above it gives 75.
  EXPECT_EQ(panel.shown_position(entry("memo")), (ui::Point{0, 75}));
  EXPECT_EQ(entry("short: none").extra_text(), "[section: order sub-section: short]");
}

TEST_F(SectionListTest, ListOfDetectionStatisticsSkipsColourKeysAndPutsTheLastBestOn) {
  open();
  // Under order a color key holds a string and under memo a map; neither becomes an entry, and
  // memo keeps only plain.
  window().add_data_template_or_stat_sections_to_panel(load(
      "#[order: #[main: #[filled-count: 2 color: \"188.247.148\" is-best: #(true)]"
      " short: #[filled-count: 2 is-best: #(true)] color: \"188.247.148\"]"
      " memo: #[color: #[filled-count: 9] plain: #[filled-count: 0]]]"));
  EXPECT_EQ(captions(), (std::vector<std::string>{"order", "main: 2", "short: 2", "memo", "plain: 0"}));
  EXPECT_FALSE(entry("main: 2").get_active());
  // Both main and short are marked best; only short, the later one, is turned on.
  EXPECT_TRUE(entry("short: 2").get_active());
  // Drawing the list runs no pick.
  EXPECT_FALSE(ctx.doc.sub_section_name);
}

TEST_F(SectionListTest, SectionAndSubSectionPicks) {
  ui::MainWindow& w = open();
  // Clears what opening printed, so the check below sees only this pick's output.
  printed();
  // Turning a sub-section on picks its section too and loads that sub-section's stored template
  // into the data area.
  entry("main: none").set_active(true);
  EXPECT_EQ(ctx.doc.section_name, "order");
  EXPECT_EQ(ctx.doc.sub_section_name, "main");
  EXPECT_EQ(w.data_area.text(), "id: #guid\nnumber: none\ncustomer: none");
  EXPECT_TRUE(w.data_area.get_sensitive());
  EXPECT_TRUE(w.parse_button.get_sensitive());
  // With a sub-section picked, Add Subsection and Save stay off.
  EXPECT_EQ(enabled_buttons(), Captions({"Add Section", "Delete Selected", "Unselect All"}));
  EXPECT_EQ(printed(), "selected section: order  sub-section: main\norder main\n");

  entry("memo").set_active(true);
  EXPECT_EQ(ctx.doc.section_name, "memo");
  EXPECT_EQ(ctx.doc.sub_section_name, "main");  // a section pick keeps it
  // A section alone has no template text, so the area is emptied and disabled.
  EXPECT_EQ(w.data_area.text(), "");
  EXPECT_FALSE(w.data_area.get_sensitive());
  EXPECT_EQ(enabled_buttons(), Captions({"Add Subsection", "Delete Selected", "Unselect All"}));
  EXPECT_EQ(printed(), "selected section: memo\n");

  // Clears both picks and turns every entry off.
  w.unselect_section_and_subsection_button.clicked();
  EXPECT_FALSE(ctx.doc.section_name);
  EXPECT_FALSE(ctx.doc.sub_section_name);
  for (auto* e : entries()) EXPECT_FALSE(e->get_active());
  EXPECT_EQ(enabled_buttons(), Captions({"Add Section", "Unselect All"}));
}

TEST_F(SectionListTest, PickAfterDetectionShowsThePlacedValuesUntilTheParse) {
  ui::MainWindow& w = open();
  // Replaces the file dialog so the pick needs no person.
  w.choose_file = [this] { return std::optional<std::string>((root / "order.xml").string()); };
  w.select_xml_button.clicked();
  press(w.morpology_button);
  // Detection turns on the best sub-section of its result.
  EXPECT_TRUE(entry("main: 3").get_active());
  entry("short: 1").set_active(true);
  // Until a parse, a pick shows the values detection placed from the file.
  EXPECT_EQ(w.data_area.text(), "number: \"17\"");
  press(w.parse_button);
  entry("main: 3").set_active(true);
  entry("short: 1").set_active(true);
  // After the parse the same pick shows the stored template again.
  EXPECT_EQ(w.data_area.text(), "number: none");
}

// The Morphology button reads the file as the parse does: a text that is not
// UTF-8 (here Latin-1) is refused, and detection remembers nothing of it,
// neither for its folder nor for its name's pattern. The same order in
// UTF-8 is detected and remembered.
TEST_F(SectionListTest, MorphologyRefusesALatin1FileAndRemembersNothing) {
  ui::MainWindow& w = open();
  // Both memories are on, so a run that got past the UTF-8 check would leave an entry in one of
  // them.
  ctx.config->use_same_morphology_for_all_files_in_folder = Switch::of(true);
  ctx.config->use_same_morphology_for_same_file_name_pattern = Switch::of(true);
  write_file(root / "latin" / "order-1.xml", "<Order><Number>17</Number><Customer>Caf\xe9</Customer></Order>");
  write_file(root / "utf8" / "order-1.xml", "<Order><Number>17</Number><Customer>Caf\xc3\xa9</Customer></Order>");
  // Picks the file, drops earlier output, runs Morphology to its end and returns only what that
  // run printed.
  const auto pick = [&](const fs::path& path) {
    w.choose_file = [path] { return std::optional<std::string>(path.string()); };
    w.select_xml_button.clicked();
    printed();
    press(w.morpology_button);
    return printed();
  };

  const std::string latin = (root / "latin" / "order-1.xml").string();
  // The bad byte's offset is the length of the text before it: 7 + 8 + 2 + 9 + 10 + 3 = 39.
  EXPECT_NE(pick(latin).find("[ERROR] File is not valid UTF-8: " + latin + " (first bad byte at offset 39)\n"),
            std::string::npos);
  EXPECT_EQ(w.message_for_user_text.get_text(), "Invalid-UTF-8");
  EXPECT_TRUE(ctx.run.folders_morphology.map_data().empty());
  EXPECT_TRUE(ctx.run.files_pattern_names_map.map_data().empty());
  // A refused file turns on no entry.
  for (auto* e : entries()) EXPECT_FALSE(e->get_active()) << e->get_label();

  EXPECT_EQ(pick(root / "utf8" / "order-1.xml").find("[ERROR]"), std::string::npos);
  EXPECT_TRUE(entry("main: 3").get_active());
  EXPECT_FALSE(ctx.run.folders_morphology.map_data().empty());
  EXPECT_FALSE(ctx.run.files_pattern_names_map.map_data().empty());
}

TEST_F(SectionListTest, EditCheckRefusesBadTextAndFollowsTheStoredTemplate) {
  ui::MainWindow& w = open();
  entry("short: none").set_active(true);
  auto buffer = w.data_area.view().get_buffer();

  // Text that does not parse is refused, and Save stays off.
  buffer->set_text("number: [");
  EXPECT_EQ(w.save_changed_template_message.get_text(), "Wrong data Format!");
  EXPECT_FALSE(w.save_new_sections_struct_and_content_button.get_sensitive());

  // Text that parses but differs from the stored template leaves only Save on.
  buffer->set_text("number: none\nextra: none");
  EXPECT_EQ(w.save_changed_template_message.get_text(), "");
  EXPECT_EQ(enabled_buttons(), Captions({"Save"}));
  // Entries are disabled so no other pick can drop the unsaved edit.
  for (auto* e : entries()) EXPECT_FALSE(e->get_sensitive());

  // Undone back to the stored text.
  buffer->set_text("number: none");
  // Matching the stored text again restores the earlier buttons and the list.
  EXPECT_EQ(enabled_buttons(), Captions({"Add Section", "Add Subsection"}));
  for (auto* e : entries()) EXPECT_TRUE(e->get_sensitive());
}

TEST_F(SectionListTest, StoreClearsValuesButIssuesAndTagAndWritesTheFile) {
  ui::MainWindow& w = open();
  entry("main: none").set_active(true);
  w.data_area.view().get_buffer()->set_text(
      "id: #guid\ntag: \"update_orders\"\nnumber: 17\ncustomer: \"ACME\"\n"
      "lines: [line: [id: \"x\" sku: 5 sku: 6]]");
  // The store replaces the values, writes the file and reloads the project's templates.
  w.save_new_sections_struct_and_content_button.clicked();
  pump();
  const Value stored = ui::find_template(stored_templates(), "order", "main");
  // Only keys holding a hash word and the tag keep their values; the nested id keeps "x" for the
  // same reason, while both sku values become none.
  EXPECT_EQ(mold(stored),
            mold(to_map(to_block("id: #guid tag: \"update_orders\" number: none customer: none "
                                 "lines: [line: [id: \"x\" sku: none sku: none]]"))));
  // The store drops both picks.
  EXPECT_FALSE(ctx.doc.section_name);
  EXPECT_FALSE(ctx.doc.sub_section_name);
  EXPECT_EQ(enabled_buttons(), Captions({"Add Section", "Add Subsection", "Unselect All", "Save"}));
  // Loaded back, and the next parse of an unchanged file runs again.
  EXPECT_TRUE(equal(ui::find_template(ctx.project.data_templates, "order", "main"), stored));
  // The checksum is cleared so an unchanged file is not skipped by the next parse.
  EXPECT_FALSE(ctx.doc.file_checksum);
}

TEST(ClearingValues, KeepsIssueKeysEverywhereAndTheTag) {
  Value block = to_block("id: #guid n: 1 tag: \"t\" node: [id: 5 x: \"y\" x: 2 deeper: [ref: #guid id: 3]]");
  // Clears the block in place, at every depth.
  ui::set_all_values_to_none_for_data(block);
  EXPECT_EQ(mold(block, true),
            mold(to_block("id: #guid n: none tag: \"t\" node: [id: 5 x: none x: none deeper: [ref: #guid id: 3]]"),
                 true));
  // Keys whose value is a hash word, at any depth, each named once: a appears twice, and b holds a
  // block, so the result is a and c.
  EXPECT_EQ(mold(ui::get_list_of_words_with_hashes_for_subsection(to_block("a: #x b: [c: #y a: #z]"))), "[a c]");
}

TEST_F(SectionListTest, AddSectionWritesTemplatesRulesAndItsIgnoreList) {
  ui::MainWindow& w = open();
  printed();
  w.add_section_or_subsection_field.set_text("invoice");
  w.add_new_section_to_data_templates_button.clicked();
  // The new section appears as a key of the stored templates.
  EXPECT_NE(stored_templates().map_data().find("invoice"), nullptr);
  // Each of the three rule files gains a section of that name.
  for (const char* file : {"tags-matching-rules.vel", "grow-rules.vel", "node-move-rules.vel"})
    EXPECT_NE(read_file(project() / "rules" / file).find("invoice:"), std::string::npos) << file;
  EXPECT_TRUE(fs::exists(project() / "ignores" / "invoice.txt"));
  EXPECT_NE(printed().find("File created:  " + ctx.app_data_folder + "/projects/demo/ignores/invoice.txt\n"),
            std::string::npos);
  EXPECT_EQ(captions().back(), "invoice");
  // The field keeps its text after the add.
  EXPECT_EQ(w.add_section_or_subsection_field.get_text(), "invoice");

  // Added again: nothing changes; with a section picked: nothing is added.
  const std::string file = read_file(project() / "templates" / "data-templates.vel");
  // A second add of an existing name must leave the file as it was.
  w.add_new_section_to_data_templates_button.clicked();
  entry("memo").set_active(true);
  w.add_section_or_subsection_field.set_text("other");
  // With a section picked, Add Section adds nothing.
  w.add_new_section_to_data_templates_button.clicked();
  EXPECT_EQ(read_file(project() / "templates" / "data-templates.vel"), file);
}

TEST_F(SectionListTest, AddSubsectionToThePickedSection) {
  ui::MainWindow& w = open();
  entry("memo").set_active(true);
  w.add_section_or_subsection_field.set_text("long");
  w.add_new_sub_section_to_data_templates_button.clicked();
  const Value memo = *stored_templates().map_data().find("memo");
  // The new sub-section is stored empty.
  ASSERT_NE(memo.map_data().find("long"), nullptr);
  EXPECT_TRUE(memo.map_data().find("long")->map_data().empty());
  // It shows last, after the sub-sections that were there.
  EXPECT_EQ(captions(), (std::vector<std::string>{"order", "main: none", "short: none", "memo", "plain: none",
                                                  "long: none"}));
  // The add drops the section pick.
  EXPECT_FALSE(ctx.doc.section_name);
  EXPECT_EQ(enabled_buttons(), Captions({"Add Subsection", "Unselect All", "Save"}));
}

TEST_F(SectionListTest, DeleteInTwoStepsRemovesTheSubSectionFromTheFile) {
  ui::MainWindow& w = open();
  entry("short: none").set_active(true);
  // The first step only enables Submit Delete; the file is untouched until the second.
  w.delete_selected_section_or_subsection_button.clicked();
  EXPECT_EQ(enabled_buttons(), Captions({"Add Section", "Submit Delete", "Unselect All"}));
  printed();
  w.submit_delete_button.clicked();
  // The 36 characters are the entry's extra text, 35 long, and a newline.
  EXPECT_EQ(printed().substr(0, 36), "[section: order sub-section: short]\n");
  const Value order = *stored_templates().map_data().find("order");
  EXPECT_EQ(order.map_data().find("short"), nullptr);
  // The sibling sub-section stays.
  EXPECT_NE(order.map_data().find("main"), nullptr);
  EXPECT_EQ(enabled_buttons(), Captions({"Add Section", "Unselect All", "Save"}));
  EXPECT_FALSE(ctx.doc.section_name);
  EXPECT_EQ(captions(), (std::vector<std::string>{"order", "main: none", "memo", "plain: none"}));
}

TEST_F(SectionListTest, DeletingASectionRemovesItsIgnoreListAndRuleSections) {
  ui::MainWindow& w = open();
  entry("memo").set_active(true);
  w.delete_selected_section_or_subsection_button.clicked();
  w.submit_delete_button.clicked();
  EXPECT_EQ(stored_templates().map_data().find("memo"), nullptr);
  // Deleting a section also removes its ignore list and its sections in the rule files.
  EXPECT_FALSE(fs::exists(project() / "ignores" / "memo.txt"));
  EXPECT_EQ(read_file(project() / "rules" / "tags-matching-rules.vel").find("memo"), std::string::npos);

  // With no entry on, nothing is removed and the buttons are reset.
  const std::string file = read_file(project() / "templates" / "data-templates.vel");
  // The submit button is off after a delete, so it is forced on to reach the case with nothing
  // picked.
  w.submit_delete_button.set_sensitive(true);
  w.submit_delete_button.clicked();
  EXPECT_EQ(read_file(project() / "templates" / "data-templates.vel"), file);
  EXPECT_EQ(enabled_buttons(), Captions({"Add Subsection", "Unselect All", "Save"}));
}

}  // namespace
}  // namespace korvane::testing
