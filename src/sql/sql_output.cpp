#include "sql/sql_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "context/config.h"
#include "base/hash.h"
#include "base/parallel.h"
#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"
#include "sql/flatten.h"
#include "notation/pairs.h"
#include "sql/sql_text.h"

namespace korvane {

// The query logs as a composition left them: the log of the last query and
// that of failed statements absent, the log of the last INSERT holding
// `last_insert`, and the folder and that file as they were then. While they
// are so, the next composition of the same text finds its logs already as it
// would leave them, and touches none (a batch composes thousands).
struct QueryLogState {
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
  };
  bool known = false;
  Identity folder, last_insert_file;
  std::string last_insert;
  bool as_left = false;  // the current composition found the logs as left
  bool written = false;  // a log written since the composition began
};

namespace {

namespace fs = std::filesystem;

std::optional<QueryLogState::Identity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return QueryLogState::Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same_identity(const std::optional<QueryLogState::Identity>& a, const QueryLogState::Identity& b) {
  const auto same_time = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
  return a && a->device == b.device && a->inode == b.inode && a->size == b.size &&
         same_time(a->modified, b.modified) && same_time(a->changed, b.changed);
}

constexpr std::string_view kLastInsertQuery = "last-insert-query.txt";
constexpr std::string_view kErrorQuery = "error-query.txt";
constexpr std::string_view kLastQuery = "last-query.txt";

bool data_is_empty(const Value& data) {
  if (data.is_none()) return true;
  if (data.is_series()) return data.items().empty();
  if (data.is_map()) return data.map_data().empty();
  return false;
}

// The text of the chosen template's top-level `tag`, when it has one.
std::optional<std::string> template_tag(const DocumentState& doc) {
  std::optional<std::string> tag;
  for_each_pair(doc.data_pointer, [&](const Value& key, const Value& value) {
    if (!tag && equal_ci(key_name(key), "tag")) tag = key_name(value);
  });
  return tag;
}

// A 128-bit fingerprint of a text: a quick hash and the standard one.
using Fingerprint = std::pair<std::uint64_t, std::size_t>;
struct FingerprintHash {
  std::size_t operator()(const Fingerprint& p) const { return p.first ^ (p.second << 1); }
};
Fingerprint fingerprint(const std::string& text) { return {hash_bytes(text), std::hash<std::string>{}(text)}; }

// Of rows that share the values of every key column, an upsert keeps only
// the last, where it stands: the row that upserting them one by one would
// leave (one statement cannot touch a row twice). A row with a key column
// missing or NULL conflicts with no other; of those, a row equal, value for
// value, to an earlier one is dropped. Made by one pass over the table's
// rows, which prints one warning naming the table when a row to be dropped
// differs from the one kept; what it keeps is one bit a row.
class LastRowByKey {
 public:
  // A table of `threads.from_rows` rows or more has its keys read on
  // several threads, at least `threads.rows_per_piece` rows on each.
  LastRowByKey(Context& ctx, const FlatTable& table, const Series& key_list, const PlainTextThreads& threads) {
    keeps_.assign(table.levels.size(), true);
    std::vector<char> keyed(table.levels.size(), false);
    if (std::vector<std::size_t> positions; key_positions(table, key_list, positions)) {
      const std::size_t count = table.levels.size();
      const std::size_t rows_on_a_thread =
          count < threads.from_rows ? count : std::max<std::size_t>(threads.rows_per_piece, 1);
      drop_all_but_last_of_each_key(ctx, table, positions, rows_on_a_thread, keyed);
    }
    // The others by the fingerprint of their written form, in which kinds
    // and letter case show.
    std::unordered_set<Fingerprint, FingerprintHash> seen;
    RowMaker rows(table);
    const Value row = Value::block();
    for (std::size_t index = 0; index < table.levels.size(); ++index) {
      if (keyed[index]) continue;
      rows.make(*table.levels[index], row.items());
      keeps_[index] = seen.insert(fingerprint(mold(row))).second;
    }
  }

  // Whether the row at `index` (in the table's row order) goes in.
  bool keeps(std::size_t index) const { return keeps_[index]; }

 private:
  // The places of the key columns among the table's keys; false when the
  // table lacks one (then nothing conflicts).
  static bool key_positions(const FlatTable& table, const Series& key_list, std::vector<std::size_t>& positions) {
    for (const Value& column : key_list) {
      std::size_t i = 0;
      while (i < table.keys.size() && !equal_ci(table.keys[i].text(), key_name(column))) ++i;
      if (i == table.keys.size()) return false;
      positions.push_back(i);
    }
    return true;
  }

