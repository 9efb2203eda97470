// A context with one current section, rule maps read from rule-file text and
// a data tree read from text, plus comparison of trees with readable output.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "context/context.h"
#include "engine/rules.h"
#include "notation/notation.h"

namespace korvane::testing {

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : ctx(out) { ctx.doc.section_name = "sec"; }

  // A rule map as a rule loader makes it from the file text.
  static Value rules(std::string_view file_text) { return to_map(to_block(file_text)); }
  void set_tree(std::string_view text) { ctx.doc.data = to_block(text); }

  // Compares the tree with the text's values, kinds and letter case included.
  ::testing::AssertionResult tree_is(std::string_view expected) {
    Value want = to_block(expected);
    if (strict_equal(ctx.doc.data, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "tree:     " << mold(ctx.doc.data) << "\nexpected: " << mold(want);
  }

  std::string printed() { return out.str(); }

  std::ostringstream out;
  Context ctx;
};

}  // namespace korvane::testing
