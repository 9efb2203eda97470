// The rule editors apart from their widgets: section contents read back from
// typed texts, the rule files they write, the tag-matching removals and the
// ignore-list working copy.
#include "base/errors.h"
#include "notation/notation.h"
#include "app/open_project.h"
#include "project/rule_editing.h"
#include "project_fixture.h"

namespace korvane {
namespace {

using testing::DataFolderTest;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Fixture that makes and opens the project demo with the sections notice and other, so every rule
// file starts with both sections empty before a test runs.
class RuleEditingTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    make_project("demo", testing::kTwoSections);
    open_project(ctx, "demo");
    // Opening the project prints lines of its own; clearing the stream here lets the exact output
    // checks below see only what each test's calls print.
    out.str("");
  }
  // Reads a rule file of the open project as raw text, so the tests compare the exact written
  // layout, spacing and line breaks included, not just the parsed value.
  std::string rules(const char* file) { return read_file(rule_path(file)); }
};

TEST_F(RuleEditingTest, GrowPanelSavesItsSectionAndReloadsTheMap) {
  // A checksum is set first so the test can show that saving a section clears it.
  ctx.doc.file_checksum = "1234ABCD";
  // The lambda gives the content to save under notice; the second row is empty and is dropped, so
  // only parcels reaches the file, and other keeps its place after notice.
  save_rule_section(ctx, RuleEditor::Grow, "notice", [] {
    return grow_section_content({{"parcels", "parcel parcel-line"}, {"", ""}});
  });
  EXPECT_EQ(rules("grow-rules.vel"),
            "notice: [\n"
            "    parcels: [\"parcel\" \"parcel-line\"]\n"
            "] \n"
            "other: []");
  // The grow save prints a key-value extraction line naming the section, not a "Rule added" line.
  EXPECT_EQ(out.str(), "extract-key-value section-name: notice\n");
  EXPECT_FALSE(ctx.doc.file_checksum.has_value());
  // The map in memory is reloaded after the write, and its row reads back as typed, with the two
  // tags joined again by one blank.
  const std::vector<PairRow> rows = pair_rows(*ctx.project.grow_rules.map_data().find("notice"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "parcels");
  EXPECT_EQ(rows[0].value, "parcel parcel-line");
}

// Tracing the first call: "b b" holds a blank, so it is no key; "c" has only blanks as its value;
// " d" is left out as well; "A" replaces "a" in a's first place, and its value "p  q" splits at
// each single blank into p, an empty tag and q.
TEST_F(RuleEditingTest, GrowAndConstraintRowsReadBack) {
  // Rows without a key or a value are left out; a later key replaces an
  // earlier one in its place; two blanks give an empty tag name.
  EXPECT_EQ(mold(grow_section_content({{"a", "x"}, {"b b", "y"}, {"c", "  "}, {"A", "p  q"}, {" d", "z"}})),
            "[\n    a: [\"p\" \"\" \"q\"]\n]");
  // A lone empty row gives an empty block, not an error.
  EXPECT_EQ(mold(grow_section_content({{"", ""}})), "[]");
  // The key "1st" makes the read-back throw Failure instead of storing the row.
  EXPECT_THROW(grow_section_content({{"1st", "x"}}), Failure);

  // Unlike grow rows, keys and values here are trimmed at both ends, the column names are written
  // as words rather than strings, and each key goes on its own line.
  EXPECT_EQ(mold(db_uniq_keys_section_content({{" orders ", " id  "}, {"lines", "order_id line_no"}})),
            "[\n    orders: [id] \n    lines: [order_id line_no]\n]");
  // Two blanks inside a column list are refused here, where a grow value would turn them into an
  // empty tag.
  EXPECT_THROW(db_uniq_keys_section_content({{"lines", "order_id  line_no"}}), Failure);
  // A ";" would start a comment and drop the rest of the text: refused, not
  // saved cut.
  for (const PairRow& row : std::vector<PairRow>{{"lines", "c1;x c2"}, {"lines", "c1;"}, {"lines;x", "c1"}})
    EXPECT_THROW(db_uniq_keys_section_content({row}), Failure) << row.key << " " << row.value;
  // The same semicolon rule holds for grow keys.
  EXPECT_THROW(grow_section_content({{"node;x", "tag"}}), Failure);
}

TEST_F(RuleEditingTest, AFailedReadBackLeavesFileAndMapAlone) {
  // A valid save first, so the file and the map hold known content to compare against after the
  // failed one.
  save_rule_section(ctx, RuleEditor::DbUniqKeys, "notice", [] {
    return db_uniq_keys_section_content({{"orders", "id"}});
  });
  const std::string before = rules("db-uniq-keys-constraints-rules.vel");
  // The content function throws inside the save, before anything is written.
  EXPECT_THROW(save_rule_section(ctx, RuleEditor::DbUniqKeys, "notice",
                                 [] { return db_uniq_keys_section_content({{"orders", "id  no"}}); }),
               Failure);
  EXPECT_EQ(rules("db-uniq-keys-constraints-rules.vel"), before);
  // The map in memory still holds the rows of the first save.
  EXPECT_EQ(mold(*ctx.project.db_uniq_keys_constraints_rules.map_data().find("notice")), "[\n    orders: [id]\n]");
}

TEST_F(RuleEditingTest, InjectionPanelTextsReadBack) {
  InjectionTexts texts;
  texts.inject_tag_to_every_children = "doc_id doc_date";
  // A value of only blanks becomes an empty list, written as "enumerate-nodes: []".
  texts.enumerate_nodes = " ";
  texts.change_value = {
      {"status", "0", "false"},     // integer and logic value
      {"kind", "none", "x"},        // none is not stored
      {"", "1", "2"},               // no key
      {"a b", "1", "2"},            // a key with a blank is no key
      {"price", "1.50", "free of charge"},
      {"", "", ""},                 // the empty row
  };
  // The row with no key is dropped, and "DOC_ID" replaces "doc_id" in its first place, so doc_id
  // ends with parcels and the "lines items" value is lost.
  texts.recipients = {{"doc_id", "lines items"}, {"", "x"}, {"doc_date", "lines"}, {"DOC_ID", "parcels"}};
  // Built once and reused, so the type checks below and the saved content are the same value.
  const Value content = injection_section_content(texts);
  // Keys and values alternate in the flat block, so item 5 is the value of the third key,
  // change-value-for-this-tag, and its item 1 is the status pair.
  const Value& status = content.items()[5].items()[1];
  // "0" is read as an integer and "false" as a logic value, which is why they are written bare and
  // not quoted.
  EXPECT_TRUE(status.items()[0].is_integer());
  EXPECT_TRUE(status.items()[1].is_logic());
  save_rule_section(ctx, RuleEditor::Injection, "notice", [&] { return content; });

  // "1.50" is stored as the float 1.5, "free of charge" stays a quoted string, and the kind row,
  // whose value is none, and the three keyless rows are missing.
  EXPECT_EQ(rules("injection-rules.vel"),
            "notice: [\n"
            "    inject-tag-to-every-children: [doc_id doc_date] \n"
            "    enumerate-nodes: [] \n"
            "    change-value-for-this-tag: [\n"
            "        status: [0 false] \n"
            "        price: [1.5 \"free of charge\"]\n"
            "    ] \n"
            "    injection-tag-and-recipients: [\n"
            "        doc_id: [parcels] \n"
            "        doc_date: [lines]\n"
            "    ]\n"
            "] \n"
            "other: []");
  // Taken from the reloaded map, so the texts below come from what was written.
  const Value& section = *ctx.project.injection_rules.map_data().find("notice");

  // Shown again, as the panel shows it.
  const InjectionTexts shown = injection_texts(section);
  // injection_texts turns each word list back into text joined by single blanks.
  EXPECT_EQ(shown.inject_tag_to_every_children, "doc_id doc_date");
  // The single blank typed earlier comes back as an empty text, not as a blank.
  EXPECT_EQ(shown.enumerate_nodes, "");
  // The flag is set because the section has the change-value key, whatever its rows.
  EXPECT_TRUE(shown.has_change_value);
  ASSERT_EQ(shown.change_value.size(), 2u);
  // The float is shown as "1.5", not "1.50" as typed, and the string is shown without its quotes.
  EXPECT_EQ(shown.change_value[1].what, "1.5");
  EXPECT_EQ(shown.change_value[1].to_what, "free of charge");
  ASSERT_EQ(shown.recipients.size(), 2u);
  EXPECT_EQ(shown.recipients[0].value, "parcels");
}

TEST_F(RuleEditingTest, InjectionRuleWithoutChangeValueKeyAndBadRecipientTags) {
  // Other holds an empty block, so none of the four keys is present.
  const InjectionTexts empty = injection_texts(*ctx.project.injection_rules.map_data().find("other"));
  // has_change_value being false tells a missing key apart from an empty list.
  EXPECT_FALSE(empty.has_change_value);
  EXPECT_TRUE(empty.change_value.empty() && empty.recipients.empty());

  InjectionTexts texts;
  // A recipient key with a blank throws, where a change-value row with such a key is silently
  // dropped.
  texts.recipients = {{"doc id", "lines"}};
  EXPECT_THROW(injection_section_content(texts), Failure);
}

TEST_F(RuleEditingTest, TagCastingRowsAlwaysWriteTheThreeKinds) {
  // Even from none the three kinds come out in fixed order with their default actions, so the
  // panel always shows three rows.
  std::vector<CastingRow> rows = tag_casting_rows(Value::none());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, "integer-list:");
  EXPECT_EQ(mold(rows[2].action), "[reduce to-word]");
  rows[0].tags = "qty count";
  // Blank-only tags become an empty list, yet the kind is still written.
  rows[2].tags = " ";
  save_rule_section(ctx, RuleEditor::TagCasting, "notice", [&] { return tag_casting_section_content(rows); });
  // Every kind is written with its action and then its tags as strings, even when the tag list is
  // empty.
  EXPECT_EQ(rules("tags-casting-rules.vel"),
            "notice: [\n"
            "    integer-list: [[to-integer to-float] [\"qty\" \"count\"]] \n"
            "    float-list: [[to-float] []] \n"
            "    bool-list: [[reduce to-word] []]\n"
            "] \n"
            "other: []");

  // Read back from the reloaded map: the tags are joined by a blank, and an empty list shows as an
  // empty text.
  const std::vector<CastingRow> shown = tag_casting_rows(*ctx.project.tag_casting_rules.map_data().find("notice"));
  EXPECT_EQ(shown[0].tags, "qty count");
  EXPECT_EQ(shown[1].tags, "");
}

