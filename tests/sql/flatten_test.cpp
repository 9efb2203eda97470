#include "sql/flatten.h"

#include "sql/sql_output.h"
#include "sql_fixture.h"

namespace korvane::testing {
namespace {

// One line per table: name, keys and rows in the written form.
std::string describe(const Value& flat) {
  std::string text;
  for (const auto& [name, table] : flat.map_data().entries())
    text += name.text() + " " + mold(Value::block(flat_table_keys(table))) + " " +
            mold(Value::block(flat_table_rows(table))) + "\n";
  return text;
}

class Flatten : public SqlFixture {};

TEST_F(Flatten, NoticeGivesThreeTablesInEntryOrder) {
  choose_template(kNoticeTemplate);
  set_data(kNoticeData);
  make_data_flat(ctx, ctx.doc.data);
  EXPECT_EQ(describe(ctx.doc.flat_data),
            "notice [number published] [[\"0042\" \"2024-03-01\"]]\n"
            "parcels [parcel_number price] [[\"1\" \"100.50\"] [\"2\" none]]\n"
            "items [sku qty] [[\"A1\" 2] [\"B7\" 1] [\"C3\" 5]]\n");
  EXPECT_TRUE(flat_table_rows(*ctx.doc.flat_data.map_data().find("parcels")).at(1).items().at(1).is_none());
}

TEST_F(Flatten, TableNamesComeFromTheTemplate) {
  struct Case {
    const char* name;
    const char* tmpl;
    const char* data;
    const char* flat;
  };
  const Case cases[] = {
      {"empty tree", "a: none", "", ""},
      {"no root scalars: no root row", "box: [row: [x: none]]", "box: [row: [x: 1]]", "box [x] [[1]]\n"},
      {"deep containers give no row", "a: [b: [c: [row: [x: none]]]]", "a: [b: [c: [row: [x: 1] row: [x: 2]]]]",
       "c [x] [[1] [2]]\n"},
      {"node unknown to the template goes to the sub-section", "k: none", "k: 1 stray: [x: 2]",
       "notice [k x] [[1 none] [none 2]]\n"},
      {"names match without case, spelled as the template", "Lines: [line: [x: none]]", "lines: [LINE: [x: 1]]",
       "Lines [x] [[1]]\n"},
      {"a repeated node name takes its first occurrence", "a: [n: [x: none]] b: [n: [x: none]]",
       "b: [n: [x: 1]]", "a [x] [[1]]\n"},
      {"paths and parens are scalars too, taken as their written text", "k: none box: [q: none]",
       "k: a/b box: [q: (1 2)]", "notice [k q] [[\"a/b\" none] [none \"(1 2)\"]]\n"},
      {"marks are no part of column names, walked or not", "-k: none lines: [line: [~a: none]]",
       "k: 1 !f: 2 lines: [line: [a: 3] line: [~a: 4] line: [+a: 5 -a: 6]]",
       "notice [k f] [[1 2]]\nlines [a] [[3] [4] [6]]\n"},
      {"words none, true and false resolved, other words and issues as text", "k: none",
       "k: none t: true f: false w: active i: #x7", "notice [k t f w i] [[none true false \"active\" \"#x7\"]]\n"},
  };
  for (const Case& c : cases) {
    choose_template(c.tmpl);
    set_data(c.data);
    make_data_flat(ctx, ctx.doc.data);
    EXPECT_EQ(describe(ctx.doc.flat_data), c.flat) << c.name;
  }
  // The resolved values are values, not words.
  const Series& row = flat_table_rows(*ctx.doc.flat_data.map_data().find("notice")).at(0).items();
  EXPECT_TRUE(row[0].is_none());
  EXPECT_TRUE(row[1].is_logic() && row[1].as_logic());
  EXPECT_TRUE(row[3].is_string());
}

TEST_F(Flatten, RowsOfOneTableLineUpByColumnName) {
  // A top-level Row node beside the root scalars, and two different Row
  // nodes under one container.
  choose_template("id: none extra: [x: none] lines: [line: [a: none b: none] note: [b: none c: none]]");
  set_data("id: 7 extra: [x: \"e\"] lines: [line: [a: 1 b: 2] note: [c: 4 b: 3] line: [b: 5 a: 6]]");
  make_data_flat(ctx, ctx.doc.data);
  EXPECT_EQ(describe(ctx.doc.flat_data),
            "notice [id x] [[7 none] [none \"e\"]]\n"
            "lines [a b c] [[1 2 none] [none 3 4] [6 5 none]]\n");

  // No INSERT puts a value under another column.
  ASSERT_TRUE(flat_data_to_prepared_insert(ctx));
  EXPECT_NE(ctx.doc.full_plain_text_sql.find("INSERT INTO lines (\"a\", \"b\", \"c\")\n"
                                         " VALUES (1, 2, NULL),(NULL, 3, 4),(6, 5, NULL);\n"),
            std::string::npos)
      << ctx.doc.full_plain_text_sql;
}

TEST_F(Flatten, RowsOfManyLayoutsKeepTheirColumns) {
  // Layouts that come back after others, a name given twice in two cases
  // (the first place, the last value), and more layouts than are kept at a
  // time.
  choose_template("lines: [line: [a: none b: none]]");
  std::string rows = "line: [a: 1 b: 2] line: [b: 3 a: 4] line: [a: 5 b: 6] line: [A: 7 b: 8 a: 9] line: [b: 10 a: 11]";
  std::string expected = "[1 2] [4 3] [5 6] [9 8] [11 10]";
  std::string keys = "[a b";
  for (int i = 0; i < 20; ++i) {
    rows += " line: [a: " + std::to_string(i) + " c" + std::to_string(i) + ": 0]";
    expected += " [" + std::to_string(i) + " none]";
    keys += " c" + std::to_string(i);
  }
  rows += " line: [b: 12 a: 13]";
  expected += " [13 12]";
  set_data("lines: [" + rows + "]");
  make_data_flat(ctx, ctx.doc.data);
  const Value& table = *ctx.doc.flat_data.map_data().find("lines");
  EXPECT_EQ(mold(Value::block(flat_table_keys(table))), keys + "]");
  std::string lined_up;
  for (const Value& row : flat_table_rows(table)) {
    const Series& cells = row.items();
    lined_up += std::string(lined_up.empty() ? "" : " ") + "[" + mold(cells[0]) + " " + mold(cells[1]) + "]";
  }
  EXPECT_EQ(lined_up, expected);
}

TEST_F(Flatten, GetParentTableName) {
  choose_template(kNoticeTemplate);
  EXPECT_EQ(get_parent_table_name(ctx.doc, std::nullopt), "notice");
  EXPECT_EQ(get_parent_table_name(ctx.doc, "parcels"), "notice");
  EXPECT_EQ(get_parent_table_name(ctx.doc, "PARCEL"), "parcels");
  EXPECT_EQ(get_parent_table_name(ctx.doc, "item"), "items");
  EXPECT_EQ(get_parent_table_name(ctx.doc, "price"), "notice");  // a slot, not a node
  EXPECT_EQ(get_parent_table_name(ctx.doc, "missing"), "notice");
}

}  // namespace
}  // namespace korvane::testing
