#include "app/batch_output.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <unordered_map>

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

// A transaction on the target holds at most this many documents, or rows,
// or the documents of this much time. On PostgreSQL the redo of a failing
// transaction gives each document a savepoint, a subtransaction, and more
// than 64 of them in one transaction slow down the snapshots of other
// sessions; on SQLite, where a savepoint is no such thing, every commit
// waits for the disk.
constexpr std::size_t kDocumentsPerCommit = 50;
constexpr std::size_t kDocumentsPerCommitOnSqlite = 500;
constexpr std::size_t kRowsPerCommit = 20000;
constexpr std::chrono::milliseconds kTimePerCommit{1000};

// Rows of a document kept until its transaction is stored; a document with
// more is written as its statements are composed.
constexpr std::size_t kRowsKeptPerDocument = 5000;

constexpr const char* kCreateLoadedRows =
    "CREATE TABLE IF NOT EXISTS korvane_loaded_rows (source_table varchar(200) NOT NULL, row_id varchar(200) NOT "
    "NULL, row_id_is_integer integer NOT NULL, processed_date varchar(20), filling_percent_stat integer, PRIMARY KEY "
    "(source_table, row_id))";
constexpr const char* kInsertLoadedRow =
    "INSERT INTO korvane_loaded_rows (source_table, row_id, row_id_is_integer, processed_date, filling_percent_stat)"
    "\n VALUES (?, ?, ?, ?, ?)";
constexpr const char* kSelectLoadedRows =
    "SELECT row_id, row_id_is_integer, processed_date, filling_percent_stat FROM korvane_loaded_rows WHERE "
    "source_table = ?";
constexpr const char* kDeleteLoadedRows = "DELETE FROM korvane_loaded_rows WHERE source_table = ? AND row_id IN ";

// Ids named by one statement that marks or forgets rows.
constexpr std::size_t kIdsPerStatement = 1000;

// "(?, ?, ?)" for three.
std::string id_placeholders(std::size_t count) {
  std::string text = "(";
  for (std::size_t i = 0; i < count; ++i) text += i ? ", ?" : "?";
  return text + ")";
}

constexpr std::string_view kWhereId = " WHERE id = ?";

// Marks of several rows in as few statements as they allow: marks that
// differ only in their row's id share one statement "... WHERE id IN (?, ...)",
// run on `statement`; on PostgreSQL "... WHERE id = ANY(?)", the ids bound as
// one array, a text prepared once. Throws the database's failure; false when
// a statement changed fewer rows than it names ids.
bool run_marks_together(Statement& statement, const std::vector<const ProcessedMark*>& marks) {
  const bool postgres = statement.connection()->dbms_name() == "PostgreSQL";
  struct Group {
    std::string head;  // the text before " WHERE"
    Series values;     // the values before the id
    Series ids;
  };
  std::map<std::string, Group> groups;
  for (const ProcessedMark* mark : marks) {
    const std::string& text = mark->prepared;
    if (text.size() < kWhereId.size() || text.compare(text.size() - kWhereId.size(), kWhereId.size(), kWhereId) != 0 ||
        mark->values.empty())
      return false;  // not a mark by id: marked one by one
    Series values(mark->values.begin(), mark->values.end() - 1);
    std::string key = text;
    for (const Value& v : values) key += '\x1F' + mold(v);
    Group& group = groups[key];
    if (group.ids.empty()) {
      group.head = text.substr(0, text.size() - kWhereId.size());
      group.values = std::move(values);
    }
    group.ids.push_back(mark->values.back());
  }
  for (const auto& [key, group] : groups) {
    if (const std::optional<std::string> ids = postgres ? array_literal(group.ids) : std::nullopt) {
      Series values = group.values;
      values.push_back(Value::string(*ids));
      const ExecResult done = statement.execute_values(group.head + " WHERE id = ANY(?)", values);
      if (done.affected_rows < static_cast<std::int64_t>(group.ids.size())) return false;
      continue;
    }
    for (std::size_t begin = 0; begin < group.ids.size(); begin += kIdsPerStatement) {
      const std::size_t count = std::min(kIdsPerStatement, group.ids.size() - begin);
      Series values = group.values;
      values.insert(values.end(), group.ids.begin() + static_cast<std::ptrdiff_t>(begin),
                    group.ids.begin() + static_cast<std::ptrdiff_t>(begin + count));
      const ExecResult done = statement.execute_direct(group.head + " WHERE id IN " + id_placeholders(count), values);
      if (done.affected_rows < static_cast<std::int64_t>(count)) return false;
    }
  }
  return true;
}

