/*
 * Tests how the document tree is split into tables for SQL output. For each table that flat_tables
 * gives, flatten collects its name, its keys, and one flat_row per level that for_each_row_level
 * visits. describe writes each table on one line, so a whole case compares as one string. The
 * cases cover which node names a table, how rows of different layouts line up by column name, how
 * words and marks become values, and get_parent_table_name.
 */
#include "sql/flatten.h"

#include <stdexcept>

#include "sql/sql_output.h"
#include "sql_fixture.h"

namespace korvane::testing {
namespace {

// A table of the document as the SQL output makes it: its name, keys and
// rows.
struct Flat {
  std::string name;
  Series keys;
  std::vector<Series> rows;
};

std::vector<Flat> flatten(const Context& ctx) {
  std::vector<Flat> tables;
  for (const FlatTable& table : flat_tables(ctx, ctx.doc.data)) {
    Flat flat{table.name, table.keys, {}};
    // The callback returns true for every level and keeps each row in visiting order.
    for_each_row_level(table, [&](const Value& level) {
      flat.rows.push_back(flat_row(table, level));
      return true;
    });
    tables.push_back(std::move(flat));
  }
  return tables;
}

const Flat& table_named(const std::vector<Flat>& tables, const std::string& name) {
  for (const Flat& table : tables)
    if (table.name == name) return table;
  // Throwing names the missing table in the test failure instead of reading past the list.
  throw std::out_of_range("no table " + name);
}

// One line per table: name, keys and rows in the written form.
std::string describe(const std::vector<Flat>& tables) {
  std::string text;
  for (const Flat& table : tables) {
    Series rows;
    // Rows are wrapped as blocks so mold writes the whole table as one nested block.
    for (const Series& row : table.rows) rows.push_back(Value::block(row));
    text += table.name + " " + mold(Value::block(table.keys)) + " " + mold(Value::block(rows)) + "\n";
  }
  return text;
}

class Flatten : public SqlFixture {};

// Root scalars form the notice table, then parcels and items follow in the order first met. The
// second parcel's missing price is a none value, not the word.
TEST_F(Flatten, NoticeGivesThreeTablesInEntryOrder) {
  choose_template(kNoticeTemplate);
  set_data(kNoticeData);
  const std::vector<Flat> tables = flatten(ctx);
  EXPECT_EQ(describe(tables),
            "notice [number published] [[\"0042\" \"2024-03-01\"]]\n"
            "parcels [parcel_number price] [[\"1\" \"100.50\"] [\"2\" none]]\n"
            "items [sku qty] [[\"A1\" 2] [\"B7\" 1] [\"C3\" 5]]\n");
  EXPECT_TRUE(table_named(tables, "parcels").rows.at(1).at(1).is_none());
}

TEST_F(Flatten, TableNamesComeFromTheTemplate) {
  struct Case {
    const char* name;
    const char* tmpl;
    const char* data;
    const char* flat;
  };
  // In the stray case x has no place in the template, so it joins the notice table as a second row
  // under a new column. In the marks case the last of +a and -a gives the cell, 6.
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
    EXPECT_EQ(describe(flatten(ctx)), c.flat) << c.name;
  }
  // The resolved values are values, not words.
  const std::vector<Flat> tables = flatten(ctx);
  // These tables come from the last case, the one for words.
  const Series& row = table_named(tables, "notice").rows.at(0);
  EXPECT_TRUE(row[0].is_none());
  EXPECT_TRUE(row[1].is_logic() && row[1].as_logic());
  EXPECT_TRUE(row[3].is_string());
}

TEST_F(Flatten, RowsOfOneTableLineUpByColumnName) {
  // A top-level Row node beside the root scalars, and two different Row
  // nodes under one container.
  choose_template("id: none extra: [x: none] lines: [line: [a: none b: none] note: [b: none c: none]]");
  // Columns gather in the order first met: a, b, then c. Each row's cells go under their names and
  // missing ones are none, so note [c: 4 b: 3] gives [none 3 4].
  set_data("id: 7 extra: [x: \"e\"] lines: [line: [a: 1 b: 2] note: [c: 4 b: 3] line: [b: 5 a: 6]]");
  EXPECT_EQ(describe(flatten(ctx)),
            "notice [id x] [[7 none] [none \"e\"]]\n"
            "lines [a b c] [[1 2 none] [none 3 4] [6 5 none]]\n");

  // No INSERT puts a value under another column.
  ASSERT_TRUE(data_to_sql(ctx));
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
  // A: 7 and a: 9 in one row fill a single column at A's place with 9. It adds no column, as the
  // keys check below shows.
  std::string rows = "line: [a: 1 b: 2] line: [b: 3 a: 4] line: [a: 5 b: 6] line: [A: 7 b: 8 a: 9] line: [b: 10 a: 11]";
  std::string expected = "[1 2] [4 3] [5 6] [9 8] [11 10]";
  std::string keys = "[a b";
  // Twenty layouts each add one column, c0 to c19, and the reversed b a order comes back at the
  // end. Only the a and b cells are compared.
  for (int i = 0; i < 20; ++i) {
    rows += " line: [a: " + std::to_string(i) + " c" + std::to_string(i) + ": 0]";
    expected += " [" + std::to_string(i) + " none]";
    keys += " c" + std::to_string(i);
  }
  rows += " line: [b: 12 a: 13]";
  expected += " [13 12]";
  set_data("lines: [" + rows + "]");
  const std::vector<Flat> tables = flatten(ctx);
  const Flat& table = table_named(tables, "lines");
  EXPECT_EQ(mold(Value::block(table.keys)), keys + "]");
  std::string lined_up;
  for (const Series& cells : table.rows) {
    lined_up += std::string(lined_up.empty() ? "" : " ") + "[" + mold(cells[0]) + " " + mold(cells[1]) + "]";
  }
  EXPECT_EQ(lined_up, expected);
}

// The parent of nothing, or of a top-level node, is the root table notice. A row node's name,
// matched regardless of case, gives its container's table. A slot or unknown name falls back to
// notice.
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