TEST_F(RuleEditingTest, ColoursRotateThroughThree) {
  // The rotation cycles through three colours: the fourth call gives the first again, with red
  // 216, 231, 216, 216 and green 226, 225, 224, 226.
  ColorRotation colors;
  std::vector<int> reds, greens;
  for (int i = 0; i < 4; ++i) {
    const Constants::Rgb c = colors.next();
    reds.push_back(c.r);
    greens.push_back(c.g);
  }
  EXPECT_EQ(reds, (std::vector<int>{216, 231, 216, 216}));
  EXPECT_EQ(greens, (std::vector<int>{226, 225, 224, 226}));
}

TEST_F(RuleEditingTest, MatchingRemovalChangesTheMapInMemory) {
  // The map is set in memory only, without a file, so the removals below work on this value.
  ctx.project.tags_matching_rules = to_map(load("notice: #[number: [\"notice number\" \"notice num\"]] other: #[]"));
  // Section names follow the order of the tag-matching map.
  EXPECT_EQ(section_names(ctx.project), (std::vector<std::string>{"notice", "other"}));
  std::vector<MatchingKey> keys = matching_keys(ctx.project, "notice");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].chains, (std::vector<std::string>{"notice number", "notice num"}));

  // With no index picked nothing is removed, false comes back and "none" is printed.
  EXPECT_FALSE(remove_matching_chain(ctx, "notice", keys[0].key, std::nullopt));
  // The index counts from 1: this call removes "notice number", and the next, on the shortened
  // list, removes "notice num".
  EXPECT_TRUE(remove_matching_chain(ctx, "notice", keys[0].key, 1));
  EXPECT_TRUE(remove_matching_chain(ctx, "notice", keys[0].key, 1));
  EXPECT_EQ(out.str(), "none\n1\n1\n");
  // The key stays, with an empty list.
  EXPECT_EQ(mold(*ctx.project.tags_matching_rules.map_data().find("notice")), "#[\n    number: []\n]");
  // An unknown section gives no keys rather than an error.
  EXPECT_TRUE(matching_keys(ctx.project, "missing").empty());
}