// On PostgreSQL, a transaction's INSERTs, each table's rows bound as arrays,
// and the marks of its documents' rows as one statement, the INSERTs and the
// UPDATE parts of a WITH, which the database runs as one transaction of its
// own: one round trip. A mark that changes no row fails the statement (the
// count of marked rows divides 1 by its equality with the count of ids), so
// that nothing of it stays and the documents go one by one, which finds the
// mark. False, with nothing run, when the statements do not go that way (a
// value bound with a type of its own, marks that differ in more than their
// row's id). Throws the database's failure.
bool store_in_one_statement(StatementsByText& target, const std::vector<PreparedStatement>& inserts,
                            const std::vector<const ProcessedMark*>& marks) {
  const ProcessedMark& first = *marks.front();
  const std::string& mark_text = first.prepared;
  if (!mark_text.ends_with(kWhereId) || first.values.empty()) return false;
  const std::size_t before_id = first.values.size() - 1;
  Series ids;
  for (const ProcessedMark* mark : marks) {
    if (mark->prepared != mark_text || mark->values.size() != first.values.size()) return false;
    for (std::size_t i = 0; i < before_id; ++i)
      if (mold(mark->values[i]) != mold(first.values[i])) return false;
    ids.push_back(mark->values.back());
  }
  const std::optional<std::string> id_array = array_literal(ids);
  if (!id_array) return false;
  std::string text = "WITH ";
  Series values;
  for (std::size_t i = 0; i < inserts.size(); ++i) {
    const std::optional<std::string>& insert_text = target.array_insert_text(inserts[i].text, inserts[i].table);
    if (!insert_text || !append_array_parameters(values, inserts[i].rows)) return false;
    text += "korvane_table_" + std::to_string(i + 1) + " AS (" + *insert_text + "), ";
  }
  text += "korvane_marks AS (" + mark_text.substr(0, mark_text.size() - kWhereId.size()) +
          " WHERE id = ANY(?) RETURNING 1) SELECT 1 / (COUNT(*) = ?)::integer FROM korvane_marks";
  values.insert(values.end(), first.values.begin(), first.values.begin() + static_cast<std::ptrdiff_t>(before_id));
  values.push_back(Value::string(*id_array));
  values.push_back(Value::integer(static_cast<std::int32_t>(ids.size())));
  target[text].execute_values(text, values);
  return true;
}

// The fill percentage of the data tree when the settings ask for it (none
// when they do not), or why it cannot be taken.
using Percent = Result<std::optional<int>>;

Percent percent_of(Context& ctx) {
  if (!settings(ctx).xml_filling_stat.on()) return std::optional<int>{};
  Result<int> stat = calc_stat_for_data_percent(ctx.doc.data);
  if (!stat) return stat.error();
  ctx.out << "filling_percent_stat: " << stat.value() << "\n";
  return std::optional<int>(stat.value());
}

// Runs a rollback. Its failure is printed, never dropped: what the database
// then holds is for the reader to know.
template <class RollBack>
void roll_back_printed(std::ostream& out, RollBack&& roll_back) {
  try {
    roll_back();
  } catch (const Failure& e) {
    out << "[ERROR] The rollback failed: " << e.what() << "\n";
  }
}

// A row id as the table of loaded rows keeps it.
std::string id_text(const Value& id) {
  if (id.is_integer()) return std::to_string(id.as_integer());
  return id.is_string() ? id.text() : form(id);
}

Value integer_or_none(const std::optional<int>& n) { return n ? Value::integer(*n) : Value::none(); }