  void drop_all_but_last_of_each_key(Context& ctx, const FlatTable& table, const std::vector<std::size_t>& positions,
                                     std::size_t rows_on_a_thread, std::vector<char>& keyed) {
    // The keyed rows by the fingerprint of their key values, then by their
    // place: the rows of one key stand together, the last one kept. Only the
    // key values are read for every row, from the tree (a long table's runs
    // of rows on threads of their own); whole rows are made only for rows
    // that share a key.
    struct Run {
      std::vector<std::pair<Fingerprint, std::size_t>> by_key;
      std::string first, last;
      bool growing = true;
    };
    const std::vector<Chunk> chunks = split_into_chunks(table.levels.size(), rows_on_a_thread);
    std::vector<Run> runs(chunks.size());
    run_side_by_side(chunks.size(), [&](std::size_t i) {
      Run& run = runs[i];
      run.by_key.reserve(chunks[i].end - chunks[i].begin);
      RowMaker rows(table);
      std::vector<const Value*> cells;
      std::string key;
      for (std::size_t index = chunks[i].begin; index < chunks[i].end; ++index) {
        cells.clear();
        rows.for_each_cell(*table.levels[index], [&](const Value* cell) { cells.push_back(cell); });
        if (!key_of(cells, positions, key)) continue;
        keyed[index] = true;
        run.by_key.emplace_back(fingerprint(key), index);
        // Keys that only grow (as numbered keys mostly do) are all
        // different: then nothing need be sorted.
        if (run.by_key.size() == 1)
          run.first = key;
        else
          run.growing = run.growing && run.last < key;
        run.last.swap(key);
      }
    });
    bool growing = true;
    const Run* before = nullptr;
    for (const Run& run : runs) {
      if (run.by_key.empty()) continue;
      growing = growing && run.growing && (!before || before->last < run.first);
      before = &run;
    }
    if (growing) return;
    std::vector<std::pair<Fingerprint, std::size_t>> by_key;
    for (const Run& run : runs) by_key.insert(by_key.end(), run.by_key.begin(), run.by_key.end());
    std::sort(by_key.begin(), by_key.end());
    bool differed = false;
    for (std::size_t i = 1; i < by_key.size(); ++i) {
      if (by_key[i].first != by_key[i - 1].first) continue;
      const std::size_t earlier = by_key[i - 1].second, later = by_key[i].second;
      keeps_[earlier] = false;
      // Equal rows differ in nothing that their written forms show.
      differed = differed || mold(Value::block(flat_row(table, *table.levels[earlier]))) !=
                                 mold(Value::block(flat_row(table, *table.levels[later])));
    }
    if (differed)
      ctx.out << "[WARNING] Rows with the same key values for table: " << table.name
              << ". Only the last of them is written\n";
  }

  // Into `key`, a text that tells the row's key values apart as their
  // written forms do (the kind first, a text by its length); false when one
  // is missing or NULL.
  // Reads values of the tree only, making none, so that threads of their
  // own may call it side by side.
  static bool key_of(const std::vector<const Value*>& cells, const std::vector<std::size_t>& positions,
                     std::string& key) {
    key.clear();
    for (const std::size_t position : positions) {
      const Value* cell = cells[position];
      if (!cell) return false;
      // As `resolve_row_value` makes its row value.
      switch (cell->kind()) {
        case Kind::None: return false;
        case Kind::Word:
          if (equal_ci(cell->text(), "none")) return false;
          if (equal_ci(cell->text(), "true") || equal_ci(cell->text(), "false"))
            append_text(key, 'M', equal_ci(cell->text(), "true") ? "true" : "false");
          else
            append_text(key, 'S', cell->text());
          break;
        case Kind::String: append_text(key, 'S', cell->text()); break;
        case Kind::Integer:
          // Biased, most significant byte first: numbers that grow give
          // keys that grow.
          key += 'I';
          append_big_endian(key, static_cast<std::uint32_t>(cell->as_integer()) ^ 0x80000000u, 4);
          break;
        case Kind::Logic:
        case Kind::Float:
        case Kind::Date: append_text(key, 'M', mold(*cell)); break;
        default: append_text(key, 'S', mold(*cell));
      }
    }
    return true;
  }
  static void append_big_endian(std::string& key, std::uint64_t number, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) key += static_cast<char>((number >> (8 * i)) & 0xFF);
  }
  static void append_text(std::string& key, char kind, std::string_view text) {
    key += kind;
    append_big_endian(key, text.size(), 8);
    key.append(text);
  }

