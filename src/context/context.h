// The process-wide records of one run: the open project, the run state, the
// settings, the folders, the data tree and the output texts. One Context is
// made by the program at start and passed by reference to every operation;
// tests make a fresh one each.
#pragma once

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/http_limits.h"
#include "context/window_port.h"
#include "notation/value.h"

namespace korvane {

// Where alerts go beyond the window (context/alert.h).
class AlertSender;
// The database connections and their statements (db/dbconnect.h).
struct DbState;
// What the XML reader keeps between values and passes (xml/read_pass.h).
struct ReadPathState;

// The open project. Every field is replaced at a project opening, each only
// when its file exists.
struct ProjectState {
  std::optional<std::string> project_name;  // folder name under `projects`
  Value job_content;                        // block of key/value pairs, or none
  Value data_templates = Value::map();      // section -> sub-section -> template
  Value data_templates_morphology = Value::map();  // independent copy for detection
  Value tags_matching_rules = Value::map();
  Value tag_casting_rules = Value::map();
  Value db_uniq_keys_constraints_rules = Value::map();
  Value complex_extract_rules = Value::map();
  Value injection_rules = Value::map();
  Value node_move_rules = Value::map();
  Value grow_rules = Value::map();
};

// The run state of parsing, detection, the batch run and the command line.
// Lives for the whole process and is never reset as a whole.
struct ParserState {
  std::optional<std::string> section_name;
  std::optional<std::string> sub_section_name;
  std::optional<std::string> alias_section_name;
  std::optional<std::string> file_full_path;
  int count = 0;
  std::vector<std::string> tags_stack;
  // The open elements as an XML parser sees them, outermost first: pushed by
  // every opening tag, popped by its own closing tag (or at once when
  // self-closing); comments, processing instructions, CDATA sections and the
  // DOCTYPE never enter it. A value whose chain on `tags_stack` matches no
  // rule is matched by this chain.
  std::vector<std::string> element_stack;
  // A closing tag token with attributes, held back by the tag reader until
  // the next text value; it may carry over from one read pass to the next.
  std::optional<std::string> tag_with_attrs_name;
  std::optional<bool> check_morphology_mode;  // none until detection first runs
  bool check_morphology_mode_first_pass = true;
  int processed_count = 0;
  bool is_process_active = false;
  std::vector<std::string> list_of_tilda_words;
  Value tilda_words_with_values = Value::map();
  Value complex_extract_queue = Value::map();
  // The keys whose complex extraction is running, outermost first: a value
  // that the rules lead back to one of them is not extracted again.
  std::vector<std::string> keys_in_extraction;
  std::vector<std::string> unknown_tag_list;
  // The slots that values of the document filled, counted by every fill
  // and set to 0 by the parse before its read pass.
  std::size_t filled_slots = 0;
  // Ignore lists that could not be read and were reported during the current
  // parse, and a hash of the text of the detection pass that a following
  // read pass of the same text continues.
  std::vector<std::string> reported_ignore_lists;
  std::optional<std::size_t> reported_ignore_lists_text;
  // What the current file added to `unknown_tag_list` (chains, bytes), which
  // is bounded, and whether the bound was reported.
  std::size_t unknown_added_count = 0;
  std::size_t unknown_added_bytes = 0;
  bool unknown_bound_reported = false;
  // Index path into `data`: 1-based positions after the word `data`; none
  // means the whole tree.
  std::optional<std::vector<int>> latest_block_in_data;
  // The node instances grown by opening names that are still on
  // `tags_stack`, outermost first: the name's place on the stack, the node,
  // the instance's index path and block in `data`, and whether its element
  // was self-closing (never closed, it stays open until its node grows
  // again). Values of keys that an open instance holds go to it.
  struct OpenInstance {
    std::size_t depth = 0;
    std::string node;
    std::vector<int> path;
    Value block;
    bool never_closed = false;
  };
  std::vector<OpenInstance> open_instances;
  // How many of them are never closed.
  std::size_t never_closed_instances = 0;
  Value selected_where_condition_content;
  bool is_source_db_connected = false;
  bool is_target_db_connected = false;
  Value files_pattern_names_map = Value::map();
  Value folders_morphology = Value::map();
  std::optional<std::string> file_guid;
  std::optional<std::string> file_checksum;
  // Whether the current tree was read from a large document: its memory goes
  // back to the system when the next file's tree replaces it.
  bool tree_from_large_document = false;
  bool start_immediately = false;
  bool show_ui = true;
  bool skip_unknown_tags = false;
  bool log_unknown_tags = false;
};

struct Constants {
  static constexpr const char* app_name = "Korvane";
  static constexpr const char* app_title_name = "Korvane";
  struct Rgb {
    int r, g, b;
  };
  static constexpr Rgb light_orange{249, 233, 187};
  static constexpr Rgb light_orange2{234, 221, 179};
};

struct Context {
  explicit Context(std::ostream& output = std::cout) : out(output) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Every message of the system goes here.
  std::ostream& out;

  ProjectState project;
  ParserState parser;

  // The settings record: a map from key to value, made from `config.txt`.
  // Absent until the first successful load.
  std::optional<Value> config;

  std::string app_data_folder;  // ends with "/"
  std::string log_folder;       // app_data_folder joined with "logs"
  std::vector<std::string> args;
  std::string data_templates_file;
  // The exit status of the process when the run ends: that of the one-shot
  // conversion that ended it, 0 otherwise.
  int exit_status = 0;

  // The data tree of the current document.
  Value data = Value::block();
  // The chosen data template itself (not a copy), none before a choice.
  Value data_pointer;
  // Node metrics of `data_pointer`.
  Value data_pointer_map_metrics = Value::map();

  // Output of the last conversion.
  Value flat_data = Value::map();
  std::string full_plain_text_sql;
  Value list_of_delete_queries = Value::block();
  std::string json_data;

  // The window, when one is attached.
  WindowPort* window = nullptr;
  // Set from the window's thread (its Stop press, its closing) while a batch
  // run goes on another: the run ends at the next document boundary.
  std::atomic<bool> stop_asked{false};

  // The messaging service for alerts, when one is attached.
  AlertSender* alert_sender = nullptr;

  // The time limits of every HTTP request (the document store, the chat).
  HttpLimits http_limits;

  // The database connections, made by `dbconnect`; empty before.
  std::shared_ptr<DbState> db;

  // The XML reader's chain tree, slot index and ignore lists read.
  std::shared_ptr<ReadPathState> read_path;

  bool is_ui_loaded() const { return window != nullptr && window->is_loaded(); }
};

}  // namespace korvane
