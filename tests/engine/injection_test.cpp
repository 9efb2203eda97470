#include "engine_fixture.h"

namespace korvane {
namespace {

using testing::EngineTest;

class Injection : public EngineTest {
 protected:
  Injection() {
    set_tree(R"(
      org: "ACME"
      code: none
      lots: [
        lot: [n: "1" code: none items: [item: [sku: "a"]]]
        lot: [n: "2" code: "B"]
      ]
    )");
  }
  void injection_rules(std::string_view section_rules) {
    ctx.project.injection_rules = rules(std::string("sec: [") + std::string(section_rules) + "]");
  }
};

TEST_F(Injection, ToEachBelowFromARootNeedleReachesEveryRowNodeFirst) {
  inject_tags(ctx, "ORG", InjectMode::to_each_below);
  // Spelled as the rule writes it; container nodes (lots, items) get nothing.
  EXPECT_TRUE(tree_is(R"(
    org: "ACME" code: none
    lots: [
      lot: [ORG: "ACME" n: "1" code: none items: [item: [ORG: "ACME" sku: "a"]]]
      lot: [ORG: "ACME" n: "2" code: "B"]
    ]
  )"));
}

TEST_F(Injection, AnEmptyNeedleStopsTheSpreadingUntilANeedleWithAValue) {
  // Root code is empty: nothing until the second lot's own code, which then
  // reaches only what follows it in walk order.
  set_tree(R"(
    code: none
    lots: [lot: [n: "1"] lot: [code: "B" sub: [s: 1]] lot: [n: "3"] lot: [code: "C" sub: [s: 2]]]
    tail: [t: 1]
  )");
  inject_tags(ctx, "code", InjectMode::to_each_below);
  EXPECT_TRUE(tree_is(R"(
    code: none
    lots: [lot: [n: "1"] lot: [code: "B" sub: [code: "B" s: 1]] lot: [code: "B" n: "3"]
           lot: [code: "B" code: "C" sub: [code: "C" s: 2]]]
    tail: [code: "C" t: 1]
  )"));

  set_tree("code: none lots: [lot: [n: 1]]");
  inject_tags(ctx, "code", InjectMode::to_each_below);
  EXPECT_TRUE(tree_is("code: none lots: [lot: [n: 1]]"));
}

TEST_F(Injection, InNamesWithOneRecipient) {
  set_tree(R"(
    item: [sku: "before"]
    org: "ACME"
    lots: [lot: [n: "1" items: [item: [sku: "a"] item: [sku: "b"]]]]
  )");
  inject_tags(ctx, "org", InjectMode::in_names, {"ITEM"});
  EXPECT_TRUE(tree_is(R"(
    item: [sku: "before"]
    org: "ACME"
    lots: [lot: [n: "1" items: [item: [org: "ACME" sku: "a"] item: [org: "ACME" sku: "b"]]]]
  )"));
  EXPECT_EQ(printed(), "");
}

TEST_F(Injection, InNamesWithAnEmptyListWarnsOncePerNodeMetAfterTheNeedle) {
  const std::string before = mold(ctx.doc.data);
  inject_tags(ctx, "org", InjectMode::in_names, {});
  EXPECT_EQ(mold(ctx.doc.data), before);
  // lots, lot, items, item, lot
  std::string line = "WARNING: Injections tags list is empty\n";
  EXPECT_EQ(printed(), line + line + line + line + line);
}

struct EnumerateCase {
  const char* tree;
  const char* expected;
};

TEST_F(Injection, EnumerateSharesOneCounterForTheWholeWalk) {
  const EnumerateCase cases[] = {
      // three siblings: 1, 2, 3
      {"lots: [lot: [a: 1] lot: [a: 2] lot: []]",
       "lots: [lot: [item_number: 1 a: 1] lot: [item_number: 2 a: 2] lot: [item_number: 3]]"},
      // another node between the second and the third: 1, 2, 1
      {"lots: [lot: [a: 1] lot: [a: 2] x: [b: 1] lot: [a: 3]]",
       "lots: [lot: [item_number: 1 a: 1] lot: [item_number: 2 a: 2] x: [b: 1] lot: [item_number: 1 a: 3]]"},
      // each numbered node holds a node of another name: 1, 1, 1
      {"lot: [a: 1 d: [z: 1]] lot: [a: 2 d: [z: 2]] lot: [a: 3 d: [z: 3]]",
       "lot: [item_number: 1 a: 1 d: [z: 1]] lot: [item_number: 1 a: 2 d: [z: 2]] "
       "lot: [item_number: 1 a: 3 d: [z: 3]]"},
      // a container is numbered too
      {"lot: [x: [a: 1]] lot: []", "lot: [item_number: 1 x: [a: 1]] lot: [item_number: 1]"},
  };
  for (const EnumerateCase& c : cases) {
    set_tree(c.tree);
    enumerate_data(ctx.doc, "Lot");
    EXPECT_TRUE(tree_is(c.expected)) << c.tree;
  }
}

TEST_F(Injection, ChangeValueWithNodeAndTag) {
  set_tree(R"(
    status: "new"
    lot: [status: "NEW" x: 1]
    other: [status: "new"]
    lot: [status: "old"]
  )");
  change_value_to_value(ctx.doc, "lot>status>ignored", Value::string("new"), Value::string("open"));
  EXPECT_TRUE(tree_is(R"(
    status: "new"
    lot: [status: "open" x: 1]
    other: [status: "new"]
    lot: [status: "old"]
  )"));
}

TEST_F(Injection, ChangeValueComparesAsValues) {
  set_tree(R"(
    a: none b: "x" c: 1 d: 1.0 e: "1" f: true
    n: [a: none b: "X"]
  )");
  change_value_to_value(ctx.doc, "a", Value::word("none"), Value::string("n/a"));  // fills every empty slot
  change_value_to_value(ctx.doc, "b", Value::string("x"), Value::string("y"));     // texts without regard to case
  change_value_to_value(ctx.doc, "c", Value::floating(1.0), Value::integer(2));    // numbers by number
  change_value_to_value(ctx.doc, "d", Value::integer(1), Value::integer(3));
  change_value_to_value(ctx.doc, "e", Value::integer(1), Value::integer(4));       // a text is no number
  change_value_to_value(ctx.doc, "f", Value::word("true"), Value::word("false"));  // the words read as logic values
  EXPECT_TRUE(tree_is(R"(
    a: "n/a" b: "y" c: 2 d: 3 e: "1" f: false
    n: [a: "n/a" b: "y"]
  )"));
}

TEST_F(Injection, AllFourEntriesInTheirOrder) {
  injection_rules(R"(
    injection-tag-and-recipients: [org: [lot]]
    change-value-for-this-tag: [
      lot>code: [none "n/a"]
      code: ["b" "bee"]
    ]
    enumerate-nodes: [lot]
    inject-tag-to-every-children: [code]
  )");
  apply_injection(ctx);
  // code spreads first, while every code is still empty or last in its
  // block, so it reaches nothing (after the value changes it would reach
  // item and the second lot); then the lots are numbered (the items node in
  // the first lot restarts the count); then values change; org comes last,
  // at the head.
  EXPECT_TRUE(tree_is(R"(
    org: "ACME"
    code: none
    lots: [
      lot: [org: "ACME" item_number: 1 n: "1" code: "n/a" items: [item: [sku: "a"]]]
      lot: [org: "ACME" item_number: 1 n: "2" code: "bee"]
    ]
  )"));
  EXPECT_EQ(printed(), "");
}

TEST_F(Injection, ASectionWithoutEntryIsWarnedAndLeftAlone) {
  const std::string before = mold(ctx.doc.data);
  ctx.project.injection_rules = rules("other: []");
  apply_injection(ctx);
  EXPECT_EQ(mold(ctx.doc.data), before);
  EXPECT_EQ(printed(), "[WARNING] No rule in project-state/injection-rules.vel for injection for section name: sec\n");

  out.str("");
  injection_rules("");  // present and empty: nothing, silently
  apply_injection(ctx);
  EXPECT_EQ(mold(ctx.doc.data), before);
  EXPECT_EQ(printed(), "");
}

TEST_F(Injection, MalformedEntriesAreWarnedOneByOne) {
  injection_rules(R"(
    inject-tag-to-every-children: org
    enumerate-nodes: [lot 42]
    change-value-for-this-tag: [code: ["x"] n: "y" 7 ["a" "b"] n: [[1] "z"] n: ["2" "two"] dangling:]
    injection-tag-and-recipients: [org: item]
  )");
  apply_injection(ctx);
  EXPECT_EQ(printed(),
            "[WARNING] Malformed injection rule skipped: inject-tag-to-every-children org\n"
            "[WARNING] Malformed injection rule skipped: enumerate-nodes 42\n"
            "[WARNING] Malformed injection rule skipped: change-value-for-this-tag [code: [\"x\"]]\n"
            "[WARNING] Malformed injection rule skipped: change-value-for-this-tag [n: \"y\"]\n"
            "[WARNING] Malformed injection rule skipped: change-value-for-this-tag [7 [\"a\" \"b\"]]\n"
            "[WARNING] Malformed injection rule skipped: change-value-for-this-tag [n: [[1] \"z\"]]\n"
            "[WARNING] Malformed injection rule skipped: change-value-for-this-tag dangling:\n"
            "[WARNING] Malformed injection rule skipped: injection-tag-and-recipients [org: item]\n");
  // The well-formed parts still apply.
  EXPECT_TRUE(tree_is(R"(
    org: "ACME" code: none
    lots: [
      lot: [item_number: 1 n: "1" code: none items: [item: [sku: "a"]]]
      lot: [item_number: 1 n: "two" code: "B"]
    ]
  )"));
}

}  // namespace
}  // namespace korvane
