#include "app/batch_output.h"

#include <exception>

#include "context/alert.h"
#include "context/config.h"
#include "context/helpers.h"
#include "base/text.h"
#include "context/window.h"
#include "app/batch_run.h"
#include "db/dbconnect.h"
#include "delivery/nosql.h"
#include "detect/memory.h"
#include "notation/notation.h"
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
  ++failures_;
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

bool BatchOutput::write(Context& ctx, const Value& id) {
  const int failures = failures_;
  const std::string date = form_date(local_now(), "%Y-%m-%d %H:%M");
  std::optional<std::string> failure;
  if (mode_ == Mode::NoSql) {
    try {
      if (Status sent = send_json_to_nosql(ctx); !sent) failure = sent.error().message;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  } else {
    failure = write_to_target(ctx, id, date);
    if (!failure) {
      ++documents_;
      // A failed commit is reported, alerted and counted by `finish`; the
      // rows of its documents stay unprocessed.
      if (documents_ >= kDocumentsPerCommit || std::chrono::steady_clock::now() - first_document_ >= kTimePerCommit)
        static_cast<void>(finish(ctx));
    }
  }
  end_document(ctx, id, date, failure);
  return failures_ == failures;
}

void BatchOutput::refuse(Context& ctx, const Value& id, const std::string& failure) {
  // The documents before it are committed; its row is marked as failed,
  // with a fill percentage of 0 when the settings ask for one: there is no
  // document to take it from. A failed commit or mark is reported, alerted
  // and counted by `finish` and `run_mark`.
  fail(ctx, failure);
  static_cast<void>(finish(ctx));
  const std::optional<int> percent = setting_on(ctx, "xml-filling-stat") ? std::optional<int>(0) : std::nullopt;
  if (Statement* statement = source_statement(ctx))
    static_cast<void>(
        run_mark(ctx, *statement, processed_mark(ctx, id, form_date(local_now(), "%Y-%m-%d %H:%M"), percent, "failure")));
  update_ui_on_state_change(ctx);
}

void BatchOutput::end_document(Context& ctx, const Value& id, const std::string& date,
                               const std::optional<std::string>& failure) {
  if (failure) {
    // Nothing of the document is stored: its row is marked as failed, after
    // the documents before it are committed. A failed commit is reported,
    // alerted and counted by `finish`; the mark still goes to the source.
    fail(ctx, *failure);
    static_cast<void>(finish(ctx));
  }
  // A failed mark is reported, alerted and counted by `write_mark`.
  if (failure || mode_ == Mode::NoSql)
    static_cast<void>(write_mark(ctx, [&](const std::string&) { return source_statement(ctx); }, id, date,
                                 failure ? "failure" : "success"));
  update_ui_on_state_change(ctx);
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