// The entry of `korvane_loaded_rows` for a row whose document the target
// holds: what its mark will be made of (`kInsertLoadedRow`'s values).
Value loaded_row(const std::string& source_table, const Value& id, const std::string& date,
                 const std::optional<int>& percent) {
  return Value::block({Value::string(source_table), Value::string(id_text(id)),
                       Value::integer(id.is_integer() ? 1 : 0), Value::string(date), integer_or_none(percent)});
}

// The date of a processed mark made now.
std::string mark_date_now() { return form_date(local_now(), "%Y-%m-%d %H:%M"); }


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
  return "source-table: " + mold_quoted(table) + "\nid: " + mold(mark_id(id)) + "\ndate: " + mold_quoted(date) +
         "\npercent: " + (percent ? std::to_string(*percent) : std::string("none")) + "\n";
}

}  // namespace

BatchOutput::BatchOutput(Context& ctx) : out_(ctx.out) {
  const std::string& source = settings(ctx).source_database.text();
  const std::string& target = settings(ctx).target_database.text();
  mode_ = equal_ci(target, "NoSQL")       ? Mode::NoSql
          : equal_ci(source, target)      ? Mode::SameDatabase
                                          : Mode::TwoDatabases;
  source_table_ = source_table_name(ctx);
  documents_per_commit_ = equal_ci(target, "SQLite") ? kDocumentsPerCommitOnSqlite : kDocumentsPerCommit;
  if (mode_ != Mode::NoSql && ctx.connections.is_target_db_connected)
    if (Statement* statement = data_insert_statement(ctx))
      target_ = std::make_unique<StatementsByText>(statement->connection());
}

BatchOutput::~BatchOutput() {
  if (!target_ || !target_->connection().in_transaction()) return;
  try {
    // A lost connection has been said with the document it ended.
    static_cast<void>(
        roll_back_unless_lost(out_, target_->shared_connection(), [&] { target_->connection().rollback(); }));
  } catch (const std::exception& e) {
    out_ << "[ERROR] The rollback failed: " << e.what() << "\n";
  }
}

void BatchOutput::fail(Context& ctx, const std::string& message) {
  ++failures_;
  alert_message_generator(ctx, message);
}

void BatchOutput::mark_failed(Context& ctx, const std::string& mark_text, const std::string& failure,
                              bool connection_gone) {
  if (connection_gone)
    ctx.out << "[ERROR] The connection to the database was lost: the row is not marked\n";
  else
    ctx.out << "[ERROR] Please check source XML table structure\n";
  ctx.out << mark_text << "\n--\n" << failure << "\n";
  fail(ctx, failure);
}

bool BatchOutput::run_mark(Context& ctx, Statement& statement, const ProcessedMark& mark) {
  std::string failure;
  bool lost = false;
  try {
    // A mark that changes no row would leave the row to be selected, and
    // the same file processed, again and again.
    if (statement.execute_values(mark.prepared, mark.values).affected_rows > 0) return true;
    failure = "The processed mark changed no row: no row of the source table has this id";
  } catch (const Failure& e) {
    failure = e.what();
    lost = connection_lost(e, statement);
  }
  mark_failed(ctx, mark.text, failure, lost);
  return false;
}

bool BatchOutput::write_mark(Context& ctx, const StatementFor& statement_for, const Value& id,
                             const std::string& date, const Percent& percent, const char* status) {
  if (!percent) {
    mark_failed(ctx, processed_mark(ctx, id, date, std::nullopt, status).text, percent.error().message);
    return false;
  }
  const ProcessedMark mark = processed_mark(ctx, id, date, percent.value(), status);
  Statement* statement = statement_for(mark.prepared);
  return !statement || run_mark(ctx, *statement, mark);
}

void BatchOutput::go_direct(Context& ctx, Composition& composition) {
  // A document before it that failed ends the run there.
  const int failures = failures_;
  if (!pending_.empty() && (!store(ctx) || failures_ != failures)) {
    composition.way = Way::Dropped;
    return;
  }
  composition.way = Way::Direct;
  try {
    if (!target_->connection().in_transaction()) target_->connection().begin();
    set_document_savepoint(*target_);
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    composition.failure = e.what();
    return;
  }
  if (Status stored = store_statements(ctx, composition.document.statements); !stored && !composition.failure)
    composition.failure = stored.error().message;
  composition.document.statements.clear();
}

