// The rule generators, the section fan-outs and "Add to Rules".
#include <sys/inotify.h>
#include <unistd.h>

#include <map>

#include "base/errors.h"
#include "notation/notation.h"
#include "project/loaders.h"
#include "app/open_project.h"
#include "project/rule_writers.h"
#include "project/tags_matching.h"
#include "project_fixture.h"

namespace korvane {
namespace {

using testing::DataFolderTest;
using testing::FakeWindow;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// The six rule files that hold each section as a block; the tag-matching file holds maps (#[]) and
// is checked apart from them.
const char* const kSixBlockFiles[] = {"complex-extract-rules.vel", "grow-rules.vel",      "db-uniq-keys-constraints-rules.vel",
                                      "injection-rules.vel",       "tags-casting-rules.vel", "node-move-rules.vel"};

// Fixture for the rule generators, which write into the data folder's rule files.
class RuleFilesTest : public DataFolderTest {
 protected:
  // The project demo with the sections notice and other in its templates,
  // opened, so that every rule file holds both sections empty.
  void open_two_section_project() {
    // Opening adds both template sections to every rule file; the output it prints is then
    // cleared.
    make_project("demo", testing::kTwoSections);
    open_project(ctx, "demo");
    out.str("");
  }
};

// Opening the project is what fills the rule files; nothing is written into them before.
TEST_F(RuleFilesTest, OpeningAddsEveryTemplateSectionToEveryRuleFile) {
  make_project("demo", testing::kTwoSections);
  open_project(ctx, "demo");

  // Sections are written one per line, each line but the last ending with " \n".
  for (const char* f : kSixBlockFiles) EXPECT_EQ(read_file(rule_path(f)), "notice: [] \nother: []") << f;
  EXPECT_EQ(read_file(rule_path("tags-matching-rules.vel")), "notice: #[] \nother: #[]");

  // The expected lines run section by section and, within a section, file by file; grow never
  // prints a "Rule added" line.
  std::string expected = "Opening project: demo\n";
  for (const char* section : {"notice", "other"})
    for (const char* f : {"complex-extract-rules.vel", "db-uniq-keys-constraints-rules.vel", "injection-rules.vel",
                          "tags-casting-rules.vel", "node-move-rules.vel", "tags-matching-rules.vel"})
      expected += std::string("Rule added: ") + f + " section-name: " + section + "\n";
  // Only the start of the output is compared, so lines printed after these are not checked.
  EXPECT_EQ(out.str().substr(0, expected.size()), expected);
  EXPECT_EQ(out.str().find("[ERROR]"), std::string::npos) << out.str();

  // All seven maps in memory hold both sections, in template order.
  for (const Value* rules : {&ctx.project.tags_matching_rules, &ctx.project.tag_casting_rules,
                             &ctx.project.db_uniq_keys_constraints_rules, &ctx.project.complex_extract_rules,
                             &ctx.project.injection_rules, &ctx.project.node_move_rules, &ctx.project.grow_rules}) {
    ASSERT_EQ(rules->map_data().size(), 2u);
    EXPECT_EQ(rules->map_data().entries()[0].first.text(), "notice");
    EXPECT_EQ(rules->map_data().entries()[1].first.text(), "other");
  }
  // Tag-matching sections are maps, while the other files hold blocks.
  EXPECT_TRUE(ctx.project.tags_matching_rules.map_data().find("notice")->is_map());
  EXPECT_TRUE(ctx.project.grow_rules.map_data().find("notice")->is_block());
}

TEST_F(RuleFilesTest, OpeningKeepsSectionsThatRuleFilesAlreadyHave) {
  make_project("demo", testing::kTwoSections);
  // The grow file already has other, with a rule of its own.
  write_file(rule_path("grow-rules.vel"), "other: [\n    lines: [\"line\"]\n]");
  open_project(ctx, "demo");
  // The existing section keeps its place and its content, and the missing one is appended after
  // it.
  EXPECT_EQ(read_file(rule_path("grow-rules.vel")), "other: [\n    lines: [\"line\"]\n] \nnotice: []");
}

TEST_F(RuleFilesTest, OpeningWritesEachRuleFileOnceWhateverTheNumberOfSections) {
  // With 2000 sections, each of the seven files must get one write, not one per section.
  constexpr int kSections = 2000;
  std::string templates = "#[\n";
  for (int i = 0; i < kSections; ++i) templates += "    s" + std::to_string(i) + ": #[main: #[x: none]]\n";
  make_project("demo", templates + "]");
  write_file(rule_path("grow-rules.vel"), "s5: [\n    lines: [\"line\"]\n]");
  // The name is set directly instead of opening, so the call below is the only thing that writes.
  ctx.project.project_name = "demo";

  // The system tells of every file finished or renamed into the folder.
  const std::string rules = rule_path("grow-rules.vel").parent_path().string();
  // Non-blocking, so once the queue is drained read returns -1 and the loop below ends.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Close-after-write catches files written in place, and moved-to catches a temporary file
  // renamed onto the name.
  ASSERT_GE(::inotify_add_watch(watch, rules.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
  add_section_to_all_rules_that_exists_in_data_templates(ctx);
  std::map<std::string, int> writes;  // a rename onto the name, or a write in place
  // Aligned so the buffer can be read as inotify_event headers; 64 KiB holds many events per read.
  alignas(inotify_event) char buffer[1 << 16];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    // Each event is a header followed by len bytes of name, so the next event starts after both.
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // Events with no name are about the folder itself and are not counted.
      if (event->len > 0) ++writes[event->name];
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);

  // once marks each file in the folder with 1; written copies, for the same names, the number of
  // events seen.
  std::map<std::string, int> once, written;
  for (const auto& entry : fs::directory_iterator(rules)) once[entry.path().filename().string()] = 1;
  // Seven: the six block files plus the tag-matching file.
  EXPECT_EQ(once.size(), 7u);  // no temporary file left beside them
  for (const auto& [name, count] : once) written[name] = writes[name];
  // Equal maps mean every file got exactly one event.
  EXPECT_EQ(written, once);
  for (const auto& [name, count] : once) {
    const Value sections = to_map(load_file(rule_path(name).string()));
    ASSERT_EQ(sections.map_data().size(), static_cast<std::size_t>(kSections)) << name;
    // The last section is s1999, so the template order is kept even for the files written fresh.
    EXPECT_EQ(sections.map_data().entries().back().first.text(), "s1999") << name;
  }
  // A section the file had keeps its place and its rules.
  const std::string kept = "s5: [\n    lines: [\"line\"]\n] \ns0: [] \ns1: [] \n";
  EXPECT_EQ(read_file(rule_path("grow-rules.vel")).substr(0, kept.size()), kept);
}

TEST_F(RuleFilesTest, GrowRulesGeneratorWritesTheSectionFirstAndForgetsTheChecksum) {
  open_two_section_project();
  ctx.doc.file_checksum = "1A2B3C4D";
  // The content replaces notice's empty block, and its key goes on its own line.
  grow_rules_generator(ctx, "demo", "notice", to_block("parcels: [\"parcel\" \"parcel-line\"]"));
  EXPECT_EQ(read_file(rule_path("grow-rules.vel")),
            "notice: [\n"
            "    parcels: [\"parcel\" \"parcel-line\"]\n"
            "] \n"
            "other: []");
  // The grow generator prints nothing, yet clears the checksum.
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(ctx.doc.file_checksum.has_value());
}

TEST_F(RuleFilesTest, AddedChainsJoinTheMatchingRuleAndLeaveTheUnknownList) {
  open_two_section_project();
  ctx.doc.section_name = "notice";
  // The unknown list holds chains as text; both start with the section's tag.
  ctx.doc.unknown_tag_list = {"[\"notice\" \"number\"]", "[\"notice\" \"num\"]"};
  ctx.doc.file_checksum = "1A2B3C4D";

  // The typed key and picked row 0 store that row's chain under number and take the row out of the
  // unknown list; nullopt comes back.
  EXPECT_EQ(add_tag_chain_to_rules(ctx, std::string("number"), 0), std::nullopt);
  EXPECT_EQ(ctx.doc.unknown_tag_list, std::vector<std::string>{"[\"notice\" \"num\"]"});
  // Row 0 is now the second chain, which joins the same key.
  EXPECT_EQ(add_tag_chain_to_rules(ctx, std::string("number"), 0), std::nullopt);
  EXPECT_TRUE(ctx.doc.unknown_tag_list.empty());

  // In this form each chain is on its own line, and the sections are separated by "]\n" with no
  // blank.
  const std::string form_written =
      "notice: #[\n"
      "    number: [\n"
      "        \"notice number\" \n"
      "        \"notice num\"\n"
      "    ]\n"
      "]\n"
      "other: #[]";
  EXPECT_EQ(read_file(rule_path("tags-matching-rules.vel")), form_written);
  // Adding a chain keeps the checksum, unlike the generators.
  EXPECT_EQ(ctx.doc.file_checksum, "1A2B3C4D");
  // No chain message here; below it is printed when the section was missing from the map in
  // memory.
  EXPECT_EQ(out.str().find("Chain was added"), std::string::npos);

  // The same map through the generator: removing a section the file lacks
  // rewrites it with the same sections.
  base_rules_generator(ctx, "demo", "third", {.remove_section = true});
  EXPECT_EQ(out.str(), "Rule added: tags-matching-rules.vel section-name: third\n");
  std::string saved = form_written;
  // The only change is the separator between sections, which becomes " \n".
  saved.replace(saved.find("]\nother"), 2, "] \n");
  EXPECT_EQ(read_file(rule_path("tags-matching-rules.vel")), saved);
  EXPECT_FALSE(ctx.doc.file_checksum.has_value());

  // Both forms read back as the same map.
  EXPECT_TRUE(equal(to_map(load(form_written)), to_map(load(saved))));
}

TEST_F(RuleFilesTest, PreventOverwriteLeavesAnExistingSectionUntouched) {
  open_two_section_project();
  const std::string before = "notice: [\n    invoice: [id]\n] \nother: []";
  write_file(rule_path("db-uniq-keys-constraints-rules.vel"), before);
  // NOTICE matches the existing notice despite its case, so with the option nothing is written and
  // nothing is printed.
  db_uniq_keys_constraints_rules_generator(ctx, "demo", "NOTICE", to_block("x: [y]"), {.prevent_overwrite = true});
  EXPECT_EQ(read_file(rule_path("db-uniq-keys-constraints-rules.vel")), before);
  EXPECT_EQ(out.str(), "");

  // An absent section is appended, keys one per line, and the message is printed.
  db_uniq_keys_constraints_rules_generator(ctx, "demo", "third", to_block("x: [y] z: [w]"), {.prevent_overwrite = true});
  const std::string third = "third: [\n    x: [y] \n    z: [w]\n]";
  EXPECT_EQ(read_file(rule_path("db-uniq-keys-constraints-rules.vel")), before + " \n" + third);
  EXPECT_EQ(out.str(), "Rule added: db-uniq-keys-constraints-rules.vel section-name: third\n");

  // Without the option the content replaces the section's, keys one per line.
  out.str("");
  // Without the option the content replaces notice's own and keeps its place before other.
  db_uniq_keys_constraints_rules_generator(ctx, "demo", "notice", to_block("x: [y] z: [w]"));
  EXPECT_EQ(read_file(rule_path("db-uniq-keys-constraints-rules.vel")),
            "notice: [\n    x: [y] \n    z: [w]\n] \nother: [] \n" + third);
}

TEST_F(RuleFilesTest, MarksAndMessagesPerGenerator) {
  open_two_section_project();
  const Value content = to_block("a: [1] b: [2]");  // no marks of its own

  // The complex extract generator writes the block on one line as given, while the next two put
  // each key on its own line.
  complex_extract_rules_generator(ctx, "demo", "notice", content);
  EXPECT_EQ(read_file(rule_path("complex-extract-rules.vel")), "notice: [a: [1] b: [2]] \nother: []");
  tag_casting_rules_generator(ctx, "demo", "notice", content);
  EXPECT_EQ(read_file(rule_path("tags-casting-rules.vel")), "notice: [\n    a: [1] \n    b: [2]\n] \nother: []");
  node_move_rules_generator(ctx, "demo", "notice", content);
  EXPECT_EQ(read_file(rule_path("node-move-rules.vel")), "notice: [\n    a: [1] \n    b: [2]\n] \nother: []");
  EXPECT_EQ(out.str(),
            "Rule added: complex-extract-rules.vel section-name: notice\n"
            "Rule added: tags-casting-rules.vel section-name: notice\n"
            "Rule added: node-move-rules.vel section-name: notice\n");
  // The caller's block keeps its marks.
  EXPECT_FALSE(content.items()[0].new_line());

  // In injection rules the nested change-value and recipient blocks also get one key per line,
  // while word lists stay inline.
  injection_rules_generator(ctx, "demo", "notice",
                            to_block("inject-tag-to-every-children: [] enumerate-nodes: [lines] "
                                     "change-value-for-this-tag: [a: [\"x\" \"y\"] b: [1 2]] "
                                     "injection-tag-and-recipients: [c: [n1] d: [n2]]"));
  EXPECT_EQ(read_file(rule_path("injection-rules.vel")),
            "notice: [\n"
            "    inject-tag-to-every-children: [] \n"
            "    enumerate-nodes: [lines] \n"
            "    change-value-for-this-tag: [\n"
            "        a: [\"x\" \"y\"] \n"
            "        b: [1 2]\n"
            "    ] \n"
            "    injection-tag-and-recipients: [\n"
            "        c: [n1] \n"
            "        d: [n2]\n"
            "    ]\n"
            "] \n"
            "other: []");
}

TEST_F(RuleFilesTest, AddingThenRemovingASectionInTheWindow) {
  open_two_section_project();
  // Every generator but grow's prints its line, in the order they run.
  const std::string third_messages =
      "Rule added: complex-extract-rules.vel section-name: third\n"
      "Rule added: db-uniq-keys-constraints-rules.vel section-name: third\n"
      "Rule added: injection-rules.vel section-name: third\n"
      "Rule added: tags-casting-rules.vel section-name: third\n"
      "Rule added: node-move-rules.vel section-name: third\n"
      "Rule added: tags-matching-rules.vel section-name: third\n";
  // Adding a section puts four empty keys in its injection rule and an empty map in the
  // tag-matching file.
  add_section_to_all_rules(ctx, "third");
  EXPECT_EQ(read_file(rule_path("injection-rules.vel")),
            "notice: [] \nother: [] \nthird: [\n"
            "    inject-tag-to-every-children: [] \n"
            "    enumerate-nodes: [] \n"
            "    change-value-for-this-tag: [] \n"
            "    injection-tag-and-recipients: []\n"
            "]");
  EXPECT_EQ(read_file(rule_path("tags-matching-rules.vel")), "notice: #[] \nother: #[] \nthird: #[]");
  EXPECT_EQ(out.str(), third_messages);
  // Six maps are loaded again; the tag-matching map in memory is not.
  for (const Value* rules : {&ctx.project.tag_casting_rules, &ctx.project.db_uniq_keys_constraints_rules,
                             &ctx.project.complex_extract_rules, &ctx.project.injection_rules,
                             &ctx.project.node_move_rules, &ctx.project.grow_rules})
    EXPECT_TRUE(rules->map_data().find("third"));
  EXPECT_FALSE(ctx.project.tags_matching_rules.map_data().find("third"));

  // "Add to Rules" for that section still works: the entry is made first.
  ctx.doc.section_name = "third";
  ctx.doc.unknown_tag_list = {"[\"doc\" \"total\"]"};
  out.str("");
  // Adding a chain makes the missing section entry first, then adds the chain and prints the
  // message.
  add_tag_chain_to_rules(ctx, std::string("total"), 0);
  EXPECT_EQ(out.str(), "Chain was added to tags-matching-rules: doc total\n");
  ASSERT_TRUE(ctx.project.tags_matching_rules.map_data().find("third"));

  out.str("");
  // Removing prints the same lines in the same order as adding did.
  remove_section_from_all_rules(ctx, "third");
  for (const char* f : kSixBlockFiles) EXPECT_EQ(read_file(rule_path(f)), "notice: [] \nother: []") << f;
  EXPECT_EQ(read_file(rule_path("tags-matching-rules.vel")), "notice: #[] \nother: #[]");
  EXPECT_EQ(out.str(), third_messages);
}

TEST_F(RuleFilesTest, MissingOrUnreadableRuleFileFailsWithoutWriting) {
  open_two_section_project();
  // Without the file the generator throws and creates none.
  fs::remove(rule_path("grow-rules.vel"));
  EXPECT_THROW(grow_rules_generator(ctx, "demo", "notice", Value::block()), Failure);
  EXPECT_FALSE(fs::exists(rule_path("grow-rules.vel")));

  // An unterminated section makes the file unreadable; the generator throws, the file stays as it
  // was and nothing is printed.
  write_file(rule_path("node-move-rules.vel"), "notice: [");
  EXPECT_THROW(node_move_rules_generator(ctx, "demo", "notice", Value::block()), Failure);
  EXPECT_EQ(read_file(rule_path("node-move-rules.vel")), "notice: [");
  EXPECT_EQ(out.str(), "");
}

TEST_F(RuleFilesTest, AddToRulesKeyHandling) {
  open_two_section_project();
  ctx.doc.section_name = "notice";
  struct Case {
    const char* typed;
    std::optional<std::size_t> picked;
    std::optional<std::string> field_after;
    const char* stored_key;  // nullptr: nothing is added
  };
  // A leading "-" or "~" is stripped, both when "-" comes first, but only "~" when it comes first;
  // blanks and tabs are trimmed; a one-character, empty, unpicked or out-of-range key adds nothing
  // and leaves its trimmed text in the field.
  const Case cases[] = {
      {"-price", 0, std::nullopt, "price"},
      {"~price", 0, std::nullopt, "price"},
      {"-~price", 0, std::nullopt, "price"},
      {"~-price", 0, std::nullopt, "-price"},
      {" \tnumber \n", 0, std::nullopt, "number"},
      {"  x  ", 0, "x", nullptr},          // one character
      {"", 0, "", nullptr},                // empty
      {"number", std::nullopt, "number", nullptr},  // no row picked
      {" number", 5, "number", nullptr},   // past the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Map and unknown list are reset for each case, so the cases do not depend on each other.
    ctx.project.tags_matching_rules = to_map(load("notice: #[] other: #[]"));
    ctx.doc.unknown_tag_list = {"[\"notice\" \"price\"]"};
    // The file is removed, so its existence afterwards shows whether the case wrote.
    fs::remove(rule_path("tags-matching-rules.vel"));
    // nullopt means the field is cleared; any other result is the text left in the field.
    EXPECT_EQ(add_tag_chain_to_rules(ctx, std::string(c.typed), c.picked), c.field_after);
    const MapData& notice = ctx.project.tags_matching_rules.map_data().find("notice")->map_data();
    if (!c.stored_key) {
      EXPECT_TRUE(notice.empty());
      EXPECT_EQ(ctx.doc.unknown_tag_list.size(), 1u);
      EXPECT_FALSE(fs::exists(rule_path("tags-matching-rules.vel")));
      continue;
    }
    ASSERT_EQ(notice.size(), 1u);
    // Strict equality checks that the key is a set-word with exactly the stored spelling.
    EXPECT_TRUE(strict_equal(notice.entries()[0].first, Value::set_word(c.stored_key)));
    EXPECT_TRUE(ctx.doc.unknown_tag_list.empty());
    EXPECT_TRUE(fs::exists(rule_path("tags-matching-rules.vel")));
  }
  // A field that holds none stops at once.
  EXPECT_EQ(add_tag_chain_to_rules(ctx, std::nullopt, 0), std::nullopt);
  EXPECT_EQ(ctx.doc.unknown_tag_list.size(), 1u);
}

}  // namespace
}  // namespace korvane
