/*
 * Keeps, for each run, which section and sub-section were chosen for a file, under two keys: the
 * name of its parent folder and a pattern taken from its base name. The remember functions write
 * the current document's choice into the run's two maps. if_known_morphology reads the choice
 * back, trying the pattern first and then the folder. memory_of_file takes a copy of one file's
 * two entries, and restore_memory_of_file puts them back, so a caller can undo what remembering
 * stored. The fill statistics count the leaf slots of a data tree and how many of them hold a
 * value.
 */
#include "detect/memory.h"

#include <vector>

#include "base/text.h"
#include "xml/data_tree.h"
#include "xml/tag_reader.h"

namespace korvane {

namespace {

std::string with_forward_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Empty parts are kept: "/a/b" gives "", "a", "b", and an empty text gives one empty part, so the
// result is never empty and back() on it is always valid.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Both names are dereferenced, so callers must first check that the section and sub-section are
// set.
Value choice_entry(const DocumentState& doc) {
  Value entry = Value::map();
  entry.map_data().put("section", Value::word(*doc.section_name));
  entry.map_data().put("sub-section", Value::word(*doc.sub_section_name));
  return entry;
}

// The document's names are written only when the entry is a map holding both fields; on any false
// return the document is left as it was.
bool restore_from(DocumentState& doc, const Value& memory, const std::optional<std::string>& key) {
  if (!key) return false;
  const Value* entry = memory.map_data().find(Value::string(*key));
  if (!entry || !entry->is_map()) return false;
  const Value* section = entry->map_data().find("section");
  const Value* sub_section = entry->map_data().find("sub-section");
  if (!section || !sub_section) return false;
  doc.section_name = section->text();
  doc.sub_section_name = sub_section->text();
  return true;
}

std::string or_none(const std::optional<std::string>& text) { return text ? *text : "none"; }

}  // namespace

std::pair<int, int> count_digits_and_letters(std::string_view str) {
  int digits = 0;
  int letters = 0;
  for (std::size_t i = 0; i < str.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so each multi-byte character is decoded and
    // counted once, at its lead byte.
    if ((static_cast<unsigned char>(str[i]) & 0xC0) == 0x80) continue;  // inside a character
    const char32_t c = code_point_at(str, i);
    if (is_digit_char(c)) ++digits;
    if (is_letter_char(c)) ++letters;
  }
  return {digits, letters};
}

std::optional<std::string> get_file_parent_folder_name(std::string_view file_fullpath) {
  const std::vector<std::string> parts = split(with_forward_slashes(file_fullpath), '/');
  // A folder must come before the file: "/data/f.xml" splits into "", "data", "f.xml" and gives
  // "data", while "f.xml" or "data/f.xml" give none.
  if (parts.size() <= 2) return std::nullopt;
  return parts[parts.size() - 2];
}

std::optional<std::string> extract_file_name_pattern(std::string_view file_fullpath) {
  const std::vector<std::string> components = split(with_forward_slashes(file_fullpath), '/');
  std::string base = components.back();
  // Only the first ".xml" that find_ci locates is removed, wherever it sits in the name.
  if (const std::size_t at = find_ci(base, ".xml"); at != std::string::npos) base.erase(at, 4);
  for (char& c : base)
    if (c == '-' || c == ' ') c = '_';

  std::optional<std::string> best;
  int best_letters = 0;
  int considered = 0;
  // A part replaces the best only with strictly more letters, so a tie keeps the earlier part;
  // parts under four letters are neither chosen nor counted toward the four. Example:
  // "sales-01_invoice list.xml" becomes sales(5), 01 skipped, invoice(7), list(4), giving
  // "invoice".
  for (const std::string& part : split(base, '_')) {
    const int letters = count_digits_and_letters(part).second;
    if (letters < 4) continue;
    if (letters > best_letters) {
      best = part;
      best_letters = letters;
    }
    if (++considered == 4) break;
  }
  return best;
}

// Keys are held as strings, so that any text can be a key; map look-up
// ignores letter case, so names differing only in case meet the same entry.
void remember_morpology_section_for_folder(Context& ctx) {
  ctx.out << "remember-morpology-section-for-folder\n";
  const auto folder = ctx.run.file_full_path ? get_file_parent_folder_name(*ctx.run.file_full_path)
                                                : std::nullopt;
  // Nothing is stored unless the document has both names and the path has a folder; an existing
  // entry for that folder is replaced.
  if (ctx.doc.section_name && ctx.doc.sub_section_name && folder)
    ctx.run.folders_morphology.map_data().put(Value::string(*folder), choice_entry(ctx.doc));
}

void remember_file_pattern_morphology_type(Context& ctx) {
  const auto pattern = ctx.run.file_full_path ? extract_file_name_pattern(*ctx.run.file_full_path)
                                                 : std::nullopt;
  ctx.out << "Detected file pattern: " << or_none(pattern) << "\n";
  if (pattern && ctx.doc.section_name && ctx.doc.sub_section_name)
    ctx.run.files_pattern_names_map.map_data().put(Value::string(*pattern), choice_entry(ctx.doc));
}

bool check_if_file_pattern_name_have_know_morphology(Context& ctx) {
  if (!ctx.run.file_full_path) return false;
  return restore_from(ctx.doc, ctx.run.files_pattern_names_map, extract_file_name_pattern(*ctx.run.file_full_path));
}

bool restore_morpology_section_for_folder(Context& ctx) {
  if (!ctx.run.file_full_path) return false;
  return restore_from(ctx.doc, ctx.run.folders_morphology, get_file_parent_folder_name(*ctx.run.file_full_path));
}

bool if_known_morphology(Context& ctx) {
  // The pattern memory is asked first, so it wins over the folder memory when both hold an entry
  // for the file.
  if (check_if_file_pattern_name_have_know_morphology(ctx)) {
    ctx.out << "File pattern name. Known morphology: " << or_none(ctx.doc.section_name) << " "
            << or_none(ctx.doc.sub_section_name) << "\n";
    return true;
  }
  ctx.out << "Unknown file pattern name\n";
  if (restore_morpology_section_for_folder(ctx)) {
    ctx.out << "Folder name. Known morphology: " << or_none(ctx.doc.section_name) << " "
            << or_none(ctx.doc.sub_section_name) << "\n";
    return true;
  }
  ctx.out << "Unknown morphology for folder\n";
  return false;
}

namespace {

std::optional<Value> entry_under(const Value& memory, const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  const Value* entry = memory.map_data().find(Value::string(*key));
  return entry ? std::optional<Value>(*entry) : std::nullopt;
}

// Without a key nothing was taken, so nothing is touched.
void put_back(Value& memory, const std::optional<std::string>& key, const std::optional<Value>& entry) {
  if (!key) return;
  if (entry)
    memory.map_data().put(Value::string(*key), *entry);
  else
    memory.map_data().remove(Value::string(*key));
}

}  // namespace

MemoryOfFile memory_of_file(const RunState& run) {
  MemoryOfFile kept;
  // A run without a path gives an all-empty snapshot, and restoring that changes neither map.
  if (!run.file_full_path) return kept;
  kept.pattern = extract_file_name_pattern(*run.file_full_path);
  kept.folder = get_file_parent_folder_name(*run.file_full_path);
  kept.by_pattern = entry_under(run.files_pattern_names_map, kept.pattern);
  kept.by_folder = entry_under(run.folders_morphology, kept.folder);
  return kept;
}

void restore_memory_of_file(RunState& run, const MemoryOfFile& kept) {
  put_back(run.files_pattern_names_map, kept.pattern, kept.by_pattern);
  put_back(run.folders_morphology, kept.folder, kept.by_folder);
}

namespace {

void count_slots(const Value& level, FillStat& stat) {
  for_each_leaf_value(level, [&](const Value& v) {
    ++stat.total_tags;
    // Every leaf counts as a slot; only a value that is not none-like also counts as filled.
    if (!v.is_none_like()) ++stat.filled_tags;
  });
}

}  // namespace

FillStat calc_stat_for_data(const Value& data) {
  FillStat stat;
  // A tree that is neither a series nor a map has no slots and gives 0 of 0.
  if (data.is_series() || data.is_map()) count_slots(data, stat);
  return stat;
}

// Precondition: total_tags is above zero. Example: 3 filled of 7 gives 300 / 7 = 42.
int fill_percent(const FillStat& stat) { return static_cast<int>(stat.filled_tags * 100 / stat.total_tags); }

Result<int> calc_stat_for_data_percent(const Value& data) {
  const FillStat stat = calc_stat_for_data(data);
  // The zero check has to come before fill_percent, which divides by the total.
  if (stat.total_tags == 0) return ErrorValue{ErrorKind::NoSlots, "Division by zero: the data tree has no slots"};
  return fill_percent(stat);
}

}  // namespace korvane
