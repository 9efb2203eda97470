// The output of the batch run's documents and the processed marks of their
// source rows.
//
// Every document is written whole or not at all, and its row is marked
// "success" only when its data is stored, "failure" when its output failed
// (nothing of it is then stored). A run killed at any moment and started
// again stores every document exactly once:
//
// - SQL target, source table in the same database (both SQLite, or both
//   PostgreSQL: one set of settings serves both sides): the document's
//   statements and its mark run under one savepoint of a transaction on the
//   target connection, so they are committed together or not at all.
// - SQL target in another database than the source table: the target keeps
//   the table `korvane_loaded_rows`, one entry per source row whose document
//   it holds but whose mark is not yet written, written under the document's
//   savepoint. After the target's commit the marks go to the source and the
//   entries are removed. Before every page the run marks the rows that the
//   table still lists (a run that ended between the two commits), so that
//   they are never selected, and loaded, again.
// - NoSQL target: a record of the row (a small file in the project's
//   folder, written whole before the post) is renamed into place as soon as
//   the store has answered, then the row is marked and the record removed. Before every page the run marks the
//   row that a record still names (a failed mark, or a run that ended before
//   it), so that its document is never posted again. Only a run that ends
//   between the store's answer and the record's write can post a document
//   twice.
//
// A transaction on the target holds several documents: it is stored after a
// number of documents or a time, at the end of every page and when the run
// ends. The documents' statements are composed as each document is read and
// kept; when the transaction is stored, the rows of all its documents go to
// each table in as few multi-row statements as the limits allow, and their
// marks (or entries of `korvane_loaded_rows`) in one statement. When any of
// that fails, the transaction is rolled back and written again document by
// document, each under a savepoint of its own, to find the failing document:
// the documents before it are committed, it is marked "failure", and the
// documents after it are rolled back (their rows stay unprocessed).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "app/batch_run.h"
#include "db/target_output.h"
#include "delivery/http.h"

namespace korvane {

class BatchOutput {
 public:
  explicit BatchOutput(Context& ctx);
  // Rolls back documents not yet committed: their rows stay unprocessed.
  ~BatchOutput();
  BatchOutput(const BatchOutput&) = delete;
  BatchOutput& operator=(const BatchOutput&) = delete;

  // Before a page is selected: with the source table in another database,
  // marks the rows that the target holds but whose marks are missing; with
  // the document store, the row whose posted document is recorded but not
  // marked. False when that failed: the run stops (reported and alerted).
  [[nodiscard]] bool before_page(Context& ctx);

  // Writes the current data tree, the output of row `id`, and marks the row.
  // A failed output or mark clears `is-process-active` and alerts; false
  // then.
  [[nodiscard]] bool write(Context& ctx, const Value& id);

  // Marks row `id` as failed without output: its document cannot be made
  // (`failure` says why). Clears `is-process-active` and alerts, as a failed
  // output does.
  void refuse(Context& ctx, const Value& id, const std::string& failure);

  // Commits the documents written so far and writes the marks that wait for
  // the commit. False when that failed (reported and alerted).
  [[nodiscard]] bool finish(Context& ctx);

 private:
  enum class Mode { NoSql, SameDatabase, TwoDatabases };
  struct Loaded {  // a row whose document the target holds
    Value id;
    std::string date;
    std::optional<int> percent;
  };
  struct Document {  // a document read but not yet stored
    Value id;
    std::string date;
    std::optional<int> percent;
    ProcessedMark mark;  // its "success" mark
    std::vector<PreparedStatement> statements;
  };

  // Composes the current document's statements; a failure to compose is
  // returned (reported).
  std::optional<std::string> compose_document(Context& ctx, const Value& id, const std::string& date);
  // Stores the documents waiting for the target, committed.
  bool store(Context& ctx);
  // Their statements and marks in few statements, in a transaction begun
  // here (on PostgreSQL often one statement, a transaction of its own);
  // throws the database's failure, false when a mark changed fewer rows than
  // it should.
  bool store_together(const std::vector<Document>& documents);
  // Document by document, each under a savepoint, to find the failing one.
  bool store_one_by_one(Context& ctx, const std::vector<Document>& documents);
  // One document's statements and its mark under its savepoint: the failure
  // that rolled it back, if any; `marked` false when its mark failed (then
  // reported).
  std::optional<std::string> store_document(Context& ctx, const Document& document, bool& marked);
  // Its statements (a failure reported), and its mark or entry of loaded rows.
  std::optional<std::string> store_statements(Context& ctx, const std::vector<PreparedStatement>& statements);
  std::optional<std::string> store_mark(Context& ctx, const Document& document, bool& marked);

  bool commit(Context& ctx);
  // The mark of a row, with the fill percentage of the data tree when the
  // settings ask for it, run on the statement for its text (none: not run).
  // False when it failed (reported and alerted).
  using StatementFor = std::function<Statement*(const std::string& text)>;
  bool write_mark(Context& ctx, const StatementFor& statement_for, const Value& id, const std::string& date,
                  const char* status);
  bool run_mark(Context& ctx, Statement& statement, const ProcessedMark& mark);
  void mark_failed(Context& ctx, const std::string& mark_text, const std::string& failure);
  bool mark_loaded(Context& ctx, const std::vector<Loaded>& rows);
  bool ensure_loaded_rows_table(Context& ctx);
  // The NoSQL target: the post with its record, and the mark of a posted
  // document, which removes the record.
  struct Posted {
    std::optional<std::string> failure;  // the output failed: nothing stored
    bool stored = false;                 // the store took the document
    std::optional<int> percent;          // the fill percentage of its mark
  };
  Posted post_to_store(Context& ctx, const Value& id, const std::string& date);
  void mark_posted(Context& ctx, const Value& id, const std::string& date, const std::optional<int>& percent);
  bool mark_recorded_post(Context& ctx);
  void fail(Context& ctx, const std::string& message);

  Mode mode_;
  std::string source_table_;
  std::unique_ptr<StatementsByText> target_;
  bool loaded_rows_table_ready_ = false;
  std::vector<Document> pending_;  // read, not yet stored
  std::size_t pending_rows_ = 0;   // their rows
  std::size_t documents_per_commit_ = 0;
  int failures_ = 0;                // counted by `fail`
  std::chrono::steady_clock::time_point first_document_;
  std::vector<Loaded> loaded_;  // marks that wait for the commit
  // The NoSQL target: the run's posts share one connection, kept open
  // between them; the time from a post's last byte to the store's answer
  // is then the store's own work on it.
  HttpConnection store_connection_;
};

}  // namespace korvane
