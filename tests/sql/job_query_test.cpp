// The job and count queries over the source table.
#include "sql/job_query.h"

#include "sql_fixture.h"

namespace korvane::testing {
namespace {

class JobQuery : public SqlFixture {
 protected:
  // The job template with the given where-condition entries (each the
  // inside of one entry) and optional changes of the other fields.
  void job(const std::string& entries, const std::string& order_by = "{id ASC}",
           const std::string& select_fields = "id xml_path", int job_number = 1) {
    // Builds the job as notation text and parses it into the project's job content. The job number
    // is a 1-based pick among the where-condition entries: with entries "[a: 1] [note: ...]" and
    // job number 2, only the note entry becomes terms. The limit is always 1000 and the table is
    // always xml_files.
    ctx.project.job_content = to_block("job-number: " + std::to_string(job_number) +
                                       " xml-table-name: \"xml_files\" limit: 1000 order_by: " + order_by +
                                       " select-fields: [" + select_fields + "] where-condition: [" + entries + "]");
  }
  // On failure the expectation fails with the error's message and an empty string comes back, so
  // the caller's comparison also fails without reading the value of a failed result.
  std::string job_query() {
    Result<std::string> q = generate_full_select_query(ctx);
    EXPECT_TRUE(q) << (q ? "" : q.error().message);
    return q ? q.value() : "";
  }
  // Same checks as job_query, for the count of rows still unprocessed.
  std::string count_query() {
    Result<std::string> q = count_of_unprocessed_files_sql_query(ctx);
    EXPECT_TRUE(q) << (q ? "" : q.error().message);
    return q ? q.value() : "";
  }
};

TEST_F(JobQuery, EveryKindOfJobTermAndBothQueriesLogged) {
  job("[forced_processing: \"NOT NULL\" region: [12 14] doc_type: [\"invoice\" \"receipt\"] "
      "doc_date: [\"2024-01-01\" \"2024-03-31\"] archived: false batch: 7 source: \"upload\"]");
  // Each term starts with " AND " and the terms follow the entry's order. A two-date list becomes
  // a range with >= and <=, and a string list becomes IN with single quotes.
  const std::string terms =
      " AND \"forced_processing\" IS NOT NULL AND \"region\" IN (12, 14) AND \"doc_type\" IN ('invoice', 'receipt')"
      " AND \"doc_date\" >= DATE('2024-01-01') AND \"doc_date\" <= DATE('2024-03-31') AND \"archived\" IS false"
      " AND \"batch\" = 7 AND \"source\" = 'upload'";
  const std::string expected_job =
      "SELECT \"id\", \"xml_path\" FROM xml_files WHERE parsing_status IS NULL " + terms +
      " ORDER BY \"id\" ASC LIMIT 1000;";
  // The count query keeps the trailing space where the job query goes on with ORDER BY, and has
  // neither ORDER BY nor LIMIT.
  const std::string expected_count = "SELECT COUNT(*) FROM xml_files WHERE parsing_status IS NULL " + terms + " ";

  // Only the count query has been composed here, yet the next lines show it prints its own name
  // and writes both logs, the job query's log holding the full job query.
  EXPECT_EQ(count_query(), expected_count);
  EXPECT_EQ(out.str(), "count-of-unprocessed-files-sql-query\n");
  EXPECT_EQ(read_log("count-select-job-query.txt"), expected_count);
  EXPECT_EQ(read_log("select-job-query.txt"), expected_job);
  // Composing again from the same entry gives the same terms.
  EXPECT_EQ(job_query(), expected_job);
  EXPECT_EQ(job_query(), expected_job);
  EXPECT_EQ(read_log("select-job-query.txt"), expected_job);
}

TEST_F(JobQuery, EmptyEntryOfTheJobTemplate) {
  job("[]");
  // The double space comes from the fixed "IS NULL " followed by the empty term list and " ORDER
  // BY".
  EXPECT_EQ(job_query(),
            "SELECT \"id\", \"xml_path\" FROM xml_files WHERE parsing_status IS NULL  ORDER BY \"id\" ASC LIMIT 1000;");
  EXPECT_EQ(count_query(), "SELECT COUNT(*) FROM xml_files WHERE parsing_status IS NULL  ");
}

TEST_F(JobQuery, TermOfEveryValueKind) {
  struct Case {
    const char* value;
    const char* term;
    bool unknown_type;
  };
  // Strings NULL and NOT NULL match in any case, and single quotes inside values are doubled. A
  // one-string list gives a term only when the string is a date. A two-string list gives a term
  // only when the first string is a date, and then the second string still goes into DATE(). Three
  // dates, decimal strings, a NOT NULL string in a list, decimals in a list, and an empty list all
  // give no term. Values whose kind is unknown are dropped with an error line.
  const Case cases[] = {
      {"\"NULL\"", " AND \"c\" IS NULL", false},
      {"\"null\"", " AND \"c\" IS NULL", false},
      {"\"Not Null\"", " AND \"c\" IS NOT NULL", false},
      {"\"it's\"", " AND \"c\" = 'it''s'", false},
      {"\"\"", " AND \"c\" = ''", false},
      {"true", " AND \"c\" IS true", false},
      {"False", " AND \"c\" IS false", false},
      {"-3", " AND \"c\" = -3", false},
      {"[5]", " AND \"c\" IN (5)", false},
      {"[\"a\" \"it's\" \"b\"]", " AND \"c\" IN ('a', 'it''s', 'b')", false},
      {"[\"2024-01-31\"]", " AND \"c\" = DATE('2024-01-31')", false},
      {"[\"2024-01-01\" \"it's\"]", " AND \"c\" >= DATE('2024-01-01') AND \"c\" <= DATE('it''s')", false},
      {"[\"2024-01-01\" \"2024-02-01\" \"2024-03-01\"]", "", false},
      {"[\"1.5\" \"2.5\"]", "", false},
      {"[\"NOT NULL\"]", "", false},
      {"[1.5 2]", "", false},
      {"[]", "", false},
      {"none", "", true},
      {"1.5", "", true},
      {"2024-01-01", "", true},
      {"other-word", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    job(std::string("[c: ") + c.value + "]");
    // Output is cleared before each case so the error check sees only what this case printed.
    out.str("");
    EXPECT_EQ(job_query(), std::string("SELECT \"id\", \"xml_path\" FROM xml_files WHERE parsing_status IS NULL ") +
                               c.term + " ORDER BY \"id\" ASC LIMIT 1000;");
    // An unknown value kind does not fail the query; it prints the error and leaves out the term.
    EXPECT_EQ(out.str(), c.unknown_type ? "[ERROR] Unkown type during job SQL generation\n" : "");
  }
}

TEST_F(JobQuery, OrderSelectListAndActiveJob) {
  // An order holding double quotes is used as written; a bare column gets no mode.
  job("[]", "{\"created_at\" DESC, \"id\" ASC}");
  EXPECT_EQ(job_query(), "SELECT \"id\", \"xml_path\" FROM xml_files WHERE parsing_status IS NULL  ORDER BY "
                         "\"created_at\" DESC, \"id\" ASC LIMIT 1000;");
  job("[]", "{created_at}");
  EXPECT_EQ(job_query(),
            "SELECT \"id\", \"xml_path\" FROM xml_files WHERE parsing_status IS NULL  ORDER BY \"created_at\" "
            "LIMIT 1000;");

  // Extra select fields in their order; a field named like a keyword and a
  // value holding "order by" change nothing in the count query.
  job("[a: 1] [note: \"see order by date_from\"]", "{id DESC}", "id xml_path date_from region", 2);
  // Select fields are quoted and kept in their given order.
  EXPECT_EQ(job_query(), "SELECT \"id\", \"xml_path\", \"date_from\", \"region\" FROM xml_files WHERE "
                         "parsing_status IS NULL  AND \"note\" = 'see order by date_from' ORDER BY \"id\" DESC LIMIT 1000;");
  // The value holding "order by" stays whole in the count query.
  EXPECT_EQ(count_query(),
            "SELECT COUNT(*) FROM xml_files WHERE parsing_status IS NULL  AND \"note\" = 'see order by date_from' ");
}

// Each malformed job makes both queries fail, and neither log file is created.
TEST_F(JobQuery, MalformedJobFailsWithoutLog) {
  const char* jobs[] = {
      // no entry at the job number
      "job-number: 3 xml-table-name: \"xml_files\" limit: 1000 order_by: {id ASC} select-fields: [id xml_path] "
      "where-condition: [[] []]",
      // a limit that is not a number
      "job-number: 1 xml-table-name: \"xml_files\" limit: \"1000\" order_by: {id ASC} select-fields: [id xml_path] "
      "where-condition: [[]]",
      // no select fields
      "job-number: 1 xml-table-name: \"xml_files\" limit: 1000 order_by: {id ASC} where-condition: [[]]",
  };
  for (const char* text : jobs) {
    SCOPED_TRACE(text);
    ctx.project.job_content = to_block(text);
    EXPECT_FALSE(generate_full_select_query(ctx));
    EXPECT_FALSE(count_of_unprocessed_files_sql_query(ctx));
    EXPECT_FALSE(log_exists("select-job-query.txt"));
    EXPECT_FALSE(log_exists("count-select-job-query.txt"));
  }
  // A job content of none also makes the job query fail.
  ctx.project.job_content = Value::none();
  EXPECT_FALSE(generate_full_select_query(ctx));
}

}  // namespace
}  // namespace korvane::testing
