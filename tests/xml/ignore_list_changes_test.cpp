// An ignore list is read again whenever its file changes: a change counts
// from the next unmatched value, also in the middle of a read pass, also when
// it keeps the file's size and lands within the same tick of the file clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "xml/ignore_list.h"
#include "xml/xml_fixture.h"

namespace korvane::testing {
namespace {

using Chains = std::vector<std::string>;

class IgnoreListChanges : public IgnoreListTest {
 protected:
  bool ignored(const Chains& stack) { return ignored_alone(stack, "v"); }
};

TEST_F(IgnoreListChanges, EachChangeCountsFromTheNextValue) {
  write_list("[\"A\"]\n");
  EXPECT_TRUE(ignored({"A"}));
  EXPECT_FALSE(ignored({"B"}));

  // The same size, at once.
  write_list("[\"C\"]\n");
  EXPECT_TRUE(ignored({"C"}));
  EXPECT_FALSE(ignored({"A"}));

  // Replaced by renaming another file over it.
  {
    std::ofstream(path + ".new", std::ios::binary) << "[\"D\"]\n";
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
  }
  EXPECT_TRUE(ignored({"D"}));
  EXPECT_FALSE(ignored({"C"}));

  // Removed, then there again.
  std::filesystem::remove(path);
  out.str("");
  EXPECT_FALSE(ignored({"D"}));
  EXPECT_EQ(printed(), "[ERROR] Path do not exits: " + path + "\n");
  write_list("[\"E\"]\n[\"D\"]\n");
  EXPECT_TRUE(ignored({"D"}));
  EXPECT_TRUE(ignored({"E"}));

  EXPECT_EQ(ctx.doc.unknown_tag_list, (Chains{"[\"B\"]", "[\"A\"]", "[\"C\"]"}));
}

// Without a window a pass may take a list as it was a moment ago, but each
// pass looks at it afresh: a change between two passes, however quick,
// counts in the second.
TEST_F(IgnoreListChanges, EachPassWithoutAWindowLooksAgain) {
  use_template("m: none");
  ctx.project.tags_matching_rules = rules(R"(sec: #[m: ["Doc M"]])");
  for (const char* listed : {"X", "Y", "X"}) {
    begin_file();
    ctx.doc.unknown_tag_list.clear();
    write_list(std::string("[\"Doc\" \"") + listed + "\"]\n");
    run_parser(ctx, "<Doc><X>1</X><Y>2</Y></Doc>");
    const std::string other = std::string(listed) == "X" ? "Y" : "X";
    EXPECT_EQ(ctx.doc.unknown_tag_list, (Chains{"[\"Doc\" \"" + other + "\"]"})) << listed;
  }
}

// A window that runs an action when the lamp is set for the n-th time (as
// a value is placed), standing for a change made beside the pass.
class ActingWindow : public RecordingWindow {
 public:
  void set_lamp(Lamp colour) override {
    RecordingWindow::set_lamp(colour);
    if (static_cast<int>(lamps.size()) == at && action) action();
  }
  int at = 0;
  std::function<void()> action;
};

TEST_F(IgnoreListChanges, ChangedDuringAReadPass) {
  use_template("m: none");
  ctx.project.tags_matching_rules = rules(R"(sec: #[m: ["Doc M"]])");
  begin_file();
  write_list("[\"Doc\" \"Z\"]\n");
  ActingWindow window;
  ctx.window = &window;
  // The value of M is placed between the two unmatched values; while it is,
  // the list changes to one of the same size that lists Y.
  window.at = 1;
  window.action = [&] { write_list("[\"Doc\" \"Y\"]\n"); };
  run_parser(ctx, "<Doc><X>1</X><M>m</M><Y>2</Y><Z>3</Z></Doc>");
  EXPECT_TRUE(tree_is(R"(m: "m")"));
  EXPECT_EQ(ctx.doc.unknown_tag_list, (Chains{"[\"Doc\" \"X\"]", "[\"Doc\" \"Z\"]"}));
  EXPECT_EQ(window.rows, (Chains{"[\"Doc\" \"X\"]: 1", "[\"Doc\" \"Z\"]: 3"}));
}

}  // namespace
}  // namespace korvane::testing