  std::vector<bool> keeps_;
};

// Rows per statement: a large table goes in parts, each row made only when
// its part is composed.
constexpr std::size_t kRowsPerStatement = 1000;

// Calls `use` with the index of every row of a table that goes into its
// INSERT, in order; for an upsert (`by_key` given) only the rows it keeps.
// `use` returns false to stop.
template <class Use>
void for_each_insert_index(const LastRowByKey* by_key, std::size_t from, std::size_t to, Use use) {
  for (std::size_t index = from; index < to; ++index) {
    if (by_key && !by_key->keeps(index)) continue;
    if (!use(index)) return;
  }
}

// Calls `use` with every row of a table that goes into its INSERT, in order,
// as a block. The block is the same at every call, its items replaced: a row
// kept after the call is a copy of them.
template <class Use>
void for_each_insert_row(const FlatTable& table, const LastRowByKey* by_key, Use use) {
  RowMaker rows(table);
  const Value row = Value::block();
  for_each_insert_index(by_key, 0, table.levels.size(), [&](std::size_t index) {
    rows.make(*table.levels[index], row.items());
    return use(row);
  });
}

// Appends the literal groups of the rows [from, to) of a table that go into
// its INSERT, separated by ",", and one before the first when `any` (a group
// written before them); the row's literals are written straight from the
// tree.
void append_row_groups(std::string& text, RowMaker& rows, const FlatTable& table, const LastRowByKey* by_key,
                       std::size_t from, std::size_t to, bool& any) {
  for_each_insert_index(by_key, from, to, [&](std::size_t index) {
    text += any ? ",(" : "(";
    any = true;
    bool first = true;
    rows.for_each_cell(*table.levels[index], [&](const Value* cell) {
      if (!first) text += ", ";
      first = false;
      if (cell)
        append_row_value_literal(text, *cell);
      else
        text += "NULL";
    });
    text += ')';
    return true;
  });
}

// The runs of rows of a table composed on several threads and put in place
// in order: each thread takes the next run, composes it into a slot of its
// own, and the one that finishes the run next in order passes on that run
// and those after it that are ready. A run is taken only while it is fewer
// than `window` runs ahead of the next to be passed on, so that at most that
// many are held.
class RunsInOrder {
 public:
  RunsInOrder(std::size_t runs, std::size_t window) : runs_(runs), slots_(window), ready_(window, false) {}

  // Called on every thread; `compose(run, text)` appends run's text,
  // `pass_on(text)` takes a run's text in order, on one thread at a time.
  template <class Compose, class PassOn>
  void work(Compose& compose, PassOn& pass_on) {
    const std::size_t window = slots_.size();
    std::unique_lock lock(mutex_);
    for (;;) {
      room_.wait(lock, [&] { return next_run_ >= runs_ || next_run_ < next_written_ + window; });
      if (next_run_ >= runs_) return;
      const std::size_t run = next_run_++;
      std::string& slot = slots_[run % window];
      lock.unlock();
      compose(run, slot);
      lock.lock();
      ready_[run % window] = true;
      if (passing_) continue;
      passing_ = true;
      while (ready_[next_written_ % window]) {
        std::string& next = slots_[next_written_ % window];
        lock.unlock();
        pass_on(next);
        next.clear();
        lock.lock();
        ready_[next_written_ % window] = false;
        ++next_written_;
        room_.notify_all();
      }
      passing_ = false;
    }
  }

 private:
  const std::size_t runs_;
  std::vector<std::string> slots_;
  std::vector<bool> ready_;
  std::size_t next_run_ = 0, next_written_ = 0;
  bool passing_ = false;
  std::mutex mutex_;
  std::condition_variable room_;
};

