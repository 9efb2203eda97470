// A context for the XML reader: one project, section `sec`, sub-section
// `main`, settings, rule maps and templates read from notation text, and a
// window double that records what the reader shows.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/context.h"
#include "context/config.h"
#include "notation/notation.h"
#include "project/unknown_chains.h"
#include "xml/data_tree.h"
#include "xml/ignore_list.h"
#include "xml/read_pass.h"
#include "xml/tag_reader.h"

namespace korvane::testing {

// Calls `visit` with every text of at most `longest` characters drawn from
// `alphabet` (the empty text included).
inline void for_each_text(std::string_view alphabet, std::size_t longest,
                          const std::function<void(const std::string&)>& visit) {
  std::string text;
  std::function<void(std::size_t)> each = [&](std::size_t left) {
    visit(text);
    if (left == 0) return;
    for (const char c : alphabet) {
      text.push_back(c);
      each(left - 1);
      text.pop_back();
    }
  };
  each(longest);
}

class RecordingWindow : public WindowPort {
 public:
  bool is_loaded() const override { return true; }
  void open_main_window(Context&) override {}
  void run_event_loop(Context&) override {}
  void set_status(const std::string& text) override { status = text; }
  void set_lamp(Lamp colour) override { lamps.push_back(colour); }
  void add_unknown_chain(const std::string& row) override { rows.push_back(row); }
  void clear_unknown_chains() override { rows.clear(); }
  void remove_unknown_chain(int index) override { rows.erase(rows.begin() + index); }
  void select_unknown_chain(int index) override { picked = index; }
  int picked_unknown_chain() const override { return picked; }
  void copy_to_clipboard(const std::string& text) override { clipboard = text; }

  std::string status = "(untouched)";
  std::vector<Lamp> lamps;
  std::vector<std::string> rows;
  int picked = -1;
  std::string clipboard;
};

// One dispatched value with the chain it came with.
struct Seen {
  std::string chain;
  std::string value;
  bool operator==(const Seen&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Seen& s) { return os << "{" << s.chain << " | " << s.value << "}"; }

class XmlTest : public ::testing::Test {
 protected:
  XmlTest() : ctx(out) {
    ctx.project.project_name = "demo";
    ctx.doc.section_name = "sec";
    ctx.doc.sub_section_name = "main";
    settings(true, true, true);
  }

  void settings(bool ignore_namespaces, bool ignore_attributes, bool skip_schema_version) {
    auto word = [](bool on) { return on ? "true" : "false"; };
    ctx.config = settings_from(to_block(std::string("ignore-namespaces: ") + word(ignore_namespaces) +
                                 " ignore-tag-attributes: " + word(ignore_attributes) +
                                 " skip-schema-version-tag: " + word(skip_schema_version) +
                                 " telegram-notifications: none"));
  }

  static Value rules(std::string_view text) { return to_map(to_block(text)); }

  // The template of sec/main, read as the template loader makes it.
  void use_template(std::string_view template_text) {
    ctx.project.data_templates = rules("sec: #[main: #[" + std::string(template_text) + "]]");
  }

  // What the parse driver does before the read pass of a new file.
  void begin_file() {
    ctx.doc.data_pointer = chosen_data_template(ctx);
    ctx.doc.detected_since_parse = false;
    ctx.doc.list_of_tilda_words = collect_all_tilda_marked_keys_from_data(ctx);
    ctx.doc.file_guid = "GUID-1";
    ctx.doc.data_pointer_map_metrics = get_nesting_levels_as_map_list(ctx.doc);
    ctx.doc.data = new_data_from_template(ctx.doc.data_pointer);
  }

  // Runs the reader in the first detection pass, which hands every value to
  // the handler untouched, and returns what it was given.
  // `pass_record` is then the pass's record as the pass left it.
  std::vector<Seen> dispatched(std::string_view xml) {
    std::vector<Seen> seen;
    pass_record = PassState::detection(true);
    run_parser(ctx, xml, pass_record, [&](Context&, ReadPass&, const std::vector<std::string>& stack, const FirstPassText& value) {
      seen.push_back({tag_chain(stack), value.take()});
    });
    return seen;
  }

  // Compares the data tree with the text's values, kinds and letter case.
  ::testing::AssertionResult tree_is(std::string_view expected) {
    Value want = to_block(expected);
    if (strict_equal(ctx.doc.data, want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "tree:     " << mold(ctx.doc.data) << "\nexpected: " << mold(want);
  }

  std::string printed() { return out.str(); }

  std::ostringstream out;
  Context ctx;
  // A pass record: of the last pass `dispatched` ran, or the one that the
  // steps of a test, each with a `ReadPass` of its own, share.
  PassState pass_record;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("korvane-xml-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The folder as the data folder is held: ending with "/".
  std::string folder() const { return path_.string() + "/"; }
  std::filesystem::path path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A data folder with the project "demo" and its ignores folder; `path` is the
// ignore list of the section "sec" (not made).
class IgnoreListTest : public XmlTest {
 protected:
  IgnoreListTest() {
    ctx.app_data_folder = tmp.folder();
    std::filesystem::create_directories(tmp.path() / "projects" / "demo" / "ignores");
    path = ignore_list_path(ctx, "sec");
  }

  void write_list(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
  // The ignore-list test of one value, as in a pass of its own: every list
  // is looked at afresh, as at the start of a pass.
  bool ignored_alone(const std::vector<std::string>& stack, std::string_view value) {
    for (auto& [list_path, list] : read_path_state(ctx).ignore_lists) list.looked_ns = 0;
    ReadPass pass;
    return tree_is_in_ignore_list(ctx, pass, stack, value);
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempFolder tmp;
  std::string path;
};

}  // namespace korvane::testing
