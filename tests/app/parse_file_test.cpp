// The per-file driver end to end: a project folder on disk, opened headless,
// and XML files parsed into the data tree.
#include "app/parse_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "detect/memory.h"
#include "detect/morphology.h"
#include "detect/ranking.h"
#include "notation/notation.h"
#include "project/new_project.h"
#include "app/open_project.h"
#include "project/project_files.h"
#include "project/rule_writers.h"
#include "xml/file_text.h"
#include "xml/xml_fixture.h"

namespace korvane {
namespace {

using testing::TempFolder;

constexpr const char* kInvoiceXml =
    "<?xml version=\"1.0\"?>\n<Invoice>\n  <Number>17</Number>\n"
    "  <Line><Sku>A</Sku><Qty>2</Qty><Tax><Rate>20</Rate></Tax></Line>\n"
    "  <Line><Sku>B</Sku><Qty>1</Qty></Line>\n  <Note>paid</Note>\n"
    "  <Line><Sku>C</Sku><Tax><Rate>5</Rate></Tax></Line>\n</Invoice>\n";

constexpr const char* kInvoiceTree =
    "number: \"17\" date: none "
    "line: [sku: \"A\" qty: \"2\" tax: [rate: \"20\"]] line: [sku: \"B\" qty: \"1\"] "
    "note: [text: \"paid\"] line: [sku: \"C\" qty: none tax: [rate: \"5\"]]";

class ParseDriver : public ::testing::Test {
 protected:
  ParseDriver() : ctx(out) {
    ctx.app_data_folder = folder.folder();
    ctx.log_folder = folder.folder() + "/logs";
    create_new_project(ctx, "inv");
    settings("use-same-morphology-for-same-file-name-pattern: false");
    templates(
        "invoice: #[main: #[number: none date: none line: [sku: none qty: none tax: [rate: none]] "
        "note: [text: none]]]");
    rule("tags-matching-rules.vel",
         "invoice: #[number: [\"Invoice Number\"] sku: [\"Invoice Line Sku\"] qty: [\"Invoice Line Qty\"] "
         "rate: [\"Invoice Line Tax Rate\"] text: [\"Invoice Note\"]]");
    rule("grow-rules.vel", "invoice: [line: [\"Line\"] tax: [\"Tax\"] note: [\"Note\"]]");
    ignores("invoice", "");
  }