Status BatchOutput::compose_statements(Context& ctx, Composition& composition) {
  // The statements are kept to be run with those of the other documents of
  // the transaction; the parts of a large table are joined again. A large
  // document is not kept whole: once its rows pass a bound, the documents
  // before it are stored, and it is written as its statements come, under a
  // savepoint of its own, as the window's button writes one.
  return data_to_sql(ctx, false, [&](const PreparedStatement& statement) -> Status {
    if (composition.way == Way::Kept && composition.kept_rows + statement.rows.size() > kRowsKeptPerDocument)
      go_direct(ctx, composition);
    if (composition.way == Way::Dropped) return done();
    if (composition.way == Way::Direct) {
      try {
        run_prepared(*target_, statement);
        return done();
      } catch (const Failure& e) {
        if (!composition.failure) composition.failure = e.what();
        // A lost connection is said once, with the document's account.
        static_cast<void>(roll_back_unless_lost(ctx.out, target_->shared_connection(), [&] {
          (*target_)["ROLLBACK TO SAVEPOINT korvane_document"].execute("ROLLBACK TO SAVEPOINT korvane_document");
        }));
        return ErrorValue{ErrorKind::StatementRefused, e.what()};  // reported by the SQL output
      }
    }
    std::vector<PreparedStatement>& kept = composition.document.statements;
    if (!kept.empty() && kept.back().text == statement.text && !statement.table.empty())
      kept.back().rows.insert(kept.back().rows.end(), statement.rows.begin(), statement.rows.end());
    else
      kept.push_back(statement);
    composition.kept_rows += statement.rows.size();
    return done();
  });
}

BatchOutput::Outcome BatchOutput::compose_document(Context& ctx, const Value& id, const std::string& date) {
  Composition composition(Document{id, date, std::nullopt, {}, {}});
  const Status composed = compose_statements(ctx, composition);
  // Stopped by the documents before it: its row stays unprocessed.
  if (composition.way == Way::Dropped) return {Outcome::Kind::Dropped};
  bool lost = false;
  const auto roll_back = [&] {
    if (composition.way == Way::Direct)
      lost = roll_back_unless_lost(ctx.out, target_->shared_connection(), [&] { roll_back_document(*target_); });
  };
  if (!composed || composition.failure) {
    roll_back();
    say_document_undone(ctx.out, lost);
    return {Outcome::Kind::Failed, composed ? *composition.failure : composed.error().message};
  }
  const Percent percent = percent_of(ctx);
  if (!percent) {
    roll_back();
    mark_failed(ctx, processed_mark(ctx, id, date, std::nullopt).text, percent.error().message);
    return {Outcome::Kind::Reported};
  }
  Document& document = composition.document;
  document.percent = percent.value();
  document.mark = processed_mark(ctx, id, date, percent.value());
  if (composition.way == Way::Direct) return write_direct_mark(ctx, document, roll_back);
  if (pending_.empty()) first_document_ = std::chrono::steady_clock::now();
  pending_.push_back(std::move(document));
  pending_rows_ += composition.kept_rows;
  return {Outcome::Kind::Done};
}

BatchOutput::Outcome BatchOutput::write_direct_mark(Context& ctx, const Document& document,
                                                    const std::function<void()>& roll_back) {
  Outcome marked;
  try {
    marked = store_mark(ctx, document);
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    marked = {Outcome::Kind::Failed, e.what()};
  }
  if (marked.kind != Outcome::Kind::Done) {
    roll_back();
    return marked;
  }
  if (mode_ == Mode::TwoDatabases) loaded_.push_back({document.id, document.date, document.percent});
  // A failed commit is reported, alerted and counted by `finish`.
  static_cast<void>(finish(ctx));
  return marked;
}

