// The records of the program by lifetime: the open project, the run, the
// current document, the current pass, and the settings, folders and
// interfaces of the process. One Context is made by the program at start and
// passed by reference to every operation; tests make a fresh one each.
#pragma once

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/http_limits.h"
#include "context/settings.h"
#include "context/window_port.h"
#include "notation/value.h"

namespace korvane {

// Where alerts go beyond the window (context/alert.h).
class AlertSender;
// The database connections and their statements (db/dbconnect.h).
struct DbState;
// What the XML reader keeps between values and passes (xml/read_pass.h).
struct ReadPathState;
// What the SQL output knows of its query logs on disk (sql/sql_output.cpp).
struct QueryLogState;

// The open project. Its job, templates and rule maps are replaced at a project
// opening, each only when its file exists; what the window's editors picked
// in it is kept here too.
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
  // The section picked in the window's rule editors (the Ignored Tags editor
  // saves the ignore list of this one); none after an opening.
  std::optional<std::string> alias_section_name;
  // The rows of the job's WHERE condition picked in the window's job editor.
  Value selected_where_condition_content;
};

// The run: the batch run from the source table, or the one-shot conversion,
// or the window's buttons one by one. Lives for the process: a batch resets
// its counters at its start.
struct RunState {
  // The file the next parse (or detection) reads: set by the batch for each
  // row, by the command line, by the window's Parse button.
  std::optional<std::string> file_full_path;
  int count = 0;            // rows of the batch's source query
  int processed_count = 0;  // documents of the batch done
  // Whether the batch run may go on to its next row: written by the batch
  // run alone (app/batch_run), which decides by what its outputs return.
  bool is_process_active = false;
  // The template chosen for earlier files, by file-name pattern and by
  // folder, when the settings ask to reuse it.
  Value files_pattern_names_map = Value::map();
  Value folders_morphology = Value::map();
  // Whether the last tree was read from a large document: its memory goes
  // back to the system when the next file's tree replaces it.
  bool tree_from_large_document = false;
};

// One XML document: what its detection chose, its tree, its GUID and
// checksum, its Tilda words, the unknown chains it showed, and the output made
// of it. A parse makes a fresh record for every file whose text differs from
// the current document's (the same text again is the same document), before
// detection; the record stays until the next file replaces it, so that the
// window's buttons and the batch's output work on it after the parse.
struct DocumentState {
  // The section and sub-section that detection chose (or the memory of
  // earlier choices gave).
  std::optional<std::string> section_name;
  std::optional<std::string> sub_section_name;
  // Whether template detection has run on the document since its last
  // parse: set by detection, cleared by the parse before its read pass.
  // While it is set, the window shows a sub-section's template from the
  // detection copy, with the values detection placed.
  bool detected_since_parse = false;
  std::optional<std::string> file_guid;
  std::optional<std::string> file_checksum;

  // The data tree.
  Value data = Value::block();
  // The chosen data template itself (not a copy), none before a choice.
  Value data_pointer;
  // Node metrics of `data_pointer`.
  Value data_pointer_map_metrics = Value::map();

  // The keys marked with "~" in the template whose values wait for the
  // post-walk, and their values.
  std::vector<std::string> list_of_tilda_words;
  Value tilda_words_with_values = Value::map();

  // The tag chains that matched no rule.
  std::vector<std::string> unknown_tag_list;
  // What this file added to `unknown_tag_list` (chains, bytes), which is
  // bounded, and whether the bound was reported.
  std::size_t unknown_added_count = 0;
  std::size_t unknown_added_bytes = 0;
  bool unknown_bound_reported = false;
  // The slots that values of the document filled, counted by every fill
  // and set to 0 by the parse before its read pass.
  std::size_t filled_slots = 0;
  // The element paths (open elements, outermost first, joined by blanks) of
  // the read pass's values that matched a rule but found no slot to go to,
  // in the order first met, with the count of such values.
  std::vector<std::pair<std::string, std::size_t>> dropped_value_chains;
  // Ignore lists that could not be read and were reported during the parse,
  // and a hash of the text of the detection pass that a following read pass
  // of the same text continues.
  std::vector<std::string> reported_ignore_lists;
  std::optional<std::size_t> reported_ignore_lists_text;

