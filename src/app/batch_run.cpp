#include "app/batch_run.h"

#include <cctype>
#include <exception>
#include <vector>

#include "base/file_output.h"
#include "context/alert.h"
#include "context/config.h"
#include "context/helpers.h"
#include "base/text.h"
#include "context/window.h"
#include "app/batch_output.h"
#include "db/dbconnect.h"
#include "db/row_path.h"
#include "notation/notation.h"
#include "sql/job_query.h"
#include "notation/pairs.h"
#include "sql/sql_text.h"
#include "app/parse_file.h"

namespace korvane {

namespace {

constexpr const char* kQueryFailed = "[ERROR] Connection not open or connection error!";

// Runs a composed query on the source statement and fetches its rows; on
// failure prints the fixed line and what went wrong (a query that could not
// be composed is said as such), and gives nothing.
std::optional<std::vector<Series>> run_query(Context& ctx, Statement& statement,
                                             const Result<std::string>& query) {
  if (!query) {
    // The connection is fine: the job file gives no query.
    ctx.out << "[ERROR] The job query could not be made from the job file: " << query.error().message << "\n";
    return std::nullopt;
  }
  std::string failure;
  try {
    statement.execute(query.value());
    return statement.fetch_all();
  } catch (const Failure& e) {
    failure = e.what();
  }
  ctx.out << kQueryFailed << "\n" << failure << "\n";
  return std::nullopt;
}

// A count read from its cell: an integer, or a text of digits.
std::optional<std::int64_t> count_of(const Value& cell) {
  if (cell.is_integer()) return cell.as_integer();
  if (!cell.is_string() || cell.text().empty() || cell.text().size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : cell.text()) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Names of the select fields of the job, in order.
std::vector<std::string> select_field_names(const Context& ctx) {
  std::vector<std::string> names;
  if (const Value* fields = job_field(ctx.project.job_content, "select-fields"); fields && fields->is_block())
    for (const Value& f : fields->items()) names.push_back(key_name(f));
  return names;
}

// Marks the run as going for its lifetime, whichever way it ends.
class RunningGuard {
 public:
  explicit RunningGuard(Context& ctx) : state_(db_state(ctx)) { state_.batch_run_going = true; }
  ~RunningGuard() { state_.batch_run_going = false; }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  DbState& state_;
};

// A run stopped at a row: the flag is cleared and the user alerted.
void stop_run(Context& ctx, const std::string& message) {
  ctx.run.is_process_active = false;
  alert_message_generator(ctx, message);
  ctx.out << "[ERROR] Parsing From DB was stoppend because an error: " << message << "\n";
}

// A document's output or mark failed (said and alerted by the output): the
// run ends before the next row.
void output_failed(Context& ctx, Status& ended) {
  ctx.run.is_process_active = false;
  ended = ErrorValue{ErrorKind::OutputFailed, "Output-Failed"};
}

// One row of a page. False ends the run, with `ended` saying why (left
// alone when the run was stopped from the window).
bool process_row(Context& ctx, const Series& row, BatchOutput& output, Status& ended) {
  const Value id = row.empty() ? Value::none() : row[0];
  if (id.is_none()) {
    ctx.out << "[ERROR] id field is NULL\n";
    alert_message_generator(ctx, "[ERROR] id field is NULL");
    ctx.run.is_process_active = false;
    ended = ErrorValue{ErrorKind::RowNotProcessed, "Row-Not-Processed"};
  }
  if (!ctx.doc.unknown_tag_list.empty()) {
    ctx.out << "[ERROR] Can't parse file from DB. There is some unknown-tag-list\n";
    if (!ctx.is_ui_loaded())
      for (const std::string& chain : ctx.doc.unknown_tag_list) ctx.out << chain << "\n";
    if (ended) ended = ErrorValue{ErrorKind::UnknownChains, "Unknown-Tag-Chains"};
    return false;
  }
  if (ctx.stop_asked) ctx.run.is_process_active = false;
  if (!ctx.run.is_process_active) {
    ctx.out << "[Warning] Parsing was stopped!\n";
    return false;
  }

  // A row without a text path names no file. It stops the run like a missing
  // file, without parsing: the path field of the window must not stand in.
  const Value path = row.size() > 1 ? row[1] : Value::none();
  if (!path.is_string()) {
    ctx.out << "[ERROR] XML path of the row is not a text: " << mold(path) << "\n";
    stop_run(ctx, "File-Not-Found");
    ended = ErrorValue{ErrorKind::RowNotProcessed, "Row-Not-Processed"};
    return false;
  }
  ctx.run.file_full_path = join_xml_path(ctx, path.text());
  if (row_path_leaves_root(ctx, id, path.text(), *ctx.run.file_full_path)) {
    stop_run(ctx, "File-Not-Found");
    ended = ErrorValue{ErrorKind::RowNotProcessed, "Row-Not-Processed"};
    return false;
  }
  update_ui_on_state_change(ctx);

  if (Status parsed = parse_file(ctx, false, SameText::ReadAgain); !parsed) {
    if (const ErrorKind kind = parsed.error().kind; kind == ErrorKind::NoDataTemplate || kind == ErrorKind::FileEmpty) {
      // A document that no template fits (an empty file fits none) never
      // will without new rules: its row is marked as failed, like a document
      // whose output failed.
      output.refuse(ctx, id, parsed.error().message);
      output_failed(ctx, ended);
      return true;
    }
    stop_run(ctx, parsed.error().message);
    ended = ErrorValue{ErrorKind::RowNotProcessed, "Row-Not-Processed"};
    return false;
  }
  fill_extra_columns(ctx, row);
  if (!output.write(ctx, id)) output_failed(ctx, ended);
  ++ctx.run.processed_count;
  update_ui_on_state_change(ctx);
  return true;
}

constexpr const char* kSourceNotConnected = "Source database not connected: the batch run did not start";

// What keeps a run from starting, or nullptr: it needs the source, and the
// target database unless the target is the document store, which needs none.
const char* missing_connection(Context& ctx) {
  if (!ctx.connections.is_source_db_connected) return kSourceNotConnected;
  if (!equal_ci(settings(ctx).target_database.text_or_none(), "NoSQL") && !ctx.connections.is_target_db_connected)
    return "Target database not connected: the batch run did not start";
  return nullptr;
}

// A run that cannot go for want of a connection: says why, also in the
// window's status line; the next press of the window's button starts again.
ErrorValue not_started(Context& ctx, const char* why) {
  ctx.out << "[ERROR] " << why << "\n";
  set_status_line(ctx, why);
  ctx.run.is_process_active = false;
  return ErrorValue{ErrorKind::NoConnection, "No-DB-Connection"};
}

}  // namespace

std::string join_xml_path(Context& ctx, const std::string& path) {
  const std::string& folder = settings(ctx).root_xml_folder.text();
  if (folder.empty()) return path;
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (!is_separator(folder.back()) && (path.empty() || !is_separator(path.front()))) return folder + "/" + path;
  return folder + path;
}

void fill_extra_columns(Context& ctx, const Series& row) {
  const std::vector<std::string> fields = select_field_names(ctx);
  if (fields.size() <= 2 || !ctx.doc.data.is_block()) return;
  for_each_pair(ctx.doc.data_pointer, [&](const Value& template_key, const Value&) {
    const std::string name = column_name(template_key);
    std::size_t position = 2;
    while (position < fields.size() && !equal_ci(fields[position], name)) ++position;
    if (position == fields.size() || position >= row.size()) return;
    if (Value* value = value_of_key(ctx.doc.data.items(), name, column_key_named); value && value->is_none_like())
      *value = row[position].with_new_line(value->new_line());
  });
}

std::string source_table_name(const Context& ctx) {
  const Value* table = job_field(ctx.project.job_content, "xml-table-name");
  return table && table->has_text() ? table->text() : "xml_files";
}

Value mark_id(const Value& id) {
  return id.is_integer() ? id : Value::string(id.is_string() ? id.text() : form(id));
}

ProcessedMark processed_mark(Context& ctx, const Value& id, const std::string& date,
                             const std::optional<int>& percent, std::string_view status) {
  // What the mark sets, in order.
  std::vector<std::pair<const char*, Value>> sets{{"processed_date", Value::string(date)},
                                                  {"\"parsing_status\"", Value::string(std::string(status))}};
  bool forced = false;
  if (Result<Value> entry = active_where_condition_entry(ctx); entry)
    for_each_pair(entry.value(), [&](const Value& key, const Value&) {
      forced = forced || equal_ci(key_name(key), "forced_processing");
    });
  if (forced) sets.emplace_back("forced_processing", Value::none());
  if (percent) sets.emplace_back("filling_percent_stat", Value::integer(*percent));

  // Both forms come from the one list: each value a literal in the text, and
  // in the form that runs a "?" bound to it, but NULL written as such.
  ProcessedMark mark;
  const auto put = [&mark](const std::string& head, const Value& value) {
    mark.text += head + sql_literal(value);
    mark.prepared += head + (value.is_none() ? "NULL" : "?");
    if (!value.is_none()) mark.values.push_back(value);
  };
  mark.text = mark.prepared = "UPDATE " + sql_table_name(source_table_name(ctx)) + " SET ";
  for (std::size_t i = 0; i < sets.size(); ++i) put(std::string(i ? ", " : "") + sets[i].first + " = ", sets[i].second);
  put(" WHERE id = ", mark_id(id));
  mark.text += ";";
  return mark;
}

Result<std::optional<std::int64_t>> odbc_count_request(Context& ctx) {
  Statement* statement = source_statement(ctx);
  if (!statement) return ErrorValue{ErrorKind::NoConnection, "No-DB-Connection"};
  const std::optional<std::vector<Series>> rows = run_query(ctx, *statement, count_of_unprocessed_files_sql_query(ctx));
  if (!rows) return std::optional<std::int64_t>{};
  const std::optional<std::int64_t> total =
      rows->empty() || rows->front().empty() ? std::nullopt : count_of(rows->front().front());
  if (!total) {
    ctx.out << kQueryFailed << "\n";
    return std::optional<std::int64_t>{};
  }
  ctx.out << "Total count(*): " << *total << "\n";
  if (ctx.is_ui_loaded()) ctx.window->xml_count_known(*total);
  return total;
}

Status odbc_xml_files_request(Context& ctx) {
  // Only one run at a time: a project opened from the window during a run
  // (with "-start") does not start another inside it.
  if (db_state(ctx).batch_run_going) return done();
  // A run without its connections would only mark good documents failed.
  if (const char* missing = missing_connection(ctx)) return not_started(ctx, missing);
  RunningGuard going(ctx);
  BatchOutput output(ctx);
  Status ended = done();
  for (;;) {
    ctx.run.is_process_active = true;
    Statement* statement = source_statement(ctx);
    if (!statement) return not_started(ctx, kSourceNotConnected);
    if (!output.before_page(ctx)) {
      output_failed(ctx, ended);
      return ended;
    }
    const std::optional<std::vector<Series>> rows = run_query(ctx, *statement, generate_full_select_query(ctx));
    if (!rows) return ErrorValue{ErrorKind::RunQueryFailed, "Job-Query-Failed"};
    if (rows->empty()) {
      alert_message_generator(ctx, "No files for processing");
      ctx.out << "[ERROR] No files for processing\n";
      return ended;
    }
    ctx.run.count = static_cast<int>(rows->size());
    ctx.out << "count-files-in-response: " << rows->size() << "\n";
    bool go_on = true;
    for (const Series& row : *rows) {
      // A document's lines go out together when it is done.
      HeldLines held(ctx.out);
      if (!(go_on = process_row(ctx, row, output, ended))) break;
    }
    // The documents of the page are committed before the next page is
    // selected, and whatever ended the run.
    if (!output.finish(ctx)) {
      output_failed(ctx, ended);
      return ended;
    }
    // A Stop during the page's last document is seen by no next row.
    if (go_on && ctx.stop_asked) ctx.out << "[Warning] Parsing was stopped!\n";
    if (!go_on || !ctx.run.is_process_active || ctx.stop_asked) return ended;
  }
}

BatchExit batch_exit(const Status& run) {
  if (run) return BatchExit::Finished;
  switch (run.error().kind) {
    case ErrorKind::NoConnection:
    case ErrorKind::RunQueryFailed: return BatchExit::NoConnection;
    case ErrorKind::OutputFailed: return BatchExit::OutputFailed;
    case ErrorKind::UnknownChains: return BatchExit::UnknownChains;
    default: return BatchExit::RowNotProcessed;
  }
}

void report_no_source_connection(Context& ctx) { static_cast<void>(not_started(ctx, kSourceNotConnected)); }

void start_stop_db_processing(Context& ctx) {
  const bool window_and_source = ctx.is_ui_loaded() && !missing_connection(ctx);
  // A click with no run going starts one, however the last run ended; a
  // click that reaches the core while a run is going only ever stops it: a
  // second run never starts inside the first.
  const bool start = !db_state(ctx).batch_run_going;
  ctx.run.is_process_active = start;
  if (start) {
    if (window_and_source) ctx.window->batch_run_started();
    // The run has printed and alerted what stopped it, or why it did not
    // start.
    static_cast<void>(odbc_xml_files_request(ctx));
    return;
  }
  if (window_and_source) {
    ctx.run.processed_count = 0;
    ctx.window->batch_run_stopped();
  }
}

}  // namespace korvane
