#include "db/row_path.h"

#include <filesystem>

#include "context/config.h"
#include "notation/notation.h"

namespace korvane {

bool row_path_leaves_root(Context& ctx, const Value& row_id, const std::string& row_path, const std::string& joined) {
  const Value root = setting(ctx, "root-xml-folder");
  if (root.is_none_like()) return false;
  const std::string folder = root.has_text() ? root.text() : form(root);
  if (folder.empty()) return false;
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