  // The output made of the document.
  std::string full_plain_text_sql;
  Value list_of_delete_queries = Value::block();
  std::string json_data;
};

// One pass of the tag reader over a text (the detection's first and second
// pass, the read pass). It is no part of the Context: who starts a pass
// makes the record with the pass's mode and hands it to `run_parser`, which
// clears all but the mode at the start, and the pass hands it down to the
// code that reads (`ReadPass::state`); it is dropped when the pass ends.
enum class PassMode {
  Read,             // the read pass, which fills the document's tree
  FirstDetection,   // detection's pass over every section's sub-sections
  SecondDetection,  // detection's pass over the chosen sub-section
};

struct PassState {
  PassState() = default;
  explicit PassState(PassMode pass_mode) : mode(pass_mode) {}
  // The record of one of template detection's two passes.
  static PassState detection(bool first_pass) {
    return PassState(first_pass ? PassMode::FirstDetection : PassMode::SecondDetection);
  }
  bool detecting() const { return mode != PassMode::Read; }

  PassMode mode = PassMode::Read;

  std::vector<std::string> tags_stack;
  // The open elements as an XML parser sees them, outermost first: pushed by
  // every opening tag, popped by its own closing tag (or at once when
  // self-closing); comments, processing instructions, CDATA sections and the
  // DOCTYPE never enter it. A value whose chain on `tags_stack` matches no
  // rule is matched by this chain.
  std::vector<std::string> element_stack;
  // A closing tag token with attributes, held back by the tag reader until
  // the next text value of the pass.
  std::optional<std::string> tag_with_attrs_name;
  Value complex_extract_queue = Value::map();
  // The keys whose complex extraction is running, outermost first: a value
  // that the rules lead back to one of them is not extracted again.
  std::vector<std::string> keys_in_extraction;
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
    // The size of the stack of open elements below the instance's element:
    // the instance closes too when that stack is cut to it.
    std::size_t element_depth = 0;
    std::string node;
    std::vector<int> path;
    Value block;
    bool never_closed = false;
  };
  std::vector<OpenInstance> open_instances;
  // How many of them are never closed.
  std::size_t never_closed_instances = 0;
};

// What the command line asked for; set once at start, for the process.
struct CommandLineOptions {
  bool start_immediately = false;  // "-start": run the job at once
  bool show_ui = true;             // off with "-noui"
  bool skip_unknown_tags = false;  // "-su"
  bool log_unknown_tags = false;   // "-lu"
};

// Whether `dbconnect` has connected the source and the target database
// (their connections live in `Context::db`); for the process, until the next
// `dbconnect`.
struct ConnectionFlags {
  bool is_source_db_connected = false;
  bool is_target_db_connected = false;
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

  // The records by lifetime: the open project, the run, the current
  // document (made fresh by the parse for every new text), and what holds
  // for the whole process. The record of a pass of the tag reader
  // (`PassState`) goes with the pass, not here.
  ProjectState project;
  RunState run;
  DocumentState doc;
  CommandLineOptions options;
  ConnectionFlags connections;

  // The settings record, made from `config.txt` (context/config.h); absent
  // until the first successful load or the first read of a setting.
  std::optional<Settings> config;

  std::string app_data_folder;  // ends with "/"
  std::string log_folder;       // app_data_folder joined with "logs"
  std::vector<std::string> args;
  std::string data_templates_file;
  // The exit status of the process when the run ends: that of the one-shot
  // conversion that ended it, 0 otherwise.
  int exit_status = 0;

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

  // What the SQL output knows of its query logs, so that a batch does not
  // remove and write them again while they hold what they should.
  std::shared_ptr<QueryLogState> query_logs;

  bool is_ui_loaded() const { return window != nullptr && window->is_loaded(); }
};

}  // namespace korvane