bool BatchOutput::write(Context& ctx, const Value& id) {
  const int failures = failures_;
  const std::string date = mark_date_now();
  Outcome outcome;
  Posted posted;
  if (mode_ == Mode::NoSql) {
    posted = post_to_store(ctx, id, date);
    outcome = posted.outcome;
  } else if (!target_ || !ctx.connections.is_target_db_connected) {
    outcome = write_without_target(ctx);
  } else {
    outcome = compose_document(ctx, id, date);
    // A failed commit is reported, alerted and counted by `finish`; the rows
    // of its documents stay unprocessed.
    if (outcome.kind != Outcome::Kind::Failed && !pending_.empty() &&
        (pending_.size() >= documents_per_commit_ || pending_rows_ >= kRowsPerCommit ||
         std::chrono::steady_clock::now() - first_document_ >= kTimePerCommit))
      static_cast<void>(finish(ctx));
  }
  if (outcome.kind == Outcome::Kind::Failed) {
    // Nothing of the document is stored: its row is marked as failed, after
    // the documents before it are committed. A failed commit is reported,
    // alerted and counted by `finish`; the mark still goes to the source.
    // A failed mark is reported, alerted and counted by `write_mark`.
    fail(ctx, outcome.failure);
    static_cast<void>(finish(ctx));
    static_cast<void>(write_mark(ctx, [&](const std::string&) { return source_statement(ctx); }, id, date,
                                 percent_of(ctx), "failure"));
  } else if (mode_ == Mode::NoSql && outcome.kind == Outcome::Kind::Done) {
    // A failed mark is reported, alerted and counted by `mark_posted`.
    mark_posted(ctx, id, date, posted.percent);
  }
  update_ui_on_state_change(ctx);
  return failures_ == failures;
}

void BatchOutput::refuse(Context& ctx, const Value& id, const std::string& failure) {
  // The documents before it are committed; its row is marked as failed,
  // with a fill percentage of 0 when the settings ask for one: there is no
  // document to take it from. A failed commit or mark is reported, alerted
  // and counted by `finish` and `run_mark`.
  fail(ctx, failure);
  static_cast<void>(finish(ctx));
  const std::optional<int> percent = settings(ctx).xml_filling_stat.on() ? std::optional<int>(0) : std::nullopt;
  if (Statement* statement = source_statement(ctx))
    static_cast<void>(
        run_mark(ctx, *statement, processed_mark(ctx, id, mark_date_now(), percent, "failure")));
  update_ui_on_state_change(ctx);
}

BatchOutput::Outcome BatchOutput::write_without_target(Context& ctx) {
  // Every statement fails; the failures are reported as usual.
  bool failed = false;
  Status result = data_to_sql(ctx, false, [&](const PreparedStatement&) -> Status {
    failed = true;
    return ErrorValue{ErrorKind::NoConnection, "No-DB-Connection"};
  });
  if (!result) return {Outcome::Kind::Failed, result.error().message};
  if (failed) return {Outcome::Kind::Failed, "No-DB-Connection"};
  return {Outcome::Kind::Done};
}

