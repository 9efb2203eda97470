// The memory of detected templates (by file-name pattern and by folder) and
// the fill percentage of a data tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "context/context.h"
#include "base/errors.h"

namespace korvane {

// Characters of the text that are digits, then those that are letters
// (Latin a-z, A-Z and Cyrillic U+0410..U+044F).
std::pair<int, int> count_digits_and_letters(std::string_view str);

// The name of the folder holding the file, or none ("\" reads as "/").
std::optional<std::string> get_file_parent_folder_name(std::string_view file_fullpath);

// The part of the base name with the most letters among its first four parts
// of at least four letters, or none.
std::optional<std::string> extract_file_name_pattern(std::string_view file_fullpath);

void remember_morpology_section_for_folder(Context& ctx);
void remember_file_pattern_morphology_type(Context& ctx);
bool check_if_file_pattern_name_have_know_morphology(Context& ctx);
bool restore_morpology_section_for_folder(Context& ctx);
// True when the memory set the choice for the current file.
bool if_known_morphology(Context& ctx);

// What the memory holds for the current file: the entries under its
// File-name pattern and under its folder, as they were when it was taken.
struct MemoryOfFile {
  std::optional<std::string> pattern;
  std::optional<std::string> folder;
  std::optional<Value> by_pattern;
  std::optional<Value> by_folder;
};
MemoryOfFile memory_of_file(const RunState& run);
// Puts back what `kept` held: an entry stored since is replaced by the one
// before it, or removed when there was none.
void restore_memory_of_file(RunState& run, const MemoryOfFile& kept);

struct FillStat {
  std::int64_t total_tags = 0;
  std::int64_t filled_tags = 0;
};
// Slots of a data tree and how many hold a value.
FillStat calc_stat_for_data(const Value& data);
// The fill percentage of counts with at least one slot (integer division,
// counted in 64 bits: a tree may hold more slots than 100 times them fit in 32).
int fill_percent(const FillStat& stat);
// The fill percentage (integer division); an error value for a tree without
// slots.
Result<int> calc_stat_for_data_percent(const Value& data);

}  // namespace korvane
