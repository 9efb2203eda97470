// Documents at the edges of size, read by the parse driver from a project on
// disk: a hundred thousand nested elements, and one text value of 100 MB.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "notation/notation.h"
#include "project/new_project.h"
#include "app/open_project.h"
#include "project/project_files.h"
#include "app/parse_file.h"
#include "xml/xml_fixture.h"

namespace korvane::testing {
namespace {

class LargeDocument : public ::testing::Test {
 protected:
  // Initialises ctx with out, which is constructed first because it is declared before ctx; the
  // two member declarations must keep that order.
  LargeDocument() : ctx(out) {
    ctx.app_data_folder = folder.folder();
    ctx.log_folder = folder.folder() + "/logs";
    create_new_project(ctx, "big");
    const std::string project = project_folder(ctx.app_data_folder, "big") + "/";
    write_text_file(project + "config.txt",
                    std::string(config_txt_template()) + "use-same-morphology-for-same-file-name-pattern: false\n");
    write_text_file(project + "templates/data-templates.vel", "doc: #[main: #[title: none e: [v: none]]]");
    write_text_file(project + "rules/tags-matching-rules.vel", "doc: #[title: [\"Doc Title\"]]");
    write_text_file(project + "rules/grow-rules.vel", "doc: [e: [\"E\"]]");
    write_text_file(project + "ignores/doc.txt", "");
    ctx.args = {"-proj=big", "-noui"};
    open_project(ctx, "big");
    // Discards everything printed while the project was created and opened.
    out.str("");
  }

  // Points the run at the given file and parses it with the project opened in the constructor.
  Status parse(const std::string& path) {
    ctx.run.file_full_path = path;
    return parse_file(ctx);
  }

  TempFolder folder;
  std::ostringstream out;
  Context ctx;
};

TEST_F(LargeDocument, HundredThousandNestedElements) {
  constexpr int kDepth = 100000;
  const std::string path = folder.folder() + "nested.xml";
  {
    std::ofstream xml(path, std::ios::binary);
    xml << "<Doc><Title>t</Title>";
    for (int i = 0; i < kDepth; ++i) xml << "<E>";
    xml << "<V>deep</V>";
    for (int i = 0; i < kDepth; ++i) xml << "</E>";
    xml << "</Doc>";
  }
  ASSERT_TRUE(parse(path).ok());
  // Every E grows one more e at the top level, after the title.
  ASSERT_TRUE(ctx.doc.data.is_block());
  const Series& items = ctx.doc.data.items();
  // Each of the key and value pairs counts two items: title plus 100000 grown e entries gives 2 +
  // 200000 = 200002.
  ASSERT_EQ(items.size(), 2u + 2u * kDepth);
  EXPECT_EQ(items[1].text(), "t");
  EXPECT_EQ(key_name(items[items.size() - 2]), "e");
  // The innermost value's chain, a hundred thousand and two names deep,
  // matches nothing and is recorded once.
  ASSERT_EQ(ctx.doc.unknown_tag_list.size(), 1u);
  const std::string& chain = ctx.doc.unknown_tag_list[0];
  EXPECT_EQ(chain.rfind("[\"Doc\" \"E\" \"E\"", 0), 0u);
  EXPECT_EQ(chain.substr(chain.size() - 9), " \"E\" \"V\"]");
  // Counts the characters of the bracketed chain: '[' (1), "Doc" with its quotes (5), " "E"" for
  // each depth (4 each), " "V"" (4) and ']' (1). For 100000 levels that is 400011.
  EXPECT_EQ(chain.size(), 1 + 5 + 4 * static_cast<std::size_t>(kDepth) + 4 + 1);
}

TEST_F(LargeDocument, TextRunOfHundredMegabytes) {
  // 100 << 20 = 104857600 bytes, an exact multiple of the chunk size.
  const std::size_t size = std::size_t{100} << 20;
  const std::string path = folder.folder() + "long.xml";
  {
    std::ofstream xml(path, std::ios::binary);
    xml << "<Doc><Title>";
    const std::string chunk(1 << 20, 'a');
    // Writes 100 chunks of 1048576 bytes; the loop stops once written reaches size, so no partial
    // chunk is ever needed.
    for (std::size_t written = 0; written < size; written += chunk.size()) xml << chunk;
    xml << "</Title></Doc>";
  }
  ASSERT_TRUE(parse(path).ok());
  ASSERT_TRUE(ctx.doc.data.is_block());
  // Only the title key and its value: the long text is one value.
  ASSERT_EQ(ctx.doc.data.items().size(), 2u);
  const Value& title = ctx.doc.data.items()[1];
  ASSERT_TRUE(title.is_string());
  EXPECT_EQ(title.text().size(), size);
  EXPECT_EQ(title.text().find_first_not_of('a'), std::string::npos);
  // The Title chain matches a rule, so no chain is recorded as unknown.
  EXPECT_TRUE(ctx.doc.unknown_tag_list.empty());
}

}  // namespace
}  // namespace korvane::testing
