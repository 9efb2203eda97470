// The job record edits of the "Database" tab and job.txt written from them.
#include "base/errors.h"
#include "notation/notation.h"
#include "project/job_editing.h"
#include "project/new_project.h"
#include "app/open_project.h"
#include "project_fixture.h"

namespace korvane {
namespace {

using testing::DataFolderTest;
using testing::read_file;

// Each test gets a fresh data folder from DataFolderTest; these helpers make a "demo" project
// there and read back job.txt and the job record's where-condition field.
class JobEditingTest : public DataFolderTest {
 protected:
  // Creating comes before opening because open_project reads the folder that create_new_project
  // writes.
  void open_new_project() {
    create_new_project(ctx, "demo");
    open_project(ctx, "demo");
    // Clearing the stream drops the creation and opening lines, so a later check of out.str() sees
    // only what the tested call printed.
    out.str("");
  }
  std::string job_text() { return read_file(project_path() / "job.txt"); }
  // Dereferences the field found in the loaded job record, so the project must have been opened
  // and its job must hold where-condition.
  std::string where_condition_text() { return mold(*job_field(ctx.project.job_content, "where-condition")); }

  // The fields as the job template holds them: job 1, table xml_files, limit "1000", path column
  // xml_path, order column id, mode ASC.
  JobFieldsTyped template_fields() { return {1, "xml_files", "1000", "xml_path", "id", "ASC"}; }
};

// As the cases show, a lone word or "NOT NULL" is stored as a quoted string, an integer loses its
// blanks and is stored bare, TRUE and false stay words, a date is wrapped in a block, and several
// texts become a block; "a  b" shows that two blanks make an empty string element between them.
TEST_F(JobEditingTest, StoredFormsOfTypedValues) {
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"NOT NULL", "\"NOT NULL\""},
      {"NULL", "\"NULL\""},
      {"none", "\"none\""},
      {"abc", "\"abc\""},
      {" 42 ", "42"},
      {"TRUE", "TRUE"},
      {"false", "false"},
      {"2024-01-31", "[\"2024-01-31\"]"},
      {"1 2 3", "[1 2 3]"},
      {"a b", "[\"a\" \"b\"]"},
      {"a  b", "[\"a\" \"\" \"b\"]"},
      {"2021-01-01 2021-12-31", "[\"2021-01-01\" \"2021-12-31\"]"},
  };
  for (const auto& c : cases) {
    std::optional<Value> v = stored_condition_value(ctx, c.typed);
    ASSERT_TRUE(v.has_value()) << c.typed;
    EXPECT_EQ(mold(*v), c.stored) << c.typed;
  }
  // Accepted values print nothing.
  EXPECT_EQ(out.str(), "");
}

// Floats, quoted strings and paths return no value and print one line each; "1.5 2" prints a
// shorter line because the float sits inside several values.
TEST_F(JobEditingTest, ValuesOfOtherKindsAreDroppedWithALine) {
  const struct {
    const char* typed;
    const char* line;
  } cases[] = {
      {"1.5", "2Unknown type current-value-type: float!  vname-single:  1.5\n"},
      {"\"q\"", "2Unknown type current-value-type: string!  vname-single:  \"q\"\n"},
      {"a/b", "2Unknown type current-value-type: path!  vname-single:  a/b\n"},
      {"1.5 2", "unsupported type: float!\n"},
  };
  for (const auto& c : cases) {
    // Cleared per case so each line is compared on its own.
    out.str("");
    EXPECT_FALSE(stored_condition_value(ctx, c.typed).has_value()) << c.typed;
    EXPECT_EQ(out.str(), c.line);
  }
  // An unclosed quote, an integer beside a word, or two integers with two blanks between them
  // throw Failure instead of printing a line.
  for (const char* unreadable : {"\"abc", "1 x", "1  2"})
    EXPECT_THROW(stored_condition_value(ctx, unreadable), Failure) << unreadable;
}

// A block of one date shows that date, but a block of three shows only the first two; strings are
// joined with one blank and #(none) shows as none.
TEST_F(JobEditingTest, DisplayTextsOfStoredValues) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"[2024-01-31]", "2024-01-31"},
      {"[2024-01-31 2024-02-01 2024-03-01]", "2024-01-31 2024-02-01"},
      {"[\"2021-01-01\" \"2021-12-31\"]", "2021-01-01 2021-12-31"},
      {"[12 14]", "12 14"},
      {"[\"a\" \"b\"]", "a b"},
      {"\"x y\"", "x y"},
      {"true", "true"},
      {"#(none)", "none"},
      {"7", "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(condition_display_text(load(c.stored)), c.shown) << c.stored;
}

