#include "db/row_path.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "context/config.h"
#include "notation/notation.h"

namespace korvane {

namespace {

// A path of names alone: no "." or ".." part, and at least one name.
bool names_alone(std::string_view path) {
  bool named = false;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view part = path.substr(begin, end - begin);
    if (part == "." || part == "..") return false;
    named = named || !part.empty();
    if (end == path.size()) return named;
    begin = end + 1;
  }
}

}  // namespace

bool row_path_leaves_root(Context& ctx, const Value& row_id, const std::string& row_path, const std::string& joined) {
  const std::string& folder = settings(ctx).root_xml_folder.text();
  if (folder.empty()) return false;
  // The usual row, a path of names below a folder of names, stays inside
  // without the paths' parts being taken apart (a batch checks thousands).
  if (names_alone(folder) && names_alone(row_path) && joined.compare(0, folder.size(), folder) == 0) return false;
  // Compared by name, as the path will be opened: the folder's own parts
  // must all be there, in order, at the start of the joined path once its
  // "." and ".." parts are resolved.
  namespace fs = std::filesystem;
  const fs::path base = fs::path(folder).lexically_normal();
  const fs::path target = fs::path(joined).lexically_normal();
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end() && !b->empty(); ++b, ++t)
    if (t == target.end() || *t != *b) break;
  const bool inside = (b == base.end() || b->empty()) && t != target.end() && !t->empty() && *t != "..";
  if (inside) return false;
  ctx.out << "[ERROR] XML path of the row " << mold(row_id.with_new_line(false))
          << " leads out of root-xml-folder: " << row_path << "\n";
  return true;
}

}  // namespace korvane
