#include "sql/sql_output.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "context/config.h"
#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"
#include "sql/flatten.h"
#include "notation/pairs.h"
#include "sql/sql_text.h"

namespace korvane {

namespace {

namespace fs = std::filesystem;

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
std::optional<std::string> template_tag(const Context& ctx) {
  std::optional<std::string> tag;
  for_each_pair(ctx.data_pointer, [&](const Value& key, const Value& value) {
    if (!tag && equal_ci(key_name(key), "tag")) tag = key_name(value);
  });
  return tag;
}

std::vector<Series> rows_of(const Series& rows) {
  std::vector<Series> out;
  out.reserve(rows.size());
  for (const Value& row : rows) out.push_back(row.items());
  return out;
}

// The rows without any row equal, value for value, to an earlier one. Rows
// are told apart by their written form, in which kinds and letter case show.
std::vector<Series> distinct_rows(const Series& rows) {
  std::vector<Series> out;
  std::unordered_set<std::string> seen;
  for (const Value& row : rows)
    if (seen.insert(mold(row)).second) out.push_back(row.items());
  return out;
}

std::string key_list_text(const std::optional<Series>& key_list) {
  if (!key_list || key_list->empty()) return "none";
  std::vector<std::string> names;
  for (const Value& k : *key_list) names.push_back(key_name(k));
  return join_with(names, " ");
}

// A table whose INSERT failed on the database.
void report_failed_table(Context& ctx, const std::string& table, const std::optional<Series>& key_list,
                         const std::string& rendered, const std::string& detail) {
  ctx.out << "[ERROR]" << detail << "\n[INFO] Database Constraints. Table: " << table
          << " Constraints: " << key_list_text(key_list) << "\n";
  ctx.parser.is_process_active = false;
  std::string statement = rendered;
  if (statement.empty() || statement.back() != ';') statement += ";";
  ctx.out << statement << "\n--\n";

  std::string entry = detail + "\n";
  const std::string source = setting_text(ctx, "source-database");
  if (equal_ci(source, "SQLite") || equal_ci(source, "PostgreSQL"))
    entry += "[WARNING] To get injection tag works send-data-to-noSQL mode should be set to FALSE\n";
  entry += statement + "\n\n";
  if (Status logged = write_query_log(ctx, kErrorQuery, entry, true); !logged)
    ctx.out << "[ERROR] " << logged.error().message << "\n";
}

Status insert_mode(Context& ctx, bool plain_text, const StatementRunner& run) {
  std::string inserts;
  for (const auto& [table_key, table] : ctx.flat_data.map_data().entries()) {
    const std::string table_name = key_name(table_key);
    const Series& keys = flat_table_keys(table);
    std::string insert_part = "INSERT INTO " + table_name + " " +
                              block_to_quoted_round_brackets(keys, QuoteStyle::Double) + "\n VALUES " +
                              generate_values_placeholder(keys.size());

    // A listed but empty key list would give the conflict list "()", which
    // no database takes: it counts as no key list here.
    std::optional<Series> key_list = table_key_list(ctx, table_name);
    std::vector<Series> rows;
    if (key_list && !key_list->empty()) {
      insert_part += "\n ON CONFLICT " + block_to_quoted_round_brackets(*key_list, QuoteStyle::Double) +
                     generate_do_update_part(keys);
      ctx.out << "Generation ON CONFLICT DO request for table: " << table_name << "\n";
      rows = distinct_rows(flat_table_rows(table));
    } else {
      ctx.out << "No Constraints in rules for ON CONFLICT DO request for table: " << table_name << "\n";
      rows = rows_of(flat_table_rows(table));
    }

    const std::string rendered = generate_sql_insert_statement_from_prepared_statement(insert_part, rows) + ";";
    if (plain_text) {
      inserts += rendered + "\n\n";
      continue;
    }
    Status ran = run_statement(run, PreparedStatement{insert_part, rows});
    if (!ran) report_failed_table(ctx, table_name, key_list, rendered, ran.error().message);
  }
  ctx.full_plain_text_sql = delete_queries_text(ctx) + "\n" + inserts;
  return write_query_log(ctx, kLastInsertQuery, ctx.full_plain_text_sql);
}

}  // namespace

Status run_statement(const StatementRunner& run, const PreparedStatement& statement) {
  return run ? run(statement) : Status(ErrorValue{"No-DB-Connection"});
}

std::string query_log_path(const Context& ctx, std::string_view file_name) {
  return block_to_vel_file({ctx.log_folder, "queries", file_name});
}

Status write_query_log(const Context& ctx, std::string_view file_name, const std::string& text, bool append) {
  const std::string path = query_log_path(ctx, file_name);
  std::error_code ec;
  fs::create_directories(block_to_vel_file({ctx.log_folder, "queries"}), ec);
  std::ofstream file(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (file) file << text;
  if (!file) return ErrorValue{"Can't write query log: " + path};
  return done();
}

std::string delete_queries_text(const Context& ctx) {
  std::string text;
  if (ctx.list_of_delete_queries.is_block())
    for (const Value& query : ctx.list_of_delete_queries.items()) text += query.text() + "\n";
  return text;
}

std::optional<Series> table_key_list(const Context& ctx, std::string_view table) {
  if (!ctx.parser.section_name || !ctx.project.db_uniq_keys_constraints_rules.is_map()) return std::nullopt;
  const Value* section = ctx.project.db_uniq_keys_constraints_rules.map_data().find(*ctx.parser.section_name);
  if (!section) return std::nullopt;
  std::optional<Series> found;
  for_each_pair(*section, [&](const Value& key, const Value& value) {
    if (found || !equal_ci(key_name(key), table)) return;
    // A table listed with anything but a block of columns has no columns.
    found = value.is_block() ? value.items() : Series{};
  });
  return found;
}

Status flat_data_to_prepared_insert(Context& ctx, bool plain_text, const StatementRunner& run) {
  for (std::string_view log : {kErrorQuery, kLastQuery, kLastInsertQuery}) {
    std::error_code ec;
    fs::remove(query_log_path(ctx, log), ec);
  }
  if (data_is_empty(ctx.data)) {
    ctx.out << "[ERROR] data is empty or document not parsed\n";
    return ErrorValue{"Error-Data-Is-Empty"};
  }
  ctx.out << (plain_text ? "[PLAIN-TEXT MODE] Data do not send to DB. Check log to see request\n"
                         : "[DATABASE MODE] Data will be send to DB\n");
  if (equal_ci(setting_text(ctx, "target-database"), "NoSQL"))
    ctx.out << "[WARNING] To get injection tag works you should use target-database: postgresql or sqlite\n";

  const std::optional<std::string> tag = template_tag(ctx);
  Status composed = tag && contains_ci(*tag, "update") ? generate_update_query(ctx, plain_text, run)
                                                        : insert_mode(ctx, plain_text, run);
  if (!composed) return composed;
  ctx.out << "---\n";
  return done();
}

Status data_to_sql(Context& ctx, bool plain_text, const StatementRunner& run) {
  ctx.full_plain_text_sql.clear();
  ctx.list_of_delete_queries = Value::block();
  if (!ctx.project.project_name) {
    ctx.out << "[ERROR] project no open\n";
    return done();
  }
  make_data_flat(ctx, ctx.data);

  const std::optional<std::string> tag = template_tag(ctx);
  if (setting_on(ctx, "delete-data-before-insert") && !(tag && contains_ci(*tag, "update_"))) {
    ctx.out << "DELETE query generated\n";
    if (Status deleted = generate_delete_query(ctx, plain_text, run); !deleted) {
      ctx.out << "[ERROR] in DELETE query " << deleted.error().message << "\n";
      return deleted;
    }
  }
  if (Status composed = flat_data_to_prepared_insert(ctx, plain_text, run); !composed) {
    ctx.out << (plain_text ? "[ERROR] flat-data-to-prepared-insert/plain-text: " : "[ERROR] flat-data-to-prepared-insert: ")
            << composed.error().message << "\n";
    return composed;
  }
  return done();
}

}  // namespace korvane