  std::string project_file(const std::string& relative) { return project_folder(ctx.app_data_folder, "inv") + "/" + relative; }
  void settings(const std::string& extra) {
    write_text_file(project_file("config.txt"), std::string(config_txt_template()) + extra + "\n");
  }
  void templates(const std::string& text) { write_text_file(project_file("templates/data-templates.vel"), text); }
  void rule(const std::string& file, const std::string& text) { write_text_file(project_file("rules/" + file), text); }
  void ignores(const std::string& section, const std::string& text) {
    write_text_file(project_file("ignores/" + section + ".txt"), text);
  }
  std::string xml_file(const std::string& name, const std::string& text) {
    const std::string path = folder.folder() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  void open() {
    ctx.args = {"-proj=inv", "-noui"};
    open_project(ctx, "inv");
    out.str("");
  }

  Status parse(const std::string& path) {
    ctx.run.file_full_path = path;
    return parse_file(ctx);
  }

  ::testing::AssertionResult tree_is(std::string_view expected) {
    Value want = to_block(expected);
    if (strict_equal(ctx.doc.data, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "tree:     " << mold(ctx.doc.data) << "\nexpected: " << mold(want);
  }

  // The line number of the first printed line holding the text.
  std::size_t line_of(const std::string& text) {
    const std::string printed = out.str();
    const auto at = printed.find(text);
    if (at == std::string::npos) return std::string::npos;
    return static_cast<std::size_t>(std::count(printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  }

  TempFolder folder;
  std::ostringstream out;
  Context ctx;
};

TEST_F(ParseDriver, InvoiceDocumentEndToEnd) {
  open();
  const std::string path = xml_file("invoice.xml", kInvoiceXml);
  ASSERT_TRUE(parse(path).ok());
  EXPECT_TRUE(tree_is(kInvoiceTree));
  const std::string text = out.str();
  EXPECT_EQ(text.rfind(path + " size: 0.0002MB\nUnknown file pattern name\nUnknown morphology for folder\n"
                              "Morphology analysis...\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("Selected section: invoice\nSelected sub-section: main\n"), std::string::npos);
  EXPECT_NE(text.find("Parsing time: 0:00:0"), std::string::npos);
  EXPECT_FALSE(ctx.doc.detected_since_parse);
  EXPECT_TRUE(ctx.doc.unknown_tag_list.empty()) << text;
}

TEST_F(ParseDriver, SameTextIsSkippedButDetectionRuns) {
  open();
  const std::string a = xml_file("a.xml", kInvoiceXml);
  const std::string b = xml_file("b.xml", kInvoiceXml);
  ASSERT_TRUE(parse(a).ok());
  const Value first_tree = ctx.doc.data;
  out.str("");
  ASSERT_TRUE(parse(a).ok());
  EXPECT_NE(out.str().find("Morphology analysis..."), std::string::npos);
  EXPECT_NE(out.str().find("[Warning] File already parsed!\n"), std::string::npos);
  EXPECT_EQ(out.str().find("Parsing time:"), std::string::npos);
  EXPECT_TRUE(ctx.doc.data.same_storage(first_tree));

  // Another file with the same text counts as the same.
  out.str("");
  ASSERT_TRUE(parse(b).ok());
  EXPECT_NE(out.str().find("[Warning] File already parsed!\n"), std::string::npos);

  // A rule generator makes the next parse run again.
  grow_rules_generator(ctx, "inv", "invoice", to_block("line: [\"Line\"] tax: [\"Tax\"] note: [\"Note\"]"));
  out.str("");
  ASSERT_TRUE(parse(b).ok());
  EXPECT_EQ(out.str().find("[Warning] File already parsed!"), std::string::npos);
  EXPECT_FALSE(ctx.doc.data.same_storage(first_tree));
  EXPECT_TRUE(tree_is(kInvoiceTree));
}

TEST_F(ParseDriver, RememberedPatternSkipsDetection) {
  settings("use-same-morphology-for-same-file-name-pattern: true");
  open();
  ASSERT_TRUE(parse(xml_file("invoice_0001.xml", kInvoiceXml)).ok());
  EXPECT_NE(out.str().find("Detected file pattern: invoice\n"), std::string::npos);
  out.str("");
  ASSERT_TRUE(parse(xml_file("INVOICE_0002.xml", "<Invoice><Number>18</Number></Invoice>")).ok());
  EXPECT_NE(out.str().find("File pattern name. Known morphology: invoice main\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Morphology analysis..."), std::string::npos);
  EXPECT_TRUE(tree_is("number: \"18\" date: none"));
}

// The window's Morphology button reads the file as the parse does: a text the
// parse refuses is refused before detection, with the same message, and
// neither the file-name pattern nor the folder is remembered for it.
TEST_F(ParseDriver, MorphologyButtonRefusesWhatTheParseRefusesAndRemembersNothing) {
  settings("use-same-morphology-for-same-file-name-pattern: true\n"
           "use-same-morphology-for-all-files-in-folder: true");
  open();
  static constexpr char kWithNul[] = "<Invoice><Number>1\0002</Number></Invoice>";
  struct Case {
    std::string name, text, error, reason;
  };
  const Case cases[] = {
      {"invoice_0001.xml", "<Invoice><Number>caf\xE9</Number></Invoice>", "Invalid-UTF-8",
       "[ERROR] File is not valid UTF-8: {} (first bad byte at offset 20)\n"},
      {"invoice_0002.xml", std::string(kWithNul, sizeof kWithNul - 1), "NUL-Character",
       "[ERROR] File holds a NUL character, which XML does not allow: {} (at offset 18)\n"},
  };
  const std::string sibling = xml_file("invoice_0003.xml", kInvoiceXml);
  for (const Case& c : cases) {
    const std::string path = xml_file(c.name, c.text);
    std::string reason = c.reason;
    reason.replace(reason.find("{}"), 2, path);
    out.str("");
    ctx.run.file_full_path = path;
    const Status status = detect_template(ctx);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message, c.error);
    EXPECT_EQ(out.str(), "Morphology analysis...\nReading: " + path + "\n" + reason);
    EXPECT_FALSE(ctx.doc.section_name.has_value());
    // The parse refuses it with the same words.
    out.str("");
    EXPECT_EQ(parse(path).error().message, c.error);
    EXPECT_NE(out.str().find(reason), std::string::npos) << out.str();
    ctx.run.file_full_path = sibling;
    EXPECT_FALSE(if_known_morphology(ctx)) << c.name;
  }
  // A file that is fit is detected and remembered for its siblings.
  ctx.run.file_full_path = sibling;
  ASSERT_TRUE(detect_template(ctx).ok());
  EXPECT_EQ(ctx.doc.section_name, "invoice");
  ctx.run.file_full_path = xml_file("invoice_0004.xml", kInvoiceXml);
  ctx.doc.section_name.reset();
  EXPECT_TRUE(if_known_morphology(ctx));
  EXPECT_EQ(ctx.doc.section_name, "invoice");
}

// Templates and rules are read when the project opens, not for every file:
// files changed behind the program's back count from the next opening on,
// while a rule written through the program counts at once.
TEST_F(ParseDriver, TemplatesAndRulesAreReadAtOpeningNotPerFile) {
  open();
  templates("invoice: #[main: #[other: none]]");
  rule("tags-matching-rules.vel", "invoice: #[other: [\"Invoice Number\"]]");
  ASSERT_TRUE(parse(xml_file("a.xml", kInvoiceXml)).ok());
  EXPECT_TRUE(tree_is(kInvoiceTree));
  ASSERT_TRUE(parse(xml_file("b.xml", "<Invoice><Number>18</Number></Invoice>")).ok());
  EXPECT_TRUE(tree_is("number: \"18\" date: none"));

  // The next opening reads the files as they are now.
  open();
  ASSERT_TRUE(parse(xml_file("c.xml", "<Invoice><Number>19</Number></Invoice>")).ok());
  EXPECT_TRUE(tree_is("other: \"19\""));

  // Through the program: a grow rule written, in the file and in what the
  // next file is read with.
  grow_rules_generator(ctx, "inv", "invoice", to_block("other: [\"Other\"]"));
  const Value* section = ctx.project.grow_rules.map_data().find("invoice");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(mold(*section), "[\n    other: [\"Other\"]\n]");
}

// A pass makes the casting and extraction rules ready once for all its
// values; rules changed before the next parse count for that parse, whether
// written through the program or changed where they are held.
TEST_F(ParseDriver, CastingAndExtractionRulesChangedBetweenTwoParsesCountForTheSecond) {
  open();
  auto lines = [](const char* qty_a, const char* qty_b) {
    return std::string("line: [sku: \"A\" qty: ") + qty_a + " tax: [rate: \"20\"]] line: [sku: \"B\" qty: " + qty_b +
           "] note: [text: \"paid\"] line: [sku: \"C\" qty: none tax: [rate: \"5\"]]";
  };
  complex_extract_rules_generator(ctx, "inv", "invoice", to_block("number: [date: [take tag-value 1]]"));
  tag_casting_rules_generator(ctx, "inv", "invoice", to_block("integer-list: [[to-integer to-float] [\"qty\"]]"));
  ASSERT_TRUE(parse(xml_file("a.xml", kInvoiceXml)).ok());
  EXPECT_TRUE(tree_is("number: \"17\" date: \"1\" " + lines("2", "1")));

  complex_extract_rules_generator(ctx, "inv", "invoice", to_block("number: [date: [skip tag-value 1]]"));
  tag_casting_rules_generator(ctx, "inv", "invoice", to_block("float-list: [[to-float] [\"qty\"]]"));
  ASSERT_TRUE(parse(xml_file("b.xml", kInvoiceXml)).ok());
  EXPECT_TRUE(tree_is("number: \"17\" date: \"7\" " + lines("2.0", "1.0")));

  // The same blocks, their words changed in place.
  const Value& body = ctx.project.complex_extract_rules.map_data().find("invoice")->items()[1].items()[1];
  body.items() = to_block("join {n} tag-value").items();
  const Value& action = ctx.project.tag_casting_rules.map_data().find("invoice")->items()[1].items()[0];
  action.items() = to_block("to-integer to-float").items();
  ASSERT_TRUE(parse(xml_file("c.xml", std::string(kInvoiceXml) + " ")).ok());
  EXPECT_TRUE(tree_is("number: \"17\" date: \"n17\" " + lines("2", "1")));
}

TEST_F(ParseDriver, TagPairLeavesTheTreeButNotTheTemplate) {
  templates("invoice: #[main: #[tag: \"update_invoice\" number: none]]");
  open();
  ASSERT_TRUE(parse(xml_file("t.xml", "<Invoice><Number>9</Number></Invoice>")).ok());
  EXPECT_TRUE(tree_is("number: \"9\""));
  ASSERT_TRUE(ctx.doc.data_pointer.is_map());
  EXPECT_NE(ctx.doc.data_pointer.map_data().find("tag"), nullptr);
  // The template is the chosen one itself, not a copy.
  EXPECT_TRUE(ctx.doc.data_pointer.same_storage(
      *ctx.project.data_templates.map_data().find("invoice")->map_data().find("main")));
}

TEST_F(ParseDriver, UnknownTagsAlertComesBeforeMovesAndStayWithTheirDocument) {
  rule("node-move-rules.vel", "invoice: [Missing data]");
  open();
  ASSERT_TRUE(parse(xml_file("u.xml", "<Invoice><Number>1</Number><Extra>x</Extra></Invoice>")).ok());
  const auto alert = line_of("[WARINING] Telegramm loggining is turn off");
  const auto move = line_of("[ERROR] Can't find tag that you are trying to pop-up:  Missing");
  ASSERT_NE(alert, std::string::npos) << out.str();
  ASSERT_NE(move, std::string::npos) << out.str();
  EXPECT_LT(alert, move);
  EXPECT_EQ(ctx.doc.unknown_tag_list, (std::vector<std::string>{"[\"Invoice\" \"Extra\"]"}));

  // The next file's document starts without them.
  ASSERT_TRUE(parse(xml_file("v.xml", "<Invoice><Number>2</Number></Invoice>")).ok());
  EXPECT_TRUE(ctx.doc.unknown_tag_list.empty());
}

TEST_F(ParseDriver, Failures) {
  open();
  // No file.
  EXPECT_EQ(parse(folder.folder() + "none.xml").error().message, "File-Not-Found");
  EXPECT_NE(out.str().find("[ERROR] File do not exists: " + folder.folder() + "none.xml\n"), std::string::npos);
  // Not UTF-8: refused with the offset of the first bad byte, tree untouched.
  ctx.doc.data = to_block("kept: 1");
  out.str("");
  const std::string bad = xml_file("bad.xml", "<Invoice><Number>\xC3\x28</Number></Invoice>");
  EXPECT_EQ(parse(bad).error().message, "Invalid-UTF-8");
  EXPECT_EQ(out.str(), bad + " size: 0.0MB\n[ERROR] File is not valid UTF-8: " + bad + " (first bad byte at offset 17)\n");
  EXPECT_TRUE(tree_is("kept: 1"));
  // A NUL character is valid UTF-8 but no XML: refused the same way.
  out.str("");
  static constexpr char kWithNul[] = "<Invoice><Number>1\0002</Number></Invoice>";
  const std::string nul = xml_file("nul.xml", std::string(kWithNul, sizeof kWithNul - 1));
  EXPECT_EQ(parse(nul).error().message, "NUL-Character");
  EXPECT_EQ(out.str(), nul + " size: 0.0MB\n[ERROR] File holds a NUL character, which XML does not allow: " + nul +
                           " (at offset 18)\n");
  EXPECT_TRUE(tree_is("kept: 1"));
  // A file cut while it is read (after its size was taken) is refused, not
  // read from the piece that is left.
  out.str("");
  static std::string shrinking;
  shrinking = xml_file("shrinking.xml", "<Invoice><Number>17</Number><Note>paid</Note></Invoice>");
  FileText::before_reading = [](int) { ASSERT_EQ(::truncate(shrinking.c_str(), 29), 0); };
  const Status cut = parse(shrinking);
  FileText::before_reading = nullptr;
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, ErrorKind::FileChanged);
  EXPECT_EQ(out.str(), shrinking + " size: 0.0001MB\n[ERROR] File changed while it was read: " + shrinking + "\n");
  EXPECT_TRUE(tree_is("kept: 1"));
  // An empty file says so.
  out.str("");
  const std::string empty = xml_file("empty.xml", "");
  EXPECT_EQ(parse(empty).error().kind, ErrorKind::FileEmpty);
  EXPECT_NE(out.str().find("[ERROR] File is empty: " + empty + "\n"), std::string::npos) << out.str();
  // A file that cannot be read is alerted as such, not as a missing one.
  struct StatusLine : WindowPort {
    bool is_loaded() const override { return true; }
    void open_main_window(Context&) override {}
    void run_event_loop(Context&) override {}
    void set_status(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
  } window;
  ctx.window = &window;
  const Status folder_parsed = parse(folder.folder());
  ctx.window = nullptr;
  EXPECT_EQ(folder_parsed.error().kind, ErrorKind::FileNotReadable);
  EXPECT_EQ(window.shown, std::vector<std::string>{"File-Not-Readable"});
  // No project open.
  Context fresh(out);
  out.str("");
  EXPECT_EQ(parse_file(fresh).error().kind, ErrorKind::NoProject);
  EXPECT_EQ(out.str(), "You should open Project before start parsing\n");
}

TEST_F(ParseDriver, TemplateThatIsNoMapStopsTheParse) {
  const std::pair<const char*, const char*> cases[] = {
      {"invoice: #[main: 5]", "section invoice sub-section main"},
      {"invoice: #[main: #[number: none]] other: [x: none]", "section other"},
  };
  for (const auto& [bad, place] : cases) {
    templates(bad);
    open();
    EXPECT_EQ(parse(xml_file("m.xml", kInvoiceXml)).error().message, "Wrong-Data-Template") << bad;
    EXPECT_NE(out.str().find(std::string("[ERROR] Data template is not a map: ") + place + "\n"), std::string::npos)
        << out.str();
  }
}

TEST_F(ParseDriver, GuidMarkersAndConstantsInTheTree) {
  // Markers before and after the filled slots, at the top and in grown
  // nodes, all get the file's GUID; words, paths and parens are copied.
  templates(
      "invoice: #[main: #[uid: #guid number: none kind: invoice route: a/b calc: (1 + 2) tail: #guid "
      "line: [lg: #guid sku: none w: pc p: x/y q: (3) end: #guid]]]");
  open();
  ASSERT_TRUE(parse(xml_file("g.xml", "<Invoice><Number>7</Number><Line><Sku>A</Sku></Line></Invoice>")).ok());
  ASSERT_TRUE(ctx.doc.file_guid.has_value());
  const std::string g = "\"" + *ctx.doc.file_guid + "\"";
  EXPECT_TRUE(tree_is("uid: " + g + " number: \"7\" kind: invoice route: a/b calc: (1 + 2) tail: " + g +
                      " line: [lg: " + g + " sku: \"A\" w: pc p: x/y q: (3) end: " + g + "]"));
}

TEST_F(ParseDriver, UnknownChainsAreBoundedPerFile) {
  open();
  // Every value of a document of unclosed elements has a new, longer chain.
  std::string deep = "<Invoice><Number>1</Number>";
  for (int i = 0; i < 12000; ++i) deep += "<e>v";
  ASSERT_TRUE(parse(xml_file("deep.xml", deep)).ok());
  const auto& chains = ctx.doc.unknown_tag_list;
  ASSERT_FALSE(chains.empty());
  std::size_t bytes = 0;
  for (const std::string& chain : chains) bytes += chain.size();
  EXPECT_LE(bytes, std::size_t(5) << 20);
  EXPECT_LT(chains.size(), 12000u);
  // The first ones are kept as they are, each once.
  EXPECT_EQ(chains[0], "[\"Invoice\" \"e\"]");
  EXPECT_EQ(chains[1], "[\"Invoice\" \"e\" \"e\"]");
  const std::string warning = "[WARNING] Unknown tag chains of the file past 10000 chains or 4 MB are not recorded\n";
  const std::string printed = out.str();
  ASSERT_NE(printed.find(warning), std::string::npos) << printed.substr(0, 2000);
  EXPECT_EQ(printed.find(warning), printed.rfind(warning)) << "said once";

  // Many short chains: the count is the bound.
  out.str("");
  ctx.doc.unknown_tag_list.clear();
  std::string wide = "<Invoice><Number>1</Number>";
  for (int i = 0; i < 10050; ++i) wide += "<u" + std::to_string(i) + ">v</u" + std::to_string(i) + ">";
  ASSERT_TRUE(parse(xml_file("wide.xml", wide + "</Invoice>")).ok());
  EXPECT_EQ(ctx.doc.unknown_tag_list.size(), 10000u);
}

// A document that fills no slot of the chosen template is none of its
// documents: an error naming the file, an empty tree, and the same again
// when the same text is asked for again.
TEST_F(ParseDriver, FileThatFillsNoSlotIsNoDocument) {
  open();
  for (const char* text : {"<foo><bar>1</bar></foo>", "<Invoice><Line><Sku></Sku></Line><Other>x</Other></Invoice>",
                           "<Invoice/>"}) {
    SCOPED_TRACE(text);
    const std::string path = xml_file("empty-of-slots.xml", text);
    for (int time = 0; time < 2; ++time) {
      out.str("");
      const Status parsed = parse(path);
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().kind, ErrorKind::NoDataTemplate);
      const std::string line = "[ERROR] No data template fits the file: " + path +
                               " (it fills no slot of the chosen template)\n";
      const std::string printed = out.str();
      ASSERT_NE(printed.find(line), std::string::npos) << printed;
      EXPECT_EQ(printed.find("[ERROR]"), printed.rfind("[ERROR]")) << printed;
      EXPECT_TRUE(tree_is(""));
    }
  }
  // One value that fills a slot makes a document.
  ASSERT_TRUE(parse(xml_file("one-slot.xml", "<Invoice><Number>5</Number></Invoice>")).ok());
  EXPECT_TRUE(tree_is("number: \"5\" date: none"));
}

// The memory of detected templates learns only from files that a template
// fits: one that fills no slot (of any template, or of the one chosen for it)
// leaves it as it was, and the next file of its name pattern and folder is
// detected on its own.
TEST_F(ParseDriver, FileThatFillsNoSlotIsNotRemembered) {
  templates(
      "invoice: #[main: #[number: none date: none line: [sku: none qty: none tax: [rate: none]] "
      "note: [text: none]]] order: #[head: #[ref: none]]");
  rule("tags-matching-rules.vel",
       "invoice: #[number: [\"Invoice Number\"] sku: [\"Invoice Line Sku\" \"Invoice Item Sku\"] "
       "qty: [\"Invoice Line Qty\"] rate: [\"Invoice Line Tax Rate\"] text: [\"Invoice Note\"]] "
       "order: #[ref: [\"Order Ref\"]]");
  ignores("order", "");
  settings("use-same-morphology-for-same-file-name-pattern: true\n"
           "use-same-morphology-for-all-files-in-folder: true");
  open();
  std::filesystem::create_directories(folder.folder() + "in");
  // The first fills no template; the second fills one slot in detection,
  // which places a value anywhere in a template, and none in the read, where
  // a sku goes only into a line that grew.
  for (const char* text : {"<fontconfig/>", "<Invoice><Item><Sku>A</Sku></Item></Invoice>"}) {
    SCOPED_TRACE(text);
    out.str("");
    EXPECT_EQ(parse(xml_file("in/invoice_0001.xml", text)).error().kind, ErrorKind::NoDataTemplate);
    EXPECT_NE(out.str().find("Detected file pattern: invoice\n"), std::string::npos) << out.str();
    EXPECT_EQ(mold(ctx.run.files_pattern_names_map), mold(Value::map()));
    EXPECT_EQ(mold(ctx.run.folders_morphology), mold(Value::map()));
  }
  // The window's button, on a file that fills no slot, leaves an entry made
  // by a file that was fit as it stood.
  ASSERT_TRUE(parse(xml_file("in/invoice_0002.xml", kInvoiceXml)).ok());
  const std::string learned = mold(ctx.run.files_pattern_names_map);
  ctx.run.file_full_path = xml_file("in/invoice_0003.xml", "<fontconfig/>");
  ASSERT_TRUE(detect_template(ctx).ok());
  EXPECT_EQ(ctx.doc.section_name, "order");  // the last of the equal counts
  EXPECT_EQ(mold(ctx.run.files_pattern_names_map), learned);
  ctx.doc.section_name.reset();
  EXPECT_TRUE(if_known_morphology(ctx));
  EXPECT_EQ(ctx.doc.section_name, "invoice");
}

TEST_F(ParseDriver, PathsThatCannotBeReadSayWhy) {
  open();
  ctx.doc.data = to_block("kept: 1");
  const std::string dir = folder.folder() + "dir.xml";
  std::filesystem::create_directory(dir);
  const std::string loop = folder.folder() + "loop.xml";
  std::filesystem::create_symlink(loop, loop);
  for (const auto& [path, reason] : {std::pair{dir, "is a folder"}, std::pair{loop, "Too many levels of symbolic links"}}) {
    out.str("");
    EXPECT_FALSE(parse(path).ok()) << path;
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1),
              "[ERROR] File can not be read: " + path + " (" + reason + ")\n");
    EXPECT_EQ(out.str().find("File do not exists"), std::string::npos);
  }
  EXPECT_TRUE(tree_is("kept: 1"));
}

TEST_F(ParseDriver, NoTemplateGivesNoTree) {
  templates("");
  open();
  ctx.doc.data = to_block("stale: 1");
  EXPECT_EQ(parse(xml_file("n.xml", kInvoiceXml)).error().message, "No-Data-Template");
  EXPECT_NE(out.str().find("[ERROR] No data template chosen for the file: "), std::string::npos);
  EXPECT_TRUE(ctx.doc.data.items().empty());
  EXPECT_FALSE(ctx.doc.section_name.has_value());
}

TEST_F(ParseDriver, DetectionCountsGuidsMatchesSeveralSectionsAndRepeatsItself) {
  templates(
      "invoice: #[main: #[number: none date: none] other: #[uid: #guid nothing: none]] "
      "copy: #[only: #[num: none]] unrelated: #[u: #[z: none]]");
  rule("tags-matching-rules.vel",
       "invoice: #[number: [\"Invoice Number\"]] copy: #[num: [\"invoice number\"]] unrelated: #[]");
  ignores("copy", "");
  open();
  ctx.run.file_full_path = xml_file("d.xml", "<Invoice><Number>17</Number><X>1</X><X>2</X></Invoice>");
  ASSERT_TRUE(detect_template(ctx).ok());
  const Value stat = calculate_filling_data_templates(ctx.project);
  EXPECT_EQ(mold(stat), mold(to_map(to_block(
                            "invoice: #[main: #[filled-count: 1] other: #[filled-count: 1]] "
                            "copy: #[only: #[filled-count: 1]] unrelated: #[u: #[filled-count: 0]]"))));
  // All three tie: the last tied sub-section is chosen.
  EXPECT_EQ(ctx.doc.section_name, "copy");
  // The second pass reports an unmatched chain once.
  EXPECT_EQ(ctx.doc.unknown_tag_list, (std::vector<std::string>{"[\"Invoice\" \"X\"]"}));
  const std::string first_run = mold(stat);
  ASSERT_TRUE(detect_template(ctx).ok());
  EXPECT_EQ(mold(calculate_filling_data_templates(ctx.project)), first_run);
}

TEST(ParseDriverText, SizeAndTime) {
  EXPECT_EQ(size_in_megabytes(1048576), "1.0MB");
  EXPECT_EQ(size_in_megabytes(0), "0.0MB");
  EXPECT_EQ(size_in_megabytes(1234567), "1.1774MB");
  EXPECT_EQ(size_in_megabytes(3 * 1048576 / 2), "1.5MB");
  EXPECT_EQ(elapsed_time_text(3725.25), "1:02:05.250000");
}

}  // namespace
}  // namespace korvane
