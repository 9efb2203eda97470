/*
 * Edits the loaded job record in ctx.project.job_content, a block of set-word and value pairs, and
 * its where-condition list of panel entries. Display helpers turn fields and panels into text.
 * stored_condition_value turns typed text back into stored values, and save_panel_data uses it to
 * rebuild one panel. Panels can be deleted, added or selected, and change_active_job keeps
 * job-number and selected_where_condition_content in step. save_full_job_to_file writes typed
 * fields into the record in place and then saves the whole record to job.txt under the project
 * folder.
 */
#include "project/job_editing.h"

#include "base/errors.h"
#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"
#include "project/project_files.h"
#include "project/typed_text.h"

namespace korvane {

namespace {

// Kind name followed by "!", used in the messages below.
std::string kind_label(const Value& v) { return std::string(kind_name(v.kind())) + "!"; }

std::string date_text(const Date& d) {
  // Only the date fields are set, and the rest of the DateTime keeps its defaults, so the text has
  // the form %Y-%m-%d.
  DateTime t;
  t.year = d.year;
  t.month = d.month;
  t.day = d.day;
  return form_date(t, "%Y-%m-%d");
}

Value& where_condition(Context& ctx) {
  Value* list = job_field(ctx.project.job_content, "where-condition");
  // Throws when the list is missing or not a block, so callers can index its items directly.
  if (!list || !list->is_block()) throw Failure("The job has no where-condition list");
  return *list;
}

// Sets the value of a key of the job record in place, keeping the line the
// old value stood on; a missing key is added on a line of its own.
void set_job_value(Context& ctx, std::string_view key, Value value) {
  // Throws when no job block is loaded. A replacement takes the old value's new-line flag so the
  // record's layout is kept.
  Value& job = ctx.project.job_content;
  if (!job.is_block()) throw Failure("No job is loaded");
  if (Value* old = job_field(job, key)) {
    value.set_new_line(old->new_line());
    *old = value;
    return;
  }
  job.items().push_back(Value::set_word(std::string(key)).with_new_line(true));
  job.items().push_back(value);
}

}  // namespace

std::vector<Value> where_condition_entries(Context& ctx) {
  const Series* entries = job_entries(ctx.project.job_content);
  // A copy of the entries, empty when job_entries gives null.
  if (!entries) return {};
  return {entries->begin(), entries->end()};
}

int active_job_number(Context& ctx) {
  const Value number = job_number(ctx.project.job_content);
  // Gives 0 when job-number is missing or not an integer.
  return number.is_integer() ? number.as_integer() : 0;
}

std::string condition_display_text(const Value& value) {
  // A block starting with a date shows that date, then a space and its second item when present.
  // Any other value is formed.
  if (value.is_block() && !value.items().empty() && value.items()[0].is(Kind::Date)) {
    const Series& items = value.items();
    std::string text = date_text(items[0].as_date());
    if (items.size() > 1) text += " " + (items[1].is(Kind::Date) ? date_text(items[1].as_date()) : form(items[1]));
    return text;
  }
  return form(value);
}

std::vector<ConditionRow> condition_rows(const Value& entry) {
  std::vector<ConditionRow> rows;
  if (!entry.is_block()) return rows;
  const Series& items = entry.items();
  // Reads the entry as alternating key and value items. A trailing odd item is ignored, so five
  // items give two rows.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2)
    rows.push_back({form(items[i]), condition_display_text(items[i + 1])});
  return rows;
}

std::optional<Value> stored_condition_value(Context& ctx, std::string_view typed) {
  const std::string text = trim_typed(typed);
  // The exact text "NOT NULL", after trimming, is stored as a string.
  if (text == "NOT NULL") return Value::string(text);

  // A single piece is loaded and stored by kind. Integers and true/false words are kept as they
  // are, a date becomes a block holding the typed text as a string, and other words become
  // strings. Any other kind is reported and gives nullopt.
  if (text.find(' ') == std::string::npos) {
    const Value v = load(text);
    switch (v.kind()) {
      case Kind::Integer:
        return v.with_new_line(false);
      case Kind::Date:
        return Value::block({Value::string(text)});
      case Kind::Word:
        if (equal_ci(v.text(), "true") || equal_ci(v.text(), "false")) return v.with_new_line(false);
        return Value::string(text);
      default:
        ctx.out << "2Unknown type current-value-type: " << kind_label(v) << "  vname-single:  " << text << "\n";
        return std::nullopt;
    }
  }

  // With several pieces, the first piece's kind decides. Integers give a block of integers and
  // throw on any piece that is not one, so "1 2 x" fails at x. A first date or word gives a block
  // of strings, one per piece.
  const std::vector<std::string> pieces = split_at_blanks(text);
  const Value first = load(pieces.front());
  if (first.is_integer()) {
    Series numbers;
    for (const std::string& piece : pieces) {
      const Value n = load(piece);
      if (!n.is_integer()) throw Failure("Not an integer in a list of integers: " + piece);
      numbers.push_back(n.with_new_line(false));
    }
    return Value::block(std::move(numbers));
  }
  if (first.is(Kind::Date) || first.is(Kind::Word)) {
    Series texts;
    for (const std::string& piece : pieces) texts.push_back(Value::string(piece));
    return Value::block(std::move(texts));
  }
  ctx.out << "unsupported type: " << kind_label(first) << "\n";
  return std::nullopt;
}

void save_panel_data(Context& ctx, int panel_number, const std::vector<ConditionRow>& rows) {
  Value& list = where_condition(ctx);
  // panel_number is 1-based and must lie within the list, or Failure is thrown.
  if (panel_number < 1 || static_cast<std::size_t>(panel_number) > list.items().size())
    throw Failure("No job " + std::to_string(panel_number) + " in the where-condition list");

  Value collected = Value::map();
  for (const ConditionRow& row : rows) {
    // A row is skipped when its key is empty or holds a blank, or its trimmed value is empty.
    // Values that stored_condition_value cannot convert are dropped too.
    if (row.key.empty() || has_blank(row.key)) continue;
    const Value column = to_word(row.key);
    if (trim_typed(row.value).empty()) continue;
    if (std::optional<Value> value = stored_condition_value(ctx, row.value))
      collected.map_data().put(column, *value);
  }

  Series& entries = list.items();
  // The whole panel is replaced by the collected map as a block, so rows not given are lost.
  entries[static_cast<std::size_t>(panel_number - 1)] = map_to_block(collected);
  new_line_all(entries, 0, true);
}

bool delete_section_from_where_condition_by_number(Context& ctx, int number) {
  ctx.out << "Number of panel for remove: " << number << "\n";
  Series& entries = where_condition(ctx).items();
  // Refuses to remove the only remaining panel or an out-of-range number. After a removal the
  // active job goes back to 1.
  if (entries.size() <= 1 || number < 1 || static_cast<std::size_t>(number) > entries.size()) return false;
  entries.erase(entries.begin() + (number - 1));
  change_active_job(ctx, 1);
  return true;
}

// Appends an empty panel; the active job is not changed.
void add_section_to_where_condition_item(Context& ctx) { where_condition(ctx).items().push_back(Value::block()); }

void change_active_job(Context& ctx, int number) {
  // job-number is written only when a job block is loaded. The selection becomes the numbered
  // panel, or none when the number is out of range.
  if (ctx.project.job_content.is_block()) set_job_value(ctx, "job-number", Value::integer(number));
  const std::vector<Value> entries = where_condition_entries(ctx);
  ctx.project.selected_where_condition_content =
      number >= 1 && static_cast<std::size_t>(number) <= entries.size() ? entries[number - 1] : Value::none();
  ctx.out << "Job number: " << number << "\n";
}

JobFieldsShown job_fields_to_show(Context& ctx) {
  JobFieldsShown shown;
  Value& job = ctx.project.job_content;
  // Each field is filled only when its key exists. The XML path column is item 1 of select-fields.
  if (const Value* table = job_field(job, "xml-table-name")) shown.xml_table_name = form(*table);
  if (const Value* limit = job_field(job, "limit")) shown.limit = form(*limit);
  if (const Value* fields = job_field(job, "select-fields"); fields && fields->is_block() && fields->items().size() > 1)
    shown.xml_path_column = form(fields->items()[1]);
  if (const Value* order = job_field(job, "order_by")) {
    // The first blank-separated piece is the column, with double quotes removed. A second piece of
    // ASC sets the mode to 0 and DESC sets it to 1; any other leaves the default.
    const std::vector<std::string> pieces = split_at_blanks(form(*order));
    std::string column = pieces.front();
    std::erase(column, '"');
    shown.order_by_column = column;
    if (pieces.size() > 1) {
      if (equal_ci(pieces[1], "ASC")) shown.order_by_mode = 0;
      if (equal_ci(pieces[1], "DESC")) shown.order_by_mode = 1;
    }
  }
  return shown;
}

void save_full_job_to_file(Context& ctx, const JobFieldsTyped& fields) {
  // Returns quietly when no project is open. Fields are written in place one by one, so a later
  // Failure on the limit or select-fields leaves the earlier changes in memory with nothing saved.
  if (!project_is_open(ctx)) return;
  if (!fields.picked_job) throw Failure("No job is picked in Selected Job");
  set_job_value(ctx, "job-number", Value::integer(*fields.picked_job));
  set_job_value(ctx, "xml-table-name", Value::string(fields.xml_table_name));

  const Value limit = load(trim_typed(fields.limit));
  if (!limit.is_integer()) throw Failure("The limit is not an integer: " + fields.limit);
  set_job_value(ctx, "limit", limit.with_new_line(false));

  const Value column = to_word(fields.xml_path_column);
  Value* select = job_field(ctx.project.job_content, "select-fields");
  if (!select || !select->is_block() || select->items().empty())
    throw Failure("The job has no select-fields list to put the XML path column in");
  Series& names = select->items();
  // Item 1 of select-fields holds the column. It is appended when the list has one item, otherwise
  // replaced, keeping the old line mark.
  if (names.size() < 2)
    names.push_back(column);
  else
    names[1] = column.with_new_line(names[1].new_line());

  set_job_value(ctx, "order_by", Value::string(fields.order_by_column + " " + fields.order_by_mode));

  // Written with save, so job.txt holds the record's contents without outer brackets.
  save(block_to_vel_file({ctx.app_data_folder, "projects", ctx.project.project_name, "job.txt"}),
       ctx.project.job_content);
  ctx.out << "new job-content saved\n";
}

}  // namespace korvane