// The template's comments and blanks are not kept: the save writes each field its own way, joining
// order_by into the string "id ASC" and writing the path column after id in select-fields.
TEST_F(JobEditingTest, UnchangedTemplateSavesWithoutItsComments) {
  open_new_project();
  save_full_job_to_file(ctx, template_fields());
  EXPECT_EQ(job_text(),
            "job-number: 1 \n"
            "xml-table-name: \"xml_files\" \n"
            "limit: 1000 \n"
            "order_by: \"id ASC\" \n"
            "select-fields: [\n"
            "    id xml_path\n"
            "] \n"
            "where-condition: [\n"
            "    []\n"
            "]");
  // A successful save prints this single line.
  EXPECT_EQ(out.str(), "new job-content saved\n");
}

// Rows are kept in order, but "REGION" takes the place of "region" with the lower-case name, the
// name with a blank, the float row, the blank value and the empty row are left out, and only the
// float prints a line.
TEST_F(JobEditingTest, PanelRowsBecomeTheEntryAndTheJobFile) {
  open_new_project();
  // The new project has one entry; adding one makes panel 2 exist.
  add_section_to_where_condition_item(ctx);
  ASSERT_EQ(where_condition_entries(ctx).size(), 2u);
  save_panel_data(ctx, 2,
                  {
                      {"forced_processing", "NOT NULL"},
                      {"region", "1 2"},
                      {"bad column", "x"},        // blank in the name
                      {"price", "1.5"},           // dropped
                      {"doc_date", "2024-01-01 2024-03-31"},
                      {"archived", "false"},
                      {"REGION", "12 14"},        // replaces region in its place
                      {"batch", " 7 "},
                      {"note", "   "},            // no value
                      {"", ""},                   // the empty row
                  });
  EXPECT_EQ(out.str(), "2Unknown type current-value-type: float!  vname-single:  1.5\n");
  out.str("");

  // Panel numbers count from 1, so job 2 selects entry [1]; the switch prints the job number.
  change_active_job(ctx, 2);
  EXPECT_EQ(out.str(), "Job number: 2\n");
  EXPECT_EQ(mold(ctx.project.selected_where_condition_content),
            mold(where_condition_entries(ctx)[1]));
  // The path column replaces xml_path in select-fields while id stays, and "created DESC" becomes
  // the order_by string.
  save_full_job_to_file(ctx, {2, "docs", "50", "file_path", "created", "DESC"});

  EXPECT_EQ(job_text(),
            "job-number: 2 \n"
            "xml-table-name: \"docs\" \n"
            "limit: 50 \n"
            "order_by: \"created DESC\" \n"
            "select-fields: [\n"
            "    id file_path\n"
            "] \n"
            "where-condition: [\n"
            "    [] \n"
            "    [\n"
            "        forced_processing: \"NOT NULL\" \n"
            "        region: [12 14] \n"
            "        doc_date: [\"2024-01-01\" \"2024-03-31\"] \n"
            "        archived: false \n"
            "        batch: 7\n"
            "    ]\n"
            "]");

  // The rows shown again are the texts typed.
  const std::vector<ConditionRow> rows = condition_rows(where_condition_entries(ctx)[1]);
  // The five stored pairs give five rows, with the values shown as typed: the date pair as two
  // dates with one blank, NOT NULL without its quotes.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].key, "doc_date");
  EXPECT_EQ(rows[2].value, "2024-01-01 2024-03-31");
  EXPECT_EQ(rows[0].value, "NOT NULL");
}

// A column name that starts with a digit, or a value that cannot be read, throws; the earlier
// "region" row of the same save is not stored either, so all rows are checked before the entry
// changes.
TEST_F(JobEditingTest, AColumnNameThatIsNoWordChangesNothing) {
  open_new_project();
  save_panel_data(ctx, 1, {{"batch", "7"}});
  const std::string before = where_condition_text();
  EXPECT_THROW(save_panel_data(ctx, 1, {{"region", "5"}, {"1abc", "3"}}), Failure);
  EXPECT_THROW(save_panel_data(ctx, 1, {{"region", "5 x"}}), Failure);
  EXPECT_EQ(where_condition_text(), before);
}