// Appends the plain-text INSERT of a table, with its ";". `pass_on(text)` is
// called now and then, so that the text composed so far may be taken away.
// A table of many rows has runs of them composed on threads of their own,
// `threads.rows_per_piece` rows each, and put in place in order; at most two
// runs for each thread are held at a time.
template <class PassOn>
void append_plain_insert(std::string& text, const std::string& insert_part, const FlatTable& table,
                         const LastRowByKey* by_key, const PlainTextThreads& threads, PassOn pass_on) {
  const auto [group, end] = placeholder_group(insert_part);
  text.append(insert_part, 0, group);
  bool any = false;
  const std::size_t count = table.levels.size();
  const std::size_t workers = worker_count();
  const std::size_t piece = std::max<std::size_t>(threads.rows_per_piece, 1);
  if (count < threads.from_rows || workers < 2 || count <= piece) {
    RowMaker rows(table);
    for (std::size_t from = 0; from < count; from += piece) {
      append_row_groups(text, rows, table, by_key, from, std::min(count, from + piece), any);
      pass_on(text);
    }
  } else {
    RunsInOrder runs((count + piece - 1) / piece, 2 * workers);
    const auto put_in_place = [&](const std::string& made) {
      if (made.empty()) return;
      if (any) text += ',';
      any = true;
      text += made;
      pass_on(text);
    };
    run_side_by_side(workers, [&](std::size_t) {
      RowMaker rows(table);
      const auto compose = [&](std::size_t run, std::string& made) {
        bool none_yet = false;
        append_row_groups(made, rows, table, by_key, run * piece, std::min(count, (run + 1) * piece), none_yet);
      };
      runs.work(compose, put_in_place);
    });
  }
  text.append(insert_part, end);
  text += ";";
}

std::string key_list_text(const std::optional<Series>& key_list) {
  if (!key_list || key_list->empty()) return "none";
  std::vector<std::string> names;
  for (const Value& k : *key_list) names.push_back(key_name(k));
  return join_with(names, " ");
}

// A table whose INSERT failed on the database.
void remove_query_log(const Context& ctx, std::string_view log) {
  std::error_code ec;
  fs::remove(query_log_path(ctx, log), ec);
}

// Whether the logs are as the last composition left them.
bool logs_as_left(const Context& ctx, const QueryLogState& logs) {
  return logs.known && same_identity(identity_of(block_to_vel_file({ctx.log_folder, "queries"})), logs.folder) &&
         same_identity(identity_of(query_log_path(ctx, kLastInsertQuery)), logs.last_insert_file);
}

// The log of the last INSERT at the end of a composition in INSERT mode;
// nothing is done when it already holds the text and no other log was
// written.
Status write_last_insert_log(Context& ctx, const std::string& text) {
  QueryLogState& logs = *ctx.query_logs;
  const bool others_written = logs.written;
  if (logs.as_left && !others_written && logs.last_insert == text) return done();
  if (logs.as_left) remove_query_log(ctx, kLastInsertQuery);  // written as a new file, as always
  Status written = write_query_log(ctx, kLastInsertQuery, text);
  if (!written || others_written) return written;
  const std::optional<QueryLogState::Identity> folder = identity_of(block_to_vel_file({ctx.log_folder, "queries"}));
  const std::optional<QueryLogState::Identity> file = identity_of(query_log_path(ctx, kLastInsertQuery));
  if (folder && file) {
    logs.known = true;
    logs.folder = *folder;
    logs.last_insert_file = *file;
    logs.last_insert = text;
  }
  return written;
}

void report_failed_table(Context& ctx, const std::string& table, const std::optional<Series>& key_list,
                         const std::string& rendered, const std::string& detail) {
  ctx.out << "[ERROR]" << detail << "\n[INFO] Database Constraints. Table: " << table
          << " Constraints: " << key_list_text(key_list) << "\n";
  std::string statement = rendered;
  if (statement.empty() || statement.back() != ';') statement += ";";
  ctx.out << statement << "\n--\n";

  std::string entry = detail + "\n";
  const std::string& source = settings(ctx).source_database.text();
  if (equal_ci(source, "SQLite") || equal_ci(source, "PostgreSQL"))
    entry += "[WARNING] To get injection tag works send-data-to-noSQL mode should be set to FALSE\n";
  entry += statement + "\n\n";
  if (Status logged = write_query_log(ctx, kErrorQuery, entry, true); !logged)
    ctx.out << "[ERROR] " << logged.error().message << "\n";
}