BatchOutput::Posted BatchOutput::post_to_store(Context& ctx, const Value& id, const std::string& date) {
  Posted posted;
  const Percent stat = percent_of(ctx);
  if (!stat) {
    // Reported, and the run stops; nothing is posted and the row stays
    // unprocessed.
    mark_failed(ctx, processed_mark(ctx, id, date, std::nullopt).text, stat.error().message);
    posted.outcome = {Outcome::Kind::Reported};
    return posted;
  }
  posted.percent = stat.value();
  // The record of the post is written, and its content synced, when the
  // connection is ready and the body built, just before the post goes; as
  // soon as the store has answered, before the answer is printed (a line
  // written to a pipe may let the reader run first), one rename puts it in
  // place and syncs the folder, so that the moment in which the store holds
  // the document and the disk has no record of it is as short as it can
  // be. The name "posting" itself needs no sync: like a missing record it
  // says only that the post may have gone; nothing waits for the disk
  // between it and the post.
  const std::string posting = posting_record_path(ctx);
  PostHooks hooks;
  hooks.before_sending = [&]() -> Status {
    Status ready = write_file_ahead(posting, posted_record_text(source_table_, id, date, posted.percent));
    if (ready) return ready;
    const std::string message = "The record of the document to post was not written: " + ready.error().message;
    ctx.out << "[ERROR] " << message << "\n";
    return ErrorValue{ErrorKind::FileNotWritten, message};
  };
  std::optional<Status> recorded;  // set once the store took the document
  hooks.on_stored = [&] { recorded = rename_whole(posting, posted_record_path(ctx)); };
  std::optional<std::string> failure;  // why the post failed, if it did
  try {
    if (Status sent = send_json_to_nosql(ctx, hooks, &store_connection_); !sent) failure = sent.error().message;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!recorded) {
    std::error_code ec;
    std::filesystem::remove(posting, ec);
    // Not taken: nothing of it is stored.
    posted.outcome = failure ? Outcome{Outcome::Kind::Failed, *failure} : Outcome{Outcome::Kind::Reported};
    return posted;
  }
  // Taken by the store, whatever came after its answer.
  posted.outcome = {Outcome::Kind::Done};
  if (!*recorded) {
    // The mark below is then the only thing that keeps the document from
    // being posted again: the run stops after it.
    ctx.out << "[ERROR] The record of the posted document was not written: " << recorded->error().message << "\n";
    fail(ctx, recorded->error().message);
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

bool BatchOutput::store_together(const std::vector<Document>& documents) {
  // The INSERTs of a table are joined across documents; any other statement
  // (a DELETE before insert, an UPDATE) runs where it stands, after the rows
  // joined before it, so that every document still sees the ones before it.
  std::vector<PreparedStatement> joined;
  std::unordered_map<std::string, std::size_t> at;
  const auto run_joined = [&] {
    for (const PreparedStatement& statement : joined) run_prepared(*target_, statement);
    joined.clear();
    at.clear();
  };
  const auto join = [&](const PreparedStatement& statement) {
    const auto [found, first] = at.try_emplace(statement.text, joined.size());
    if (first)
      joined.push_back(statement);
    else
      joined[found->second].rows.insert(joined[found->second].rows.end(), statement.rows.begin(),
                                        statement.rows.end());
  };
  const auto inserts_only = [&] {
    for (const Document& document : documents)
      for (const PreparedStatement& statement : document.statements)
        if (statement.table.empty()) return false;
    return true;
  };
  if (mode_ == Mode::SameDatabase && target_->connection().dbms_name() == "PostgreSQL" && inserts_only()) {
    // In one statement, as one round trip to the database.
    std::vector<const ProcessedMark*> marks;
    for (const Document& document : documents) {
      marks.push_back(&document.mark);
      for (const PreparedStatement& statement : document.statements) join(statement);
    }
    if (store_in_one_statement(*target_, joined, marks)) return true;
    joined.clear();
    at.clear();
  }
  target_->connection().begin();
  for (const Document& document : documents)
    for (const PreparedStatement& statement : document.statements) {
      if (statement.table.empty()) {
        run_joined();
        run_prepared(*target_, statement);
        continue;
      }
      join(statement);
    }
  run_joined();

  if (mode_ == Mode::SameDatabase) {
    std::vector<const ProcessedMark*> marks;
    for (const Document& document : documents) marks.push_back(&document.mark);
    return run_marks_together((*target_)[documents.front().mark.prepared], marks);
  }
  Series rows;
  for (const Document& document : documents)
    rows.push_back(loaded_row(source_table_, document.id, document.date, document.percent));
  run_prepared(*target_, PreparedStatement{kInsertLoadedRow, std::move(rows)});
  return true;
}

BatchOutput::Outcome BatchOutput::store_document(Context& ctx, const Document& document) {
  set_document_savepoint(*target_);
  if (Status stored = store_statements(ctx, document.statements); !stored)
    return {Outcome::Kind::Failed, stored.error().message};
  return store_mark(ctx, document);
}

Status BatchOutput::store_statements(Context& ctx, const std::vector<PreparedStatement>& statements) {
  Status stored = done();
  for (const PreparedStatement& statement : statements) {
    try {
      run_prepared(*target_, statement);
      continue;
    } catch (const Failure& e) {
      if (stored) stored = ErrorValue{ErrorKind::StatementRefused, e.what()};
      // The statements after it run on what the document wrote before it
      // failed, on a database that may refuse any statement until then. A
      // lost connection is said once, with the document's account.
      static_cast<void>(roll_back_unless_lost(ctx.out, target_->shared_connection(), [&] {
        (*target_)["ROLLBACK TO SAVEPOINT korvane_document"].execute("ROLLBACK TO SAVEPOINT korvane_document");
      }));
      if (!statement.table.empty()) {
        report_failed_insert(ctx, statement, e.what());
        continue;
      }
      // A DELETE or an UPDATE that failed ends the document's output, as
      // the SQL output reports it.
      if (statement.text.rfind("DELETE", 0) == 0) {
        const std::string message = std::string("Can't execute DELETE query:") + e.what();
        ctx.out << message << "\n[ERROR] in DELETE query " << message << "\n";
      } else {
        ctx.out << "[ERROR] flat-data-to-prepared-insert: " << e.what() << "\n";
      }
      break;
    }
  }
  return stored;
}

BatchOutput::Outcome BatchOutput::store_mark(Context& ctx, const Document& document) {
  if (mode_ == Mode::SameDatabase) {
    // The mark commits with the document's rows; a failed one is reported.
    if (run_mark(ctx, (*target_)[document.mark.prepared], document.mark)) return {Outcome::Kind::Done};
    return {Outcome::Kind::Reported};
  }
  try {
    run_prepared(*target_, PreparedStatement{kInsertLoadedRow,
                                             {loaded_row(source_table_, document.id, document.date, document.percent)}});
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    return {Outcome::Kind::Failed, e.what()};
  }
  return {Outcome::Kind::Done};
}

bool BatchOutput::store_one_by_one(Context& ctx, const std::vector<Document>& documents) {
  Connection& connection = target_->connection();
  std::size_t stored = 0;
  Outcome outcome;
  bool lost = false;
  // A failure to begin the transaction or a document's savepoint (a lost
  // connection) is the failure of the document at hand.
  const auto failed = [&](const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    outcome = {Outcome::Kind::Failed, e.what()};
  };
  try {
    connection.begin();
  } catch (const Failure& e) {
    failed(e);
  }
  for (; outcome.kind == Outcome::Kind::Done && stored < documents.size(); ++stored) {
    try {
      outcome = store_document(ctx, documents[stored]);
    } catch (const Failure& e) {
      failed(e);
    }
    if (outcome.kind != Outcome::Kind::Done) {
      lost = roll_back_unless_lost(ctx.out, target_->shared_connection(), [&] { roll_back_document(*target_); });
      break;
    }
  }
  const bool failure = outcome.kind == Outcome::Kind::Failed;
  if (failure) say_document_undone(ctx.out, lost);
  // The run stops at the failing document, as it would have stopped before
  // reading the next one: the documents read after it are rolled back and
  // their rows stay unprocessed.
  if (stored + 1 < documents.size()) ctx.out << "[Warning] Parsing was stopped!\n";
  if (mode_ == Mode::TwoDatabases)
    for (std::size_t i = 0; i < stored; ++i)
      loaded_.push_back({documents[i].id, documents[i].date, documents[i].percent});
  const bool committed = !connection.in_transaction() || commit(ctx);
  if (failure) {
    // Nothing of the document is stored: its row is marked as failed, with
    // the fill percentage of its own tree.
    const Document& document = documents[stored];
    fail(ctx, outcome.failure);
    write_mark(ctx, [&](const std::string&) { return source_statement(ctx); }, document.id, document.date,
               Percent(document.percent), "failure");
  }
  return committed;
}

bool BatchOutput::store(Context& ctx) {
  std::vector<Document> documents;
  documents.swap(pending_);
  pending_rows_ = 0;
  Connection& connection = target_->connection();
  bool together = false;
  try {
    together = store_together(documents);
  } catch (const Failure&) {
    together = false;  // the failing document is found, and reported, one by one
  }
  if (together) {
    if (mode_ == Mode::TwoDatabases)
      for (const Document& document : documents) loaded_.push_back({document.id, document.date, document.percent});
    return commit(ctx);
  }
  // A lost connection is said with the failing document, one by one.
  static_cast<void>(roll_back_unless_lost(ctx.out, target_->shared_connection(), [&] {
    if (connection.in_transaction()) connection.rollback();
  }));
  loaded_.clear();
  return store_one_by_one(ctx, documents);
}

bool BatchOutput::commit(Context& ctx) {
  try {
    target_->connection().commit();
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    if (roll_back_unless_lost(ctx.out, target_->shared_connection(), [&] { target_->connection().rollback(); }))
      ctx.out << "[WARNING] The connection to the target database was lost: the server discards the documents "
                 "since the last commit: their rows stay unprocessed\n";
    else
      ctx.out << "[WARNING] The documents since the last commit were rolled back: their rows stay unprocessed\n";
    loaded_.clear();
    fail(ctx, e.what());
    return false;
  }
  return true;
}

bool BatchOutput::finish(Context& ctx) {
  if (!target_) {
    pending_.clear();
    pending_rows_ = 0;
    loaded_.clear();
    return true;
  }
  // A document that fails while its transaction is stored is found, marked
  // and counted there: the run then ends as after any failed output.
  const int failures = failures_;
  if (!pending_.empty()) {
    if (!store(ctx)) return false;
  } else if (target_->connection().in_transaction() && !commit(ctx)) {
    return false;
  }
  std::vector<Loaded> loaded;
  loaded.swap(loaded_);
  if (!loaded.empty() && !mark_loaded(ctx, loaded)) return false;
  return failures_ == failures;
}

bool BatchOutput::mark_loaded(Context& ctx, const std::vector<Loaded>& rows) {
  Statement* source = source_statement(ctx);
  if (!source) return true;  // the table of loaded rows keeps them for a later run
  Connection& connection = *source->connection();
  std::vector<ProcessedMark> marks;
  marks.reserve(rows.size());
  for (const Loaded& row : rows) marks.push_back(processed_mark(ctx, row.id, row.date, row.percent));
  const auto roll_back_source = [&] {
    roll_back_printed(ctx.out, [&] {
      if (connection.in_transaction()) connection.rollback();
    });
  };
  // All marks at once; when one of them changes no row, one by one, which
  // finds and reports it.
  bool together = false;
  try {
    connection.begin();
    std::vector<const ProcessedMark*> all;
    for (const ProcessedMark& mark : marks) all.push_back(&mark);
    together = run_marks_together(*source, all);
    if (!together) connection.rollback();
  } catch (const Failure&) {
    roll_back_source();
  }
  if (!together) {
    try {
      connection.begin();
    } catch (const Failure& e) {
      ctx.out << "[ERROR] " << e.what() << "\n";
      fail(ctx, e.what());
      return false;
    }
    for (const ProcessedMark& mark : marks) {
      if (!run_mark(ctx, *source, mark)) {
        roll_back_source();
        return false;
      }
    }
  }
  try {
    connection.commit();
    // In one transaction: the entries go with as few statements as they allow.
    target_->connection().begin();
    Statement& forget = (*target_)[kDeleteLoadedRows];
    for (std::size_t begin = 0; begin < rows.size(); begin += kIdsPerStatement) {
      const std::size_t count = std::min(kIdsPerStatement, rows.size() - begin);
      Series values{Value::string(source_table_)};
      for (std::size_t i = begin; i < begin + count; ++i) values.push_back(Value::string(id_text(rows[i].id)));
      forget.execute_direct(kDeleteLoadedRows + id_placeholders(count), values);
    }
    target_->connection().commit();
  } catch (const Failure& e) {
    ctx.out << "[ERROR] " << e.what() << "\n";
    for (Connection* c : {&connection, &target_->connection()})
      roll_back_printed(ctx.out, [&] {
        if (c->in_transaction()) c->rollback();
      });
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
  if (mode_ != Mode::TwoDatabases || !target_ || !ctx.connections.is_target_db_connected) return true;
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
      rows.push_back({id, row[2].is_string() ? row[2].text() : mark_date_now(),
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