// Adds an ignore-list working copy to the opened project; one copy lives for each test.
class IgnoreEditTest : public RuleEditingTest {
 protected:
  // Ignore lists sit in the project's ignores folder, one text file per section and one chain per
  // line.
  fs::path ignore_file(const std::string& section, const std::string& project = "demo") {
    return project_path(project) / "ignores" / (section + ".txt");
  }
  IgnoreListEdit edit;
};

TEST_F(IgnoreEditTest, OneChainShowsOneRowAndSavesBackUnchanged) {
  write_file(ignore_file("notice"), "[\"notice\" \"remark\"]\n");
  ctx.project.alias_section_name = "notice";
  // Each line's chain is shown as its tags joined by one blank, and loading prints its step name.
  EXPECT_EQ(edit.load(ctx), (std::vector<std::string>{"notice remark"}));
  EXPECT_EQ(out.str(), "load-ignores-to-text-list-for-selected-section\n");
  // Saving an unchanged list writes the same text back.
  edit.save(ctx);
  EXPECT_EQ(read_file(ignore_file("notice")), "[\"notice\" \"remark\"]\n");
}

TEST_F(IgnoreEditTest, RemovingTheLastRowSavesAnEmptyFile) {
  write_file(ignore_file("notice"), "[\"a\" \"b\"]\n[\"a\" \"c\"]\n");
  ctx.project.alias_section_name = "notice";
  edit.load(ctx);
  // Rows count from 0 here, so this removes the second chain.
  edit.remove(1);
  edit.save(ctx);
  EXPECT_EQ(read_file(ignore_file("notice")), "[\"a\" \"b\"]\n");
  edit.remove(0);
  // An index past the end is ignored rather than failing.
  edit.remove(0);  // past the end: nothing
  edit.save(ctx);
  // Once the last row is gone the file is kept and emptied, not deleted.
  EXPECT_TRUE(fs::exists(ignore_file("notice")));
  EXPECT_EQ(read_file(ignore_file("notice")), "");
}

