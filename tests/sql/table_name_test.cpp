// Table names in statements: bare when the databases read them as they are,
// between double quotes otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/sql_text.h"

namespace korvane {
namespace {

TEST(SqlTableName, BareOnlyWhenAPlainIdentifierThatIsNoKeyword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"main", "main"},
      {"lines", "lines"},
      {"xml_files", "xml_files"},
      {"_t1", "_t1"},
      {"Invoice_Lines2", "Invoice_Lines2"},
      // Keywords of either database, in any case.
      {"order", "\"order\""},
      {"ORDER", "\"ORDER\""},
      {"Select", "\"Select\""},
      {"user", "\"user\""},        // PostgreSQL only
      {"pragma", "\"pragma\""},    // SQLite only
      {"left", "\"left\""},        // PostgreSQL: may name a function, not a table
      {"current_date", "\"current_date\""},
      // No identifier: a hyphen (and a comment), a digit first, blanks, quotes,
      // other letters, nothing.
      {"x--y", "\"x--y\""},
      {"1t", "\"1t\""},
      {"a b", "\"a b\""},
      {"t; DROP TABLE x", "\"t; DROP TABLE x\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"\xD1\x81\xD1\x87\xD0\xB5\xD1\x82", "\"\xD1\x81\xD1\x87\xD0\xB5\xD1\x82\""},
      {"", "\"\""},
      // A name qualified with a schema: each part on its own.
      {"public.xml_files", "public.xml_files"},
      {"public.order", "public.\"order\""},
      {"a.b-c", "a.\"b-c\""},
      {"a.", "a.\"\""},
  };
  for (const auto& [name, written] : cases) EXPECT_EQ(sql_table_name(name), written) << name;
}

}  // namespace
}  // namespace korvane
