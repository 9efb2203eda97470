// Node moves and injection as the parse driver applies them after the read
// pass, for a database target and for the NoSQL target.
#include <gtest/gtest.h>

#include <fstream>

#include "notation/notation.h"
#include "project/new_project.h"
#include "app/open_project.h"
#include "project/project_files.h"
#include "app/parse_file.h"
#include "xml/xml_fixture.h"

namespace korvane {
namespace {

// Builds a project "p" in a temporary folder whose files map the XML's Org, Lot/N and Contact/Name
// to slots, let lot and contact grow, move contact into the lot, and spread org below the root.
class PostPassRules : public ::testing::Test {
 protected:
  // The context writes its messages to out, which parse_with_target prints when parsing fails.
  PostPassRules() : ctx(out) {
    ctx.app_data_folder = folder.folder();
    ctx.log_folder = folder.folder() + "/logs";
    create_new_project(ctx, "p");
    write("templates/data-templates.vel", "sec: #[main: #[org: none lot: [n: none] contact: [name: none]]]");
    write("rules/tags-matching-rules.vel",
          "sec: #[org: [\"Doc Org\"] n: [\"Doc Lot N\"] name: [\"Doc Contact Name\"]]");
    write("rules/grow-rules.vel", "sec: [lot: [\"Lot\"] contact: [\"Contact\"]]");
    write("rules/node-move-rules.vel", "sec: [contact: data/lot]");
    write("rules/injection-rules.vel",
          "sec: [inject-tag-to-every-children: [org] enumerate-nodes: [] change-value-for-this-tag: [] "
          "injection-tag-and-recipients: []]");
    write("ignores/sec.txt", "");
    xml = folder.folder() + "doc.xml";
    // Two Lot elements and one Contact after them, so the move rule has a contact to move and two
    // lots to choose from.
    std::ofstream(xml, std::ios::binary)
        << "<Doc><Org>ACME</Org><Lot><N>1</N></Lot><Lot><N>2</N></Lot><Contact><Name>x</Name></Contact></Doc>";
  }

  void write(const std::string& relative, const std::string& text) {
    write_text_file(project_folder(ctx.app_data_folder, "p") + "/" + relative, text);
  }

  // The target-database line is appended after the config template, then the project is reopened
  // with the no-UI arguments before parsing the file.
  void parse_with_target(const std::string& target) {
    write("config.txt", std::string(config_txt_template()) + "\ntarget-database: \"" + target + "\"\n");
    ctx.args = {"-proj=p", "-noui"};
    open_project(ctx, "p");
    ctx.run.file_full_path = xml;
    ASSERT_TRUE(parse_file(ctx).ok()) << out.str();
  }

  ::testing::AssertionResult tree_is(std::string_view expected) {
    Value want = to_block(expected);
    if (strict_equal(ctx.doc.data, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "tree:     " << mold(ctx.doc.data) << "\nexpected: " << mold(want);
  }

  testing::TempFolder folder;
  std::ostringstream out;
  Context ctx;
  std::string xml;
};

TEST_F(PostPassRules, DatabaseTargetGetsMovesThenInjection) {
  // data/lot resolves to the first lot, so contact moves there; the injection afterwards spreads
  // org into both lots and into the moved contact.
  parse_with_target("SQLite");
  EXPECT_TRUE(tree_is(R"(
    org: "ACME"
    lot: [org: "ACME" n: "1" contact: [org: "ACME" name: "x"]]
    lot: [org: "ACME" n: "2"]
  )"));
}

TEST_F(PostPassRules, NoSqlTargetGetsMovesButNoInjection) {
  // The move still happens, but org is spread nowhere.
  parse_with_target("nosql");  // compared without regard to case
  EXPECT_TRUE(tree_is(R"(
    org: "ACME"
    lot: [n: "1" contact: [name: "x"]]
    lot: [n: "2"]
  )"));
}

}  // namespace
}  // namespace korvane
