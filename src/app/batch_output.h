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
  // A failed output or mark is reported and alerted; false then, and the run
  // ends before the next row.
  [[nodiscard]] bool write(Context& ctx, const Value& id);

  // Marks row `id` as failed without output: its document cannot be made
  // (`failure` says why). Alerts, as a failed output does; the run ends
  // before the next row.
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

  // How the output of one document ended.
  struct Outcome {
    enum class Kind {
      Done,      // stored, or kept for its transaction
      Dropped,   // given up before it was written: the documents before it
                 // stopped the run; its row stays unprocessed
      Reported,  // nothing stored, and what stopped it (its mark, its fill
                 // percentage) reported: its row stays unprocessed
      Failed,    // nothing stored: `failure` says why, and its row is to be
                 // marked "failure"
    };
    Outcome() = default;
    Outcome(Kind k, std::string why = {}) : kind(k), failure(std::move(why)) {}
    Kind kind = Kind::Done;
    std::string failure;
  };
  // A document as it is composed: kept for the transaction, or written as
  // its statements come (a large document).
  enum class Way { Kept, Direct, Dropped };
  struct Composition {
    explicit Composition(Document composed) : document(std::move(composed)) {}
    Document document;
    Way way = Way::Kept;
    std::size_t kept_rows = 0;
    std::optional<std::string> failure;  // the first statement that failed
  };

  // Composes the current document's statements and keeps them for the
  // transaction, or writes them at once with its mark (a large document).
  Outcome compose_document(Context& ctx, const Value& id, const std::string& date);
  Status compose_statements(Context& ctx, Composition& composition);
  // Stores the documents before it and writes what it kept so far.
  void go_direct(Context& ctx, Composition& composition);
  // The mark of a document written as composed, then the commit.
  Outcome write_direct_mark(Context& ctx, const Document& document, const std::function<void()>& roll_back);
  // The output without a target connection: every statement fails.
  Outcome write_without_target(Context& ctx);
  // Stores the documents waiting for the target, committed.
  bool store(Context& ctx);
  // Their statements and marks in few statements, in a transaction begun
  // here (on PostgreSQL often one statement, a transaction of its own);
  // throws the database's failure, false when a mark changed fewer rows than
  // it should.
  bool store_together(const std::vector<Document>& documents);
  // Document by document, each under a savepoint, to find the failing one.
  bool store_one_by_one(Context& ctx, const std::vector<Document>& documents);
  // One document's statements and its mark under its savepoint: Failed
  // with the failure that rolled it back, Reported when its mark failed.
  Outcome store_document(Context& ctx, const Document& document);
  // Its statements (a failure reported: the first refused one is returned),
  // and its mark or entry of loaded rows.
  Status store_statements(Context& ctx, const std::vector<PreparedStatement>& statements);
  Outcome store_mark(Context& ctx, const Document& document);

  bool commit(Context& ctx);
  // The mark of a row, with the fill percentage of its document (none when
  // the settings ask for none; an error when it could not be taken: the
  // mark then fails), run on the statement for its text (none: not run).
  // False when it failed (reported and alerted).
  using StatementFor = std::function<Statement*(const std::string& text)>;
  bool write_mark(Context& ctx, const StatementFor& statement_for, const Value& id, const std::string& date,
                  const Result<std::optional<int>>& percent, const char* status);
  bool run_mark(Context& ctx, Statement& statement, const ProcessedMark& mark);
  // A mark that failed: reported (a lost connection said as such) and
  // counted.
  void mark_failed(Context& ctx, const std::string& mark_text, const std::string& failure,
                   bool connection_gone = false);
  bool mark_loaded(Context& ctx, const std::vector<Loaded>& rows);
  bool ensure_loaded_rows_table(Context& ctx);
  // The NoSQL target: the post with its record, and the mark of a posted
  // document, which removes the record.
  struct Posted {
    Outcome outcome;             // Done: the store took the document
    std::optional<int> percent;  // the fill percentage of its mark
  };
  Posted post_to_store(Context& ctx, const Value& id, const std::string& date);
  void mark_posted(Context& ctx, const Value& id, const std::string& date, const std::optional<int>& percent);
  bool mark_recorded_post(Context& ctx);
  void fail(Context& ctx, const std::string& message);

  std::ostream& out_;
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
