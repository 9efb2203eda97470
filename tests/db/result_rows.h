// The rows of a query as short texts, for comparing database contents.
#pragma once

#include <string>
#include <vector>

#include "db/odbc.h"
#include "notation/notation.h"

namespace korvane::test {

// Every row of the query's result, its values' plain forms joined by "|"
// (NULL reads "none").
inline std::vector<std::string> result_rows(Statement& statement, const std::string& query) {
  statement.execute(query);
  std::vector<std::string> rows;
  for (const Series& row : statement.fetch_all()) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + form(row[i]);
    rows.push_back(line);
  }
  return rows;
}

}  // namespace korvane::test