Status insert_mode(Context& ctx, bool plain_text, const StatementRunner& run, std::ostream* stream,
                   const PlainTextThreads& threads) {
  // The plain texts of the tables follow the DELETEs, written in place; or,
  // streamed, they go out to the stream and the query log as they are made.
  std::string buffer;
  std::string& text = stream ? buffer : ctx.doc.full_plain_text_sql;
  std::ofstream log;
  if (stream) {
    if (Status made = write_query_log(ctx, kLastInsertQuery, ""); !made) return made;
    log.open(query_log_path(ctx, kLastInsertQuery), std::ios::binary | std::ios::app);
  }
  const auto pass_on = [&](const std::string&) {
    if (!stream || buffer.size() < (std::size_t(64) << 10)) return;
    stream->write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    log.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
  };
  text = delete_queries_text(ctx.doc) + "\n";
  for (const FlatTable& table : flat_tables(ctx, ctx.doc.data)) {
    const std::string& table_name = table.name;
    const Series& keys = table.keys;
    std::string insert_part = "INSERT INTO " + sql_table_name(table_name) + " " +
                              block_to_quoted_round_brackets(keys, QuoteStyle::Double) + "\n VALUES " +
                              generate_values_placeholder(keys.size());

    // A listed but empty key list would give the conflict list "()", which
    // no database takes: it counts as no key list here.
    std::optional<Series> key_list = table_key_list(ctx, table_name);
    std::optional<LastRowByKey> by_key;
    if (key_list && !key_list->empty()) {
      insert_part += "\n ON CONFLICT " + block_to_quoted_round_brackets(*key_list, QuoteStyle::Double) +
                     generate_do_update_part(keys);
      ctx.out << "Generation ON CONFLICT DO request for table: " << table_name << "\n";
      by_key.emplace(ctx, table, *key_list, threads);
    } else {
      ctx.out << "No Constraints in rules for ON CONFLICT DO request for table: " << table_name << "\n";
    }

    if (plain_text) {
      append_plain_insert(text, insert_part, table, by_key ? &*by_key : nullptr, threads, pass_on);
      text += "\n\n";
      continue;
    }
    PreparedStatement statement{std::move(insert_part), {}, table_name, key_list};
    std::optional<std::string> failure;
    const auto run_part = [&] {
      if (Status ran = run_statement(run, statement); !ran) failure = ran.error().message;
      statement.rows.clear();
      return !failure;
    };
    for_each_insert_row(table, by_key ? &*by_key : nullptr, [&](const Value& row) {
      statement.rows.push_back(Value::block(row.items()));
      return statement.rows.size() < kRowsPerStatement || run_part();
    });
    if (!failure && !statement.rows.empty()) run_part();
    if (failure) {
      std::string rendered;
      append_plain_insert(rendered, statement.text, table, by_key ? &*by_key : nullptr, threads,
                          [](const std::string&) {});
      report_failed_table(ctx, table_name, key_list, rendered, *failure);
    }
  }
  if (!stream) return write_last_insert_log(ctx, text);
  stream->write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  log.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  if (!log.flush()) return ErrorValue{ErrorKind::FileNotWritten, "Can't write query log: " + query_log_path(ctx, kLastInsertQuery)};
  return done();
}

Status compose(Context& ctx, bool plain_text, const StatementRunner& run, std::ostream* stream,
               const PlainTextThreads& threads = {}) {
  // The log of the last INSERT is removed too, though INSERT mode writes it
  // again: a file truncated and written again is put on the disk when it is
  // closed (ext4 does so for files replaced that way), a new file is not.
  if (!ctx.query_logs) ctx.query_logs = std::make_shared<QueryLogState>();
  QueryLogState& logs = *ctx.query_logs;
  logs.written = false;
  logs.as_left = logs_as_left(ctx, logs);
  if (!logs.as_left) {
    logs.known = false;
    for (std::string_view log : {kErrorQuery, kLastQuery, kLastInsertQuery}) remove_query_log(ctx, log);
  }
  const std::optional<std::string> tag = template_tag(ctx.doc);
  const bool update = tag && contains_ci(*tag, "update");
  if (data_is_empty(ctx.doc.data)) {
    ctx.out << "[ERROR] data is empty or document not parsed\n";
    return ErrorValue{ErrorKind::NoData, "Error-Data-Is-Empty"};
  }
  ctx.out << (plain_text ? "[PLAIN-TEXT MODE] Data do not send to DB. Check log to see request\n"
                         : "[DATABASE MODE] Data will be send to DB\n");
  if (equal_ci(settings(ctx).target_database.text(), "NoSQL"))
    ctx.out << "[WARNING] To get injection tag works you should use target-database: postgresql or sqlite\n";

  Status composed = update ? generate_update_query(ctx, plain_text, run) : insert_mode(ctx, plain_text, run, stream, threads);
  if (!composed) return composed;
  if (update && stream) *stream << ctx.doc.full_plain_text_sql;
  ctx.out << "---\n";
  return done();
}

