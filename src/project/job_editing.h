// The edits of the job record that the "Database" tab makes: the active job,
// the where-condition entries read back from their panels, and job.txt
// written from the record.
//
// Every edit works on `job_content` in memory; only save_full_job_to_file
// writes the file. An edit that fails on a typed text throws Failure before
// it changes anything, except where said otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "context/job_record.h"
#include "notation/value.h"

namespace korvane {

// The where-condition entries of the job record (empty without a record or
// a where-condition list).
std::vector<Value> where_condition_entries(Context& ctx);

// The active job: `job-number` of the record, 0 when it is not an integer.
int active_job_number(Context& ctx);

// The text a job panel's value field shows for a stored condition value.
std::string condition_display_text(const Value& value);

// One row of a job panel: the texts of its key and value fields.
struct ConditionRow {
  std::string key;
  std::string value;
};

// The rows a job panel shows for an entry, one per condition.
std::vector<ConditionRow> condition_rows(const Value& entry);

// The stored form of a typed condition value (trimmed first; the text must
// not be empty). Nothing when the row is to be dropped: its line is printed.
// A text that does not read, or a list of integers with a piece that is no
// integer, throws.
std::optional<Value> stored_condition_value(Context& ctx, std::string_view text);

// "Save job": entry `panel_number` (from 1) of the where-condition list
// becomes the rows read back, one pair per row that has a column name and a
// value; every entry is then put on a line of its own.
void save_panel_data(Context& ctx, int panel_number, const std::vector<ConditionRow>& rows);

// "Remove this job": prints the number; with more than one entry removes
// entry `number` and makes job 1 active. True when an entry was removed.
bool delete_section_from_where_condition_by_number(Context& ctx, int number);

// "Add": an empty entry at the end; the active job does not change.
void add_section_to_where_condition_item(Context& ctx);

// Makes job `number` the active one: `job-number` of the record and the
// active entry of the parser state (none when there is no such entry).
void change_active_job(Context& ctx, int number);

// The job-wide fields of the left column as the record gives them; a field
// that is nothing keeps what it shows.
struct JobFieldsShown {
  std::optional<std::string> xml_table_name;
  std::optional<std::string> limit;
  std::optional<std::string> xml_path_column;
  std::optional<std::string> order_by_column;
  std::optional<int> order_by_mode;  // 0 ASC, 1 DESC
};
JobFieldsShown job_fields_to_show(Context& ctx);

// The job-wide fields as typed, for "Save" of "Job Settings:".
struct JobFieldsTyped {
  std::optional<int> picked_job;  // position (from 1) of the picked job
  std::string xml_table_name;
  std::string limit;
  std::string xml_path_column;
  std::string order_by_column;
  std::string order_by_mode;
};

// "Save" of "Job Settings:": the typed fields into the record, then the
// record into job.txt of the open project, and "new job-content saved". A
// field that does not convert throws at its step: the steps before it have
// changed the record and the file is not written. With no project open it
// prints "[ERROR] Project not open" and changes nothing.
void save_full_job_to_file(Context& ctx, const JobFieldsTyped& fields);

}  // namespace korvane
