// Row paths joined to the root folder of the source documents.
#include "db/row_path.h"
#include "context/config.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/batch_run.h"
#include "notation/notation.h"

namespace korvane {
namespace {

struct RowPathCase {
  const char* root;
  const char* row_path;
  bool leaves;
};

TEST(RowPath, PathsLeadingOutOfTheRootFolderAreRefusedNamingTheRow) {
  const RowPathCase cases[] = {
      {"/srv/xml", "2026/a.xml", false},
      {"/srv/xml/", "/2026/./a.xml", false},
      {"/srv/xml", "2026/../a.xml", false},
      {"/srv/xml", "../outside/secret.xml", true},
      {"/srv/xml", "2026/../../etc/passwd", true},
      {"/srv/xml/", "..", true},
      {"/srv/xml", "", true},           // the folder itself is no document
      {"/srv/xml", "..hidden.xml", false},  // a name that begins with dots
      {"xml", "../xml2/a.xml", true},
      {"", "../a.xml", false},  // without a root folder the path is the row's own
  };
  for (const RowPathCase& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " + " + c.row_path);
    std::ostringstream out;
    Context ctx(out);
    ctx.config = settings_from(to_block(std::string("root-xml-folder: ") + mold(Value::string(c.root))));
    const std::string joined = join_xml_path(ctx, c.row_path);
    EXPECT_EQ(row_path_leaves_root(ctx, Value::integer(7), c.row_path, joined), c.leaves) << joined;
    EXPECT_EQ(out.str(), c.leaves ? "[ERROR] XML path of the row 7 leads out of root-xml-folder: " + std::string(c.row_path) + "\n"
                                  : "");
  }
}

}  // namespace
}  // namespace korvane
