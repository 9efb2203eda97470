// The batch run over the source table of XML files, the count of the rows
// still waiting, and the start/stop toggle of the window's button.
//
// A run reads the source table page by page with the job query. For every
// row it parses the file the row names, copies the row's extra columns into
// empty top-level fields of the data tree, writes the document (SQL on the
// target database, or JSON to the NoSQL store) and marks the row processed,
// so that the next page no longer selects it. It ends on an empty page, when
// stopped, or at the first row after an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"
#include "base/errors.h"

namespace korvane {

// The number of unprocessed rows: an error of kind NoConnection when the
// source is not connected; nothing after a failed query.
Result<std::optional<std::int64_t>> odbc_count_request(Context& ctx);
inline Result<std::optional<std::int64_t>> count_request(Context& ctx) { return odbc_count_request(ctx); }

// Runs the batch until it ends. Done when it worked through every selected
// row (or there were none, or it was stopped from the window); otherwise the
// error's kind says why it stopped: NoConnection when it did not start, the
// source or the target database (unless the target is the document store)
// being not connected, or RunQueryFailed, RowNotProcessed, OutputFailed or
// UnknownChains. What went wrong has been printed by then.
Status odbc_xml_files_request(Context& ctx);

// The exit status of a headless process whose batch run ended so: 0 for a
// run that worked through its rows, else one status per kind of end.
enum class BatchExit {
  Finished = 0,
  NoConnection = 5,     // the source or target connection failed, or the job query
  RowNotProcessed = 6,  // a row without id or path, or a file that did not parse
  OutputFailed = 7,     // a document's output, its mark or a commit failed
  UnknownChains = 8,    // parsed files left tag chains that no rule matches
};
BatchExit batch_exit(const Status& run);

// The button's action: starts a run, or stops the one going.
void start_stop_db_processing(Context& ctx);

// Says that a run could not start for want of the source connection, also
// in the window's status line, without reading the settings (for a window
// with no project open).
void report_no_source_connection(Context& ctx);

// The file path of a row: `root-xml-folder` and the row's path, joined with
// one "/" unless either side already brings a separator.
std::string join_xml_path(Context& ctx, const std::string& path);

// Copies the row's extra columns (the select fields after the first two)
// into the top-level fields of the same name that the data tree holds empty.
void fill_extra_columns(Context& ctx, const Series& row);

// The source table of the job (`xml-table-name`; "xml_files" when the job
// names none).
std::string source_table_name(const Context& ctx);

// A row's id as its processed mark (and the record of a posted document)
// names it: an integer as it is, any other value as its text.
Value mark_id(const Value& id);

// The processed mark of one row, with the status "success" or "failure": its
// text with SQL literals, and the form that runs, with a "?" for every value
// and the values in order.
struct ProcessedMark {
  std::string text;
  std::string prepared;
  Series values;
};
ProcessedMark processed_mark(Context& ctx, const Value& id, const std::string& date,
                             const std::optional<int>& percent, std::string_view status = "success");

}  // namespace korvane