// With three jobs and job 3 active, removing job 2 prints the panel number and then makes job 1
// active, whose entry is the empty block; the old third entry moves into second place.
TEST_F(JobEditingTest, RemovingAJobMakesJobOneActive) {
  open_new_project();
  add_section_to_where_condition_item(ctx);
  add_section_to_where_condition_item(ctx);
  save_panel_data(ctx, 3, {{"batch", "3"}});
  change_active_job(ctx, 3);
  out.str("");

  EXPECT_TRUE(delete_section_from_where_condition_by_number(ctx, 2));
  EXPECT_EQ(out.str(), "Number of panel for remove: 2\nJob number: 1\n");
  EXPECT_EQ(where_condition_text(), "[\n    [] \n    [\n        batch: 3\n    ]\n]");
  EXPECT_EQ(active_job_number(ctx), 1);
  EXPECT_EQ(mold(ctx.project.selected_where_condition_content), "[]");

  // Once only one job is left, removing it returns false, prints only the panel line and keeps the
  // entry.
  EXPECT_TRUE(delete_section_from_where_condition_by_number(ctx, 1));
  out.str("");
  // The last job stays.
  EXPECT_FALSE(delete_section_from_where_condition_by_number(ctx, 1));
  EXPECT_EQ(out.str(), "Number of panel for remove: 1\n");
  EXPECT_EQ(where_condition_entries(ctx).size(), 1u);
}

// A number past the entries is still taken as the active job, but no entry is selected.
TEST_F(JobEditingTest, AJobNumberWithoutEntryLeavesNoActiveEntry) {
  open_new_project();
  change_active_job(ctx, 4);
  EXPECT_EQ(active_job_number(ctx), 4);
  EXPECT_TRUE(ctx.project.selected_where_condition_content.is_none());
}

// Fields are converted one by one and each good one goes into the record before the next is tried:
// a missing job number stops the save before the table name, "ten" stops it after, and "2path"
// after the limit; job.txt is written only when every step passes, so it stays as it was and
// nothing is printed.
TEST_F(JobEditingTest, AFieldThatDoesNotConvertStopsTheSaveAtItsStep) {
  open_new_project();
  const std::string file = job_text();
  JobFieldsTyped fields = template_fields();
  fields.picked_job.reset();
  fields.xml_table_name = "other";
  EXPECT_THROW(save_full_job_to_file(ctx, fields), Failure);
  EXPECT_EQ(form(*job_field(ctx.project.job_content, "xml-table-name")), "xml_files");

  fields = template_fields();
  fields.xml_table_name = "docs";
  fields.limit = "ten";
  EXPECT_THROW(save_full_job_to_file(ctx, fields), Failure);
  // The steps before the limit have changed the record.
  EXPECT_EQ(form(*job_field(ctx.project.job_content, "xml-table-name")), "docs");

  fields.limit = "10";
  fields.xml_path_column = "2path";
  EXPECT_THROW(save_full_job_to_file(ctx, fields), Failure);
  EXPECT_EQ(mold(*job_field(ctx.project.job_content, "limit")), "10");
  EXPECT_EQ(job_text(), file);
  EXPECT_EQ(out.str(), "");
}

// The template's order_by {id ASC} shows column id with mode 0.
TEST_F(JobEditingTest, LeftColumnFieldsFromTheRecord) {
  open_new_project();
  JobFieldsShown shown = job_fields_to_show(ctx);
  EXPECT_EQ(shown.xml_table_name, "xml_files");
  EXPECT_EQ(shown.limit, "1000");
  EXPECT_EQ(shown.xml_path_column, "xml_path");
  EXPECT_EQ(shown.order_by_column, "id");
  // As the cases show, {"created" desc} gives mode 1 with the quoted column, while a plain string
  // or an unknown second word gives no mode.
  EXPECT_EQ(shown.order_by_mode, 0);

  const struct {
    const char* order_by;
    const char* column;
    std::optional<int> mode;
  } cases[] = {{"{\"created\" desc}", "created", 1}, {"\"id\"", "id", std::nullopt}, {"{id sideways}", "id", std::nullopt}};
  for (const auto& c : cases) {
    *job_field(ctx.project.job_content, "order_by") = load(c.order_by);
    shown = job_fields_to_show(ctx);
    EXPECT_EQ(shown.order_by_column, c.column) << c.order_by;
    EXPECT_EQ(shown.order_by_mode, c.mode) << c.order_by;
  }
}

}  // namespace
}  // namespace korvane