Status data_to_sql(Context& ctx, bool plain_text, const StatementRunner& run, std::ostream* stream,
                   const PlainTextThreads& threads = {}) {
  ctx.doc.full_plain_text_sql.clear();
  ctx.doc.list_of_delete_queries = Value::block();
  if (!ctx.project.project_name) {
    ctx.out << "[ERROR] project no open\n";
    return done();
  }
  // The statements are composed from the tree table by table, without
  // a flattened copy, so that a large document is not held twice.
  const std::optional<std::string> tag = template_tag(ctx.doc);
  if (settings(ctx).delete_data_before_insert.on() && !(tag && contains_ci(*tag, "update_"))) {
    ctx.out << "DELETE query generated\n";
    if (Status deleted = generate_delete_query(ctx, plain_text, run); !deleted) {
      ctx.out << "[ERROR] in DELETE query " << deleted.error().message << "\n";
      return deleted;
    }
  }
  if (Status composed = compose(ctx, plain_text, run, stream, threads); !composed) {
    ctx.out << (plain_text ? "[ERROR] flat-data-to-prepared-insert/plain-text: " : "[ERROR] flat-data-to-prepared-insert: ")
            << composed.error().message << "\n";
    return composed;
  }
  return done();
}

}  // namespace

Status run_statement(const StatementRunner& run, const PreparedStatement& statement) {
  return run ? run(statement) : Status(ErrorValue{ErrorKind::NoConnection, "No-DB-Connection"});
}

std::string query_log_path(const Context& ctx, std::string_view file_name) {
  return block_to_vel_file({ctx.log_folder, "queries", file_name});
}

Status write_query_log(const Context& ctx, std::string_view file_name, const std::string& text, bool append) {
  const std::string path = query_log_path(ctx, file_name);
  if (ctx.query_logs && (file_name == kErrorQuery || file_name == kLastQuery || file_name == kLastInsertQuery)) {
    ctx.query_logs->known = false;
    ctx.query_logs->written = true;
  }
  // A log of the last query, written again for every document: a plain
  // write, which a batch run does not wait for; its folders are made only
  // when it cannot be opened.
  const auto mode = std::ios::binary | (append ? std::ios::app : std::ios::trunc);
  std::ofstream file(path, mode);
  if (!file) {
    std::error_code ec;
    fs::create_directories(block_to_vel_file({ctx.log_folder, "queries"}), ec);
    file.clear();
    file.open(path, mode);
  }
  if (file) file << text;
  if (!file) return ErrorValue{ErrorKind::FileNotWritten, "Can't write query log: " + path};
  return done();
}

std::string delete_queries_text(const DocumentState& doc) {
  std::string text;
  if (doc.list_of_delete_queries.is_block())
    for (const Value& query : doc.list_of_delete_queries.items()) text += query.text() + "\n";
  return text;
}

std::optional<Series> table_key_list(const Context& ctx, std::string_view table) {
  if (!ctx.doc.section_name || !ctx.project.db_uniq_keys_constraints_rules.is_map()) return std::nullopt;
  const Value* section = ctx.project.db_uniq_keys_constraints_rules.map_data().find(*ctx.doc.section_name);
  if (!section) return std::nullopt;
  std::optional<Series> found;
  for_each_pair(*section, [&](const Value& key, const Value& value) {
    if (found || !equal_ci(key_name(key), table)) return;
    // A table listed with anything but a block of columns has no columns.
    found = value.is_block() ? value.items() : Series{};
  });
  return found;
}

void report_failed_insert(Context& ctx, const PreparedStatement& statement, const std::string& detail) {
  report_failed_table(ctx, statement.table, statement.key_list,
                      generate_sql_insert_statement_from_prepared_statement(statement.text, statement.rows), detail);
}

Status data_to_sql(Context& ctx, bool plain_text, const StatementRunner& run) {
  return data_to_sql(ctx, plain_text, run, nullptr);
}

Status data_to_sql_streamed(Context& ctx, std::ostream& out, const PlainTextThreads& threads) {
  return data_to_sql(ctx, true, {}, &out, threads);
}

}  // namespace korvane