TEST_F(IgnoreEditTest, MissingFileGivesAnEmptyListThatSavesEmpty) {
  // The folder exists, but no file for other does.
  fs::create_directories(project_path() / "ignores");
  ctx.project.alias_section_name = "other";
  EXPECT_TRUE(edit.load(ctx).empty());
  edit.save(ctx);
  // The save creates the missing file, empty.
  EXPECT_EQ(read_file(ignore_file("other")), "");
}

TEST_F(IgnoreEditTest, NothingIsSavedBeforeALoadOrWithoutASection) {
  fs::create_directories(project_path() / "ignores");
  ctx.project.alias_section_name = "notice";
  // A save with no load before it writes nothing.
  edit.save(ctx);
  EXPECT_FALSE(fs::exists(ignore_file("notice")));
  ctx.project.alias_section_name.reset();
  // A load without a section picked leaves nothing to save, so the folder stays empty.
  edit.load(ctx);
  edit.save(ctx);
  EXPECT_TRUE(fs::is_empty(project_path() / "ignores"));
}

TEST_F(IgnoreEditTest, TheListGoesBackWhereItCameFrom) {
  write_file(ignore_file("notice"), "[\"a\" \"b\"]\n[\"a\" \"c\"]\n");
  write_file(ignore_file("other"), "[\"x\"]\n");
  make_project("second", testing::kTwoSections);
  write_file(ignore_file("notice", "second"), "[\"s\"]\n");

  ctx.project.alias_section_name = "notice";
  // The load ties the working copy to demo and notice as they are at this moment.
  edit.load(ctx);
  edit.remove(0);
  // Another section picked in the Tags Matching tab, another project opened.
  ctx.project.alias_section_name = "other";
  open_project(ctx, "second");
  // The save goes to the project and section of the load, not to the ones picked since.
  edit.save(ctx);

  EXPECT_EQ(read_file(ignore_file("notice")), "[\"a\" \"c\"]\n");
  EXPECT_EQ(read_file(ignore_file("other")), "[\"x\"]\n");
  EXPECT_EQ(read_file(ignore_file("notice", "second")), "[\"s\"]\n");
  // The save leaves the current project and section as it found them.
  EXPECT_EQ(*ctx.project.project_name, "second");
  EXPECT_EQ(*ctx.project.alias_section_name, "other");
}

TEST_F(IgnoreEditTest, AnUnreadableFileIsNotOverwritten) {
  // The missing closing bracket makes the file unreadable.
  write_file(ignore_file("notice"), "[\"a\" \"b\"\n");
  ctx.project.alias_section_name = "notice";
  // Loading gives an empty list and prints an error line, rather than throwing.
  EXPECT_TRUE(edit.load(ctx).empty());
  EXPECT_NE(out.str().find("[ERROR] Ignore list can not be read: "), std::string::npos) << out.str();
  // A save after a failed load leaves the file as it was.
  edit.save(ctx);
  EXPECT_EQ(read_file(ignore_file("notice")), "[\"a\" \"b\"\n");
}

}  // namespace
}  // namespace korvane
