/*
 * Tests the two actions on unknown tag chains: copying the picked chain to the clipboard and
 * adding it to the project's ignore list. A RecordingWindow takes the window's place through
 * ctx.window, so the actions read its picked row and write its rows, status and clipboard. Each
 * add appends one line to the list file and drops the chain from both the document's unknown list
 * and the rows.
 */
#include "ui/main/ignore_actions.h"

#include <fstream>

#include "xml/ignore_list.h"
#include "xml/xml_fixture.h"

namespace korvane::testing {
namespace {

using Chains = std::vector<std::string>;

using IgnoreActions = IgnoreListTest;

TEST_F(IgnoreActions, AddToIgnoreCopyAndRemove) {
  RecordingWindow window;
  ctx.window = &window;
  write_list("[\"Old\"]\n");
  // Afterwards the unknown list and the rows hold three chains, each row being the chain, a colon
  // and its tag.
  for (const char* tag : {"A", "B", "C"}) ignored_alone({"R", tag}, tag);
  window.status = "Some Unknown tags!";

  // Row 1 is ["R" "B"]; only the chain text is copied, without its ": B".
  window.picked = 1;
  copy_ignore_chain_as_string(ctx);
  EXPECT_EQ(window.clipboard, R"(["R" "B"])");

  add_chain_to_ignore(ctx);
  EXPECT_EQ(read(path), "[\"Old\"]\n[\"R\" \"B\"]\n");
  EXPECT_EQ(ctx.doc.unknown_tag_list, (Chains{R"(["R" "A"])", R"(["R" "C"])"}));
  EXPECT_EQ(window.rows, (Chains{R"(["R" "A"]: A)", R"(["R" "C"]: C)"}));
  EXPECT_EQ(window.picked, 1);  // the next row took its place
  EXPECT_EQ(window.status, "Some Unknown tags!");

  add_chain_to_ignore(ctx);  // the last row: nothing is picked after it
  EXPECT_EQ(window.picked, -1);
  window.picked = 0;
  add_chain_to_ignore(ctx);
  EXPECT_TRUE(ctx.doc.unknown_tag_list.empty());
  EXPECT_EQ(window.status, "");  // no unknown chain left
  EXPECT_EQ(read(path), "[\"Old\"]\n[\"R\" \"B\"]\n[\"R\" \"C\"]\n[\"R\" \"A\"]\n");
  // The lowercase chain now counts as ignored.
  EXPECT_TRUE(ignored_alone({"r", "a"}, "again"));

  // Nothing picked, or a row past the list: nothing happens.
  window.picked = -1;
  out.str("");
  add_chain_to_ignore(ctx);
  copy_ignore_chain_as_string(ctx);
  EXPECT_EQ(printed(), "add-chain-to-ignore\n");
}

TEST_F(IgnoreActions, AddToIgnoreWithoutProjectOrFile) {
  RecordingWindow window;
  ctx.window = &window;
  ctx.doc.unknown_tag_list = {R"(["R" "A"])"};
  window.rows = {R"(["R" "A"]: x)"};
  window.picked = 0;

  ctx.project.project_name.reset();
  add_chain_to_ignore(ctx);
  // Without a project the chain stays in the unknown list.
  EXPECT_EQ(printed(), "add-chain-to-ignore\nCalling add-chain-to-ignore. Project not openned\n");
  EXPECT_EQ(ctx.doc.unknown_tag_list.size(), 1u);

  ctx.project.project_name = "demo";
  out.str("");
  add_chain_to_ignore(ctx);  // the list file is made by the append
  // The error is printed, yet the append still writes the chain and so creates the file.
  EXPECT_EQ(printed(), "add-chain-to-ignore\n[ERROR] full path for ignore file do not exists: " + path + "\n");
  EXPECT_EQ(read(path), "[\"R\" \"A\"]\n");
}

}  // namespace
}  // namespace korvane::testing
