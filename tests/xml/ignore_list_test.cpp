#include "xml/ignore_list.h"

#include <fstream>

#include "xml_fixture.h"

namespace korvane::testing {
namespace {

using Chains = std::vector<std::string>;

using IgnoreList = IgnoreListTest;

TEST_F(IgnoreList, PathInTheProjectFolder) {
  EXPECT_EQ(path, tmp.folder() + "/projects/demo/ignores/sec.txt");
}

struct IgnoreCase {
  const char* name;
  const char* list;  // nullptr: no ignore list
  bool skip_unknown;
  std::vector<std::string> stack;
  bool ignored;
  bool recorded;
};

class IgnoreTest : public IgnoreList, public ::testing::WithParamInterface<IgnoreCase> {};

TEST_P(IgnoreTest, IgnoredSkippedOrRecorded) {
  const IgnoreCase& c = GetParam();
  if (c.list) write_list(c.list);
  ctx.options.skip_unknown_tags = c.skip_unknown;
  EXPECT_EQ(ignored_alone(c.stack, "v"), c.ignored);
  EXPECT_EQ(ctx.doc.unknown_tag_list, c.recorded ? Chains{bracketed_chain(c.stack)} : Chains{});
  EXPECT_EQ(printed(), c.list ? "" : "[ERROR] Path do not exits: " + path + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Chains, IgnoreTest,
    ::testing::Values(
        IgnoreCase{"OneLineListIgnoresItsChain", "[\"Order\" \"Note\"]\n", false, {"Order", "Note"}, true, false},
        IgnoreCase{"LetterCaseDoesNotCount", "[\"Order\" \"Note\"]\n", false, {"ORDER", "note"}, true, false},
        IgnoreCase{"OneOfSeveralLines", "[\"A\"]\n[\"Order\" \"Note\"]\n[]\n", false, {"Order", "Note"}, true, false},
        IgnoreCase{"EmptyListIgnoresNothing", "", false, {"Order", "Note"}, false, true},
        IgnoreCase{"WholeChainsOnly", "[\"Order\"]\n[\"Note\"]\n", false, {"Order", "Note"}, false, true},
        IgnoreCase{"SkipWithTheList", "", true, {"Order", "Note"}, true, false},
        IgnoreCase{"SkipWithoutTheListDropsTheChain", nullptr, true, {"Order", "Note"}, false, false},
        IgnoreCase{"NoListNeitherIgnoredNorRecorded", nullptr, false, {"Order", "Note"}, false, false}),
    [](const ::testing::TestParamInfo<IgnoreCase>& info) { return std::string(info.param.name); });

TEST_F(IgnoreList, ChainRecordedOnceWithItsFirstValueInTheWindow) {
  RecordingWindow window;
  ctx.window = &window;
  write_list("");
  const std::string long_value = "123456789 123456789 123456789 123456789 12345\xD0\x96tail";
  ignored_alone({"Order", "Note"}, long_value);
  ignored_alone({"order", "NOTE"}, "second");
  ignored_alone({}, "x");
  EXPECT_EQ(ctx.doc.unknown_tag_list, (Chains{R"(["Order" "Note"])", "[]"}));
  EXPECT_EQ(window.rows, (Chains{R"(["Order" "Note"]: 123456789 123456789 123456789 123456789 12345)", "[]: x"}));
}

TEST_F(IgnoreList, ReadAfreshAtEveryValue) {
  write_list("");
  EXPECT_FALSE(ignored_alone({"A"}, "1"));
  write_list("[\"A\"]\n");
  EXPECT_TRUE(ignored_alone({"A"}, "2"));
}

TEST_F(IgnoreList, UnreadableListIsReportedOncePerParse) {
  write_list("[\"Order\" \"Note\"\n");  // unclosed block
  const char* doc = "<Order><Note>1</Note><Note>2</Note><Other>3</Other></Order>";
  run_parser(ctx, doc);
  const std::string warning = "[WARNING] Ignore list can not be read, its chains are not ignored: " + path + "\n";
  EXPECT_EQ(printed(), warning);
  EXPECT_EQ(ctx.doc.unknown_tag_list, (Chains{R"(["Order" "Note"])", R"(["Order" "Other"])"}));

  // Detection's second pass and the read pass after it over the same text
  // are one parse.
  out.str("");
  ctx.project.data_templates_morphology = rules("sec: #[main: #[]]");
  PassState first_pass = PassState::detection(true);
  run_parser(ctx, doc, first_pass);
  PassState second_pass = PassState::detection(false);
  run_parser(ctx, doc, second_pass);
  run_parser(ctx, doc);
  EXPECT_EQ(printed(), warning);

  // A new text is a new parse.
  out.str("");
  run_parser(ctx, "<X>1</X>");
  EXPECT_EQ(printed(), warning);
}

TEST_F(IgnoreList, ListThatCannotBeReadIsReportedOnceWithTheReason) {
  // A folder in the file's place (the tests run as root, whom no permission
  // keeps out).
  std::filesystem::create_directories(path);
  run_parser(ctx, "<Order><Note>1</Note><Note>2</Note><Other>3</Other></Order>");
  EXPECT_EQ(printed(),
            "[WARNING] Ignore list can not be read (Is a directory), its chains are not ignored: " + path + "\n");
  EXPECT_EQ(ctx.doc.unknown_tag_list, (Chains{R"(["Order" "Note"])", R"(["Order" "Other"])"}));
}

TEST_F(IgnoreList, UnknownChainsLog) {
  ctx.options.log_unknown_tags = true;
  const std::string log = tmp.folder() + "/logs/demo_unknown_tags.txt";
  ctx.doc.unknown_tag_list = {R"(["Order" "Number"])", R"(["Order" "Note"])"};

  // A "logs" that cannot be a folder: said, nothing written.
  std::ofstream(tmp.path() / "logs") << "a file\n";
  write_unknown_chains_log(ctx);
  EXPECT_EQ(printed(), "[ERROR] Folder for the unknown tags log do not exists: " + log + "\n");
  std::filesystem::remove(tmp.path() / "logs");

  write_unknown_chains_log(ctx);  // no logs folder: it is made
  EXPECT_EQ(read(log), "\"Order Number\"\n\"Order Note\"\n");

  std::ofstream(log) << "old\n";
  write_unknown_chains_log(ctx);
  EXPECT_EQ(read(log), "\"Order Number\"\n\"Order Note\"\n");

  // Values that found no slot follow, the count as a comment.
  ctx.doc.dropped_value_chains = {{"Order Line Sku", 3}};
  write_unknown_chains_log(ctx);
  EXPECT_EQ(read(log), "\"Order Number\"\n\"Order Note\"\n\"Order Line Sku\" ; values with no slot to go to: 3\n");
  ctx.doc.unknown_tag_list.clear();
  write_unknown_chains_log(ctx);
  EXPECT_EQ(read(log), "\"Order Line Sku\" ; values with no slot to go to: 3\n");
  std::ofstream(log) << "\"Order Number\"\n\"Order Note\"\n";
  ctx.doc.dropped_value_chains.clear();

  // No chains, or no "-lu": the log stays as it is.
  ctx.doc.unknown_tag_list.clear();
  write_unknown_chains_log(ctx);
  ctx.doc.unknown_tag_list = {"[\"X\"]"};
  ctx.options.log_unknown_tags = false;
  write_unknown_chains_log(ctx);
  EXPECT_EQ(read(log), "\"Order Number\"\n\"Order Note\"\n");
}

// A value that matched a rule but found no slot is said by the path of its
// open elements, on the console and in the "-lu" log alike, once per path
// (letter case aside) with its count: never by the tag stack, which may hold
// the DOCTYPE, comments and self-closing grow elements never closed, or
// nothing at all for the text of an element with attributes.
TEST_F(IgnoreList, ValuesWithNoSlotAreSaidByTheirElementPath) {
  settings(false, false, false);
  ctx.options.log_unknown_tags = true;
  write_list("");
  use_template("n: none item: [k: none]");
  ctx.project.grow_rules = rules(R"(sec: [item: ["item"]])");
  ctx.project.tags_matching_rules = rules(R"(sec: #[n: ["r n"] k: ["r item item_k"]])");
  const std::string log = tmp.folder() + "/logs/demo_unknown_tags.txt";
  struct Case {
    const char* doc;
    const char* said;  // the path and count as the warning ends
  };
  const Case cases[] = {
      {"<!DOCTYPE r SYSTEM \"r.dtd\"><!-- a header comment --><r><item k=\"1\"/><item k=\"2\"/>"
       "<n>1</n><n>2</n></r>",
       "r n (1)"},
      {"<r z=\"0\"><n a=\"1\">1</n><n a=\"2\">2</n><n a=\"3\">3</n></r>", "r n (2)"},
      {"<r><n>1</n><n>2</n><!-- c --><N>3</N></r>", "r n (2)"},
      {"<r><item k=\"1\" k=\"2\"/></r>", "r item item_k (1)"},
  };
  for (const Case& c : cases) {
    out.str("");
    ctx.doc.unknown_tag_list.clear();
    begin_file();
    run_parser(ctx, c.doc);
    EXPECT_EQ(printed(), std::string("[WARNING] Values with no slot to go to were dropped: ") + c.said + "\n") << c.doc;
    write_unknown_chains_log(ctx);
    const std::string said(c.said);
    const std::string path = said.substr(0, said.find(" ("));
    const std::string count = said.substr(said.find(" (") + 2, said.size() - said.find(" (") - 3);
    EXPECT_NE(read(log).find("\"" + path + "\" ; values with no slot to go to: " + count + "\n"), std::string::npos)
        << c.doc << "\n" << read(log);
  }
}

TEST_F(IgnoreList, EditorSaveRewritesThePickedSectionsList) {
  write_list("[\"Old\"]\n");
  Value edited = to_block(R"(["R" "A"] ["R" "B"])");
  save_changed_ignores_files(ctx, edited);  // no section picked in the editor
  EXPECT_EQ(read(path), "[\"Old\"]\n");
  ctx.project.alias_section_name = "sec";
  save_changed_ignores_files(ctx, edited);
  EXPECT_EQ(read(path), "[\"R\" \"A\"]\n[\"R\" \"B\"]\n");
  save_changed_ignores_files(ctx, Value::block());
  EXPECT_EQ(read(path), "");
}

}  // namespace
}  // namespace korvane::testing
