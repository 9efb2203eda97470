// A data folder of its own for each test, with file helpers and a window
// stand-in.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/window_port.h"
#include "project/project_files.h"

namespace korvane::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are created first; binary mode writes the text byte for byte over any old
// content, and the temporary stream closes at the end of the statement.
inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own folder under the system temp folder, removed whole in TearDown; ctx is
// pointed at it and prints into out.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's in place, which is why the string's own buffer is passed; if it
    // fails, the ASSERT ends SetUp.
    std::string pattern = (fs::temp_directory_path() / "korvane-project-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // The data folder ends in "/", so log_folder becomes root + "//logs" and shown() paths also
    // carry a double slash.
    ctx.app_data_folder = root.string() + "/";
    ctx.log_folder = ctx.app_data_folder + "/logs";
    ctx.args = {"-proj=demo", "-noui"};
  }
  void TearDown() override { fs::remove_all(root); }

  // The text of a path as the system prints it: data folder + "/" + rest.
  std::string shown(const std::string& rest) const { return ctx.app_data_folder + "/" + rest; }
  fs::path project_path(const std::string& name = "demo") const { return root / "projects" / name; }
  fs::path rule_path(const std::string& file, const std::string& name = "demo") const {
    return project_path(name) / "rules" / file;
  }

  // A project folder with every file present and empty rule files.
  void make_project(const std::string& name, const std::string& templates) {
    // The folder gets the config template, a one-line job, the given templates and seven empty
    // rule files, but no ignores folder.
    const fs::path p = project_path(name);
    write_file(p / "config.txt", std::string(config_txt_template()));
    write_file(p / "job.txt", "job-number: 1");
    write_file(p / "templates" / "data-templates.vel", templates);
    for (const char* f : {"tags-matching-rules.vel", "complex-extract-rules.vel", "db-uniq-keys-constraints-rules.vel",
                          "grow-rules.vel", "injection-rules.vel", "tags-casting-rules.vel", "node-move-rules.vel"})
      write_file(p / "rules" / f, "");
  }

  fs::path root;
  // Declared before ctx: members are built in declaration order, and ctx is built from out.
  std::ostringstream out;
  Context ctx{out};
};

// Sections notice and other, as the template editor writes them.
inline const char* kTwoSections =
    "#[\n"
    "    notice: #[\n"
    "        main: #[\n"
    "            id: #guid\n"
    "            number: none\n"
    "        ]\n"
    "    ]\n"
    "    other: #[\n"
    "        main: #[\n"
    "            x: none\n"
    "        ]\n"
    "    ]\n"
    "]";

// Records the project list and status it is given; picked_unknown_chain gives -1 unless a test
// sets picked.
class FakeWindow : public WindowPort {
 public:
  bool is_loaded() const override { return true; }
  void open_main_window(Context&) override {}
  void run_event_loop(Context&) override {}
  void set_project_list(const std::vector<std::string>& names) override { project_list = names; }
  int picked_unknown_chain() const override { return picked; }
  void set_status(const std::string& text) override { status = text; }

  std::vector<std::string> project_list;
  std::string status;
  int picked = -1;
};

}  // namespace korvane::testing
