#include "app/batch_output.h"

#include <exception>
#include <filesystem>

#include "context/alert.h"
#include "context/config.h"
#include "context/helpers.h"
#include "base/file_output.h"
#include "base/text.h"
#include "context/window.h"
#include "app/batch_run.h"
#include "db/dbconnect.h"
#include "delivery/nosql.h"
#include "detect/memory.h"
#include "notation/notation.h"
#include "project/project_files.h"
#include "sql/job_query.h"

namespace korvane {

namespace {

// A transaction on the target holds at most this many documents, or the
// documents of this much time. Each document's savepoint is a subtransaction
// on PostgreSQL, where more than 64 of them in one transaction slow down the
// snapshots of other sessions.
constexpr int kDocumentsPerCommit = 50;
constexpr std::chrono::milliseconds kTimePerCommit{1000};

constexpr const char* kCreateLoadedRows =
    "CREATE TABLE IF NOT EXISTS korvane_loaded_rows (source_table varchar(200) NOT NULL, row_id varchar(200) NOT "
    "NULL, row_id_is_integer integer NOT NULL, processed_date varchar(20), filling_percent_stat integer, PRIMARY KEY "
    "(source_table, row_id))";
constexpr const char* kInsertLoadedRow =
    "INSERT INTO korvane_loaded_rows (source_table, row_id, row_id_is_integer, processed_date, filling_percent_stat) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr const char* kSelectLoadedRows =
    "SELECT row_id, row_id_is_integer, processed_date, filling_percent_stat FROM korvane_loaded_rows WHERE "
    "source_table = ?";
constexpr const char* kDeleteLoadedRow = "DELETE FROM korvane_loaded_rows WHERE source_table = ? AND row_id = ?";

// The fill percentage of the data tree when the settings ask for it.
struct Percent {
  std::optional<int> value;
  std::optional<std::string> failure;
};

Percent percent_of(Context& ctx) {
  Percent percent;
  if (!setting_on(ctx, "xml-filling-stat")) return percent;
  Result<int> stat = calc_stat_for_data_percent(ctx.data);
  if (stat) {
    percent.value = stat.value();
    ctx.out << "filling_percent_stat: " << stat.value() << "\n";
  } else {
    percent.failure = stat.error().message;
  }
  return percent;
}

// A row id as the table of loaded rows keeps it.
std::string id_text(const Value& id) {
  if (id.is_integer()) return std::to_string(id.as_integer());
  return id.is_string() ? id.text() : form(id);
}

Value integer_or_none(const std::optional<int>& n) { return n ? Value::integer(*n) : Value::none(); }

// The source statement while the source is connected.
Statement* source_statement(Context& ctx) {
  return ctx.parser.is_source_db_connected ? xml_files_statement(ctx) : nullptr;
}

// The record of a document that the document store took and whose source
// row is not marked yet, in the project's folder: the row's id, the date
// and the fill percentage of its mark, and the source table.
std::string posted_record_path(const Context& ctx) {
  return block_to_vel_file({open_project_folder(ctx), "nosql-posted-not-marked.txt"});
}

// The same record written before the post, renamed into place when the store
// has answered; left behind by a run that ended before the answer, it names
// no posted document.
std::string posting_record_path(const Context& ctx) {
  return block_to_vel_file({open_project_folder(ctx), "nosql-posting.txt"});
}

std::string posted_record_text(const std::string& table, const Value& id, const std::string& date,
                               const std::optional<int>& percent) {
  const Value id_value = id.is_integer() ? id : Value::string(id_text(id));
  return "source-table: " + mold_quoted(table) + "\nid: " + mold(id_value) + "\ndate: " + mold_quoted(date) +
         "\npercent: " + (percent ? std::to_string(*percent) : std::string("none")) + "\n";
}

}  // namespace

BatchOutput::BatchOutput(Context& ctx) {
  const std::string source = setting_text(ctx, "source-database");
  const std::string target = setting_text(ctx, "target-database");
  mode_ = equal_ci(target, "NoSQL")       ? Mode::NoSql
          : equal_ci(source, target)      ? Mode::SameDatabase
                                          : Mode::TwoDatabases;
  const Value* table = job_field(ctx.project.job_content, "xml-table-name");
  source_table_ = table && table->has_text() ? table->text() : "xml_files";
  if (mode_ != Mode::NoSql && ctx.parser.is_target_db_connected)
    if (Statement* statement = data_insert_statement(ctx))
      target_ = std::make_unique<StatementsByText>(statement->connection());
}

BatchOutput::~BatchOutput() {
  if (!target_ || !target_->connection().in_transaction()) return;
  try {
    target_->connection().rollback();
  } catch (const std::exception&) {
  }
}

void BatchOutput::fail(Context& ctx, const std::string& message) {
  ctx.parser.is_process_active = false;
  alert_message_generator(ctx, message);
}

void BatchOutput::mark_failed(Context& ctx, const std::string& mark_text, const std::string& failure) {
  ctx.out << "[ERROR] Please check source XML table structure\n" << mark_text << "\n--\n" << failure << "\n";
  fail(ctx, failure);
}

bool BatchOutput::run_mark(Context& ctx, Statement& statement, const ProcessedMark& mark) {
  std::string failure;
  try {
    // A mark that changes no row would leave the row to be selected, and
    // the same file processed, again and again.
    if (statement.execute_values(mark.prepared, mark.values).affected_rows > 0) return true;
    failure = "The processed mark changed no row: no row of the source table has this id";
  } catch (const Failure& e) {
    failure = e.what();
  }
  mark_failed(ctx, mark.text, failure);
  return false;
}

bool BatchOutput::write_mark(Context& ctx, const StatementFor& statement_for, const Value& id,
                             const std::string& date, const char* status) {
  const Percent percent = percent_of(ctx);
  if (percent.failure) {
    mark_failed(ctx, processed_mark(ctx, id, date, std::nullopt, status).text, *percent.failure);
    return false;
  }
  const ProcessedMark mark = processed_mark(ctx, id, date, percent.value, status);
  Statement* statement = statement_for(mark.prepared);
  return !statement || run_mark(ctx, *statement, mark);
}

std::optional<std::string> BatchOutput::write_to_target(Context& ctx, const Value& id, const std::string& date) {
  if (!target_ || !ctx.parser.is_target_db_connected) {
    // Every statement fails; the failures are reported as usual.
    bool failed = false;
    Status result = data_to_sql(ctx, false, [&](const PreparedStatement&) -> Status {
      failed = true;
      return ErrorValue{"No-DB-Connection"};
    });
    if (!result) return result.error().message;
    return failed ? std::optional<std::string>("No-DB-Connection") : std::nullopt;
  }
  try {
    if (!target_->connection().in_transaction()) {
      target_->connection().begin();
      first_document_ = std::chrono::steady_clock::now();
    }
    set_document_savepoint(*target_);
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    return std::string(e.what());
  }

  // Undoes the document; a failure here leaves the transaction to the
  // commit, which then fails and rolls back.
  const auto roll_back = [&] {
    try {
      roll_back_document(*target_);
    } catch (const Failure& e) {
      ctx.out << "[ERROR] " << e.what() << "\n";
    }
  };

  Status output = done();
  try {
    output = document_to_target(ctx, *target_);
  } catch (...) {
    roll_back();
    throw;
  }
  if (!output) {
    roll_back();
    ctx.out << "[WARNING] Statements of this document were rolled back: nothing of it was written to the target "
               "database\n";
    return output.error().message;
  }

  if (mode_ == Mode::SameDatabase) {
    // The mark commits with the document's rows.
    if (!write_mark(ctx, [&](const std::string& text) { return &(*target_)[text]; }, id, date, "success")) {
      roll_back();
      return std::nullopt;
    }
  } else {
    const Percent percent = percent_of(ctx);
    if (percent.failure) {
      roll_back();
      mark_failed(ctx, processed_mark(ctx, id, date, std::nullopt).text, *percent.failure);
      return std::nullopt;
    }
    try {
      (*target_)[kInsertLoadedRow].execute_values(
          kInsertLoadedRow, {Value::string(source_table_), Value::string(id_text(id)),
                             Value::integer(id.is_integer() ? 1 : 0), Value::string(date),
                             integer_or_none(percent.value)});
    } catch (const Failure& e) {
      roll_back();
      ctx.out << "[ERROR] " << e.what() << "\n";
      return std::string(e.what());
    }
    loaded_.push_back({id, date, percent.value});
  }
  // The savepoint is left in place, saving a round trip per document: the
  // next document's savepoint, of the same name, is the one that a failure
  // rolls back to, and the commit releases them all.
  return std::nullopt;
}

void BatchOutput::write(Context& ctx, const Value& id) {
  const std::string date = form_date(local_now(), "%Y-%m-%d %H:%M");
  std::optional<std::string> failure;
  Posted posted;
  if (mode_ == Mode::NoSql) {
    posted = post_to_store(ctx, id, date);
    failure = posted.failure;
  } else {
    failure = write_to_target(ctx, id, date);
    if (!failure) {
      ++documents_;
      if (documents_ >= kDocumentsPerCommit || std::chrono::steady_clock::now() - first_document_ >= kTimePerCommit)
        finish(ctx);
    }
  }

  if (failure) {
    // Nothing of the document is stored: its row is marked as failed, after
    // the documents before it are committed.
    fail(ctx, *failure);
    finish(ctx);
  }
  if (failure)
    write_mark(ctx, [&](const std::string&) { return source_statement(ctx); }, id, date, "failure");
  else if (posted.stored)
    mark_posted(ctx, id, date, posted.percent);
  update_ui_on_state_change(ctx);
}

BatchOutput::Posted BatchOutput::post_to_store(Context& ctx, const Value& id, const std::string& date) {
  Posted posted;
  const Percent stat = percent_of(ctx);
  if (stat.failure) {
    // Reported, and the run stops; nothing is posted and the row stays
    // unprocessed.
    mark_failed(ctx, processed_mark(ctx, id, date, std::nullopt).text, *stat.failure);
    return posted;
  }
  posted.percent = stat.value;
  // The record of the post is written, and synced, ahead: once the store
  // has answered, one rename puts it in place, so that the moment in which
  // the store holds the document and the disk has no record of it is as
  // short as it can be.
  const std::string posting = posting_record_path(ctx);
  if (Status ready = write_file_whole(posting, posted_record_text(source_table_, id, date, posted.percent)); !ready) {
    posted.failure = "The record of the document to post was not written: " + ready.error().message;
    ctx.out << "[ERROR] " << *posted.failure << "\n";
    return posted;
  }
  std::error_code ec;
  try {
    if (Status sent = send_json_to_nosql(ctx); !sent) posted.failure = sent.error().message;
  } catch (const std::exception& e) {
    posted.failure = e.what();
  }
  if (posted.failure) {
    std::filesystem::remove(posting, ec);
    return posted;
  }
  posted.stored = true;
  if (Status recorded = rename_whole(posting, posted_record_path(ctx)); !recorded) {
    // The mark below is then the only thing that keeps the document from
    // being posted again: the run stops after it.
    ctx.out << "[ERROR] The record of the posted document was not written: " << recorded.error().message << "\n";
    fail(ctx, recorded.error().message);
  }
  return posted;
}

void BatchOutput::mark_posted(Context& ctx, const Value& id, const std::string& date,
                              const std::optional<int>& percent) {
  Statement* source = source_statement(ctx);
  if (!source || !run_mark(ctx, *source, processed_mark(ctx, id, date, percent))) return;
  std::error_code ec;
  std::filesystem::remove(posted_record_path(ctx), ec);  // left behind, it only marks the row again
}

bool BatchOutput::mark_recorded_post(Context& ctx) {
  const std::string record = posted_record_path(ctx);
  std::error_code ec;
  if (!std::filesystem::exists(record, ec)) return true;
  Statement* source = source_statement(ctx);
  if (!source) return true;  // no row is selected either
  Value entry;
  try {
    entry = to_map(load_file(record));
  } catch (const Failure& e) {
    ctx.out << "[ERROR] The record of a posted document does not read: " << e.what() << "\n";
    fail(ctx, e.what());
    return false;
  }
  const Value* table = entry.map_data().find("source-table");
  const Value* id = entry.map_data().find("id");
  const Value* date = entry.map_data().find("date");
  const Value* percent = entry.map_data().find("percent");
  if (!table || !table->is_string() || !id || !(id->is_integer() || id->is_string()) || !date || !date->is_string()) {
    const std::string message = "The record of a posted document holds no row id, date or source table: " + record;
    ctx.out << "[ERROR] " << message << "\n";
    fail(ctx, message);
    return false;
  }
  if (table->text() != source_table_) return true;  // a row of another job's table: its own job marks it
  ctx.out << "[INFO] The document store holds the document of row " << id_text(*id)
          << " whose mark is missing: the row is marked now\n";
  const std::optional<int> stat =
      percent && percent->is_integer() ? std::optional<int>(percent->as_integer()) : std::nullopt;
  if (!run_mark(ctx, *source, processed_mark(ctx, *id, date->text(), stat))) return false;
  std::filesystem::remove(record, ec);
  return true;
}

bool BatchOutput::finish(Context& ctx) {
  documents_ = 0;
  if (!target_ || !target_->connection().in_transaction()) {
    loaded_.clear();
    return true;
  }
  try {
    target_->connection().commit();
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    try {
      target_->connection().rollback();
    } catch (const Failure&) {
    }
    ctx.out << "[WARNING] The documents since the last commit were rolled back: their rows stay unprocessed\n";
    loaded_.clear();
    fail(ctx, e.what());
    return false;
  }
  std::vector<Loaded> loaded;
  loaded.swap(loaded_);
  return loaded.empty() || mark_loaded(ctx, loaded);
}

bool BatchOutput::mark_loaded(Context& ctx, const std::vector<Loaded>& rows) {
  Statement* source = source_statement(ctx);
  if (!source) return true;  // the table of loaded rows keeps them for a later run
  Connection& connection = *source->connection();
  try {
    connection.begin();
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    fail(ctx, e.what());
    return false;
  }
  for (const Loaded& row : rows) {
    if (!run_mark(ctx, *source, processed_mark(ctx, row.id, row.date, row.percent))) {
      try {
        connection.rollback();
      } catch (const Failure&) {
      }
      return false;
    }
  }
  try {
    connection.commit();
    std::vector<Series> keys;
    keys.reserve(rows.size());
    for (const Loaded& row : rows) keys.push_back({Value::string(source_table_), Value::string(id_text(row.id))});
    ParamRows params;
    for (const Series& key : keys) params.push_back(&key);
    // In one transaction: SQLite commits every row of an array by itself.
    target_->connection().begin();
    (*target_)[kDeleteLoadedRow].execute_rows(kDeleteLoadedRow, params);
    target_->connection().commit();
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    for (Connection* c : {&connection, &target_->connection()}) {
      try {
        if (c->in_transaction()) c->rollback();
      } catch (const Failure&) {
      }
    }
    fail(ctx, e.what());
    return false;
  }
  return true;
}

bool BatchOutput::ensure_loaded_rows_table(Context& ctx) {
  if (loaded_rows_table_ready_) return true;
  try {
    (*target_)[kCreateLoadedRows].execute(kCreateLoadedRows);
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    fail(ctx, e.what());
    return false;
  }
  loaded_rows_table_ready_ = true;
  return true;
}

bool BatchOutput::before_page(Context& ctx) {
  if (mode_ == Mode::NoSql) return mark_recorded_post(ctx);
  // An unreachable target is found out by the first document.
  if (mode_ != Mode::TwoDatabases || !target_ || !ctx.parser.is_target_db_connected) return true;
  if (!finish(ctx) || !ensure_loaded_rows_table(ctx)) return false;
  std::vector<Loaded> rows;
  try {
    Statement& select = (*target_)[kSelectLoadedRows];
    select.execute_values(kSelectLoadedRows, {Value::string(source_table_)});
    for (const Series& row : select.fetch_all()) {
      if (row.size() < 4 || !row[0].is_string()) continue;
      const bool integer = row[1].is_integer() && row[1].as_integer() == 1;
      Value id = Value::string(row[0].text());
      if (integer) {
        const Value number = number_from_decimal_text(row[0].text());
        if (number.is_integer()) id = number;
      }
      rows.push_back({id, row[2].is_string() ? row[2].text() : form_date(local_now(), "%Y-%m-%d %H:%M"),
                      row[3].is_integer() ? std::optional<int>(row[3].as_integer()) : std::nullopt});
    }
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    fail(ctx, e.what());
    return false;
  }
  if (rows.empty()) return true;
  ctx.out << "[INFO] Rows whose documents the target database already holds, marked now: " << rows.size() << "\n";
  return mark_loaded(ctx, rows);
}

}  // namespace korvane
