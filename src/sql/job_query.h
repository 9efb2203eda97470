// The job and count queries over the source table of XML files, composed
// from the job record (`job.txt`) and logged in the `queries` folder.
//
// Both select the rows whose `parsing_status` is NULL and that meet the
// conditions of the active job's where-condition entry. The texts are
// composed with SQL literals: every text value between single quotes with
// inner single quotes doubled, column names between double quotes.
#pragma once

#include <string>

#include "context/context.h"
#include "context/job_record.h"
#include "base/errors.h"

namespace korvane {

// The where-condition entry of the active job (position `job-number`);
// an error value when there is none or the record is malformed.
Result<Value> active_where_condition_entry(const Context& ctx);

// "SELECT " the select fields in double quotes " FROM " the table.
Result<std::string> generate_select_part(const Context& ctx);

// The job query; also written to `select-job-query.txt`.
Result<std::string> generate_full_select_query(Context& ctx);

// The count query (no ORDER BY, no LIMIT, no ";"); also written to
// `count-select-job-query.txt`, after the job query and its log.
Result<std::string> count_of_unprocessed_files_sql_query(Context& ctx);

}  // namespace korvane
