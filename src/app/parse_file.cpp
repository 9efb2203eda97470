#include "app/parse_file.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "context/alert.h"
#include "context/config.h"
#include "base/file_output.h"
#include "base/heap.h"
#include "context/helpers.h"
#include "base/text.h"
#include "context/window.h"
#include "detect/memory.h"
#include "detect/morphology.h"
#include "engine/engine_util.h"
#include "engine/rules.h"
#include "xml/data_tree.h"
#include "xml/file_text.h"
#include "xml/ignore_list.h"
#include "xml/slot_filling.h"
#include "xml/tag_reader.h"
#include "xml/token_stream.h"

namespace korvane {

std::string size_in_megabytes(std::uintmax_t bytes) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(bytes) / 1048576.0);
  std::string text = buffer;
  while (text.size() > 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return text + "MB";
}

std::string elapsed_time_text(double seconds) {
  const long long whole = static_cast<long long>(seconds);
  const double fraction = seconds - static_cast<double>(whole);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%06lld", whole / 3600, whole / 60 % 60, whole % 60,
                static_cast<long long>(std::llround(fraction * 1e6)) % 1000000);
  return buffer;
}

void clean_all_ui_elements(Context& ctx) {
  if (!ctx.is_ui_loaded()) return;
  ctx.window->clean_all_ui_elements();
  ctx.window->clear_unknown_chains();
  ctx.doc.unknown_tag_list.clear();
  ctx.window->set_status("");
  ctx.window->set_lamp(Lamp::None);
}

void every_new_file_action(Context& ctx) {
  clean_all_ui_elements(ctx);
  ctx.doc.list_of_tilda_words = collect_all_tilda_marked_keys_from_data(ctx);
  ctx.doc.file_guid = simple_guid_generator();
  ctx.doc.data_pointer_map_metrics = get_nesting_levels_as_map_list(ctx.doc);
}

namespace {

std::string checksum_text(std::uint32_t crc) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08lX", static_cast<unsigned long>(crc));
  return buffer;
}

// A file that gives no document leaves no tree and no chosen template.
void forget_document(DocumentState& doc) {
  doc.data = Value::block();
  doc.data_pointer = Value();
}

}  // namespace

namespace {

// The file named by `file_full_path`, opened; an error (printed and
// alerted) when no path is given or the file is missing or cannot be read.
Result<OpenedFile> open_input(Context& ctx) {
  if (!ctx.run.file_full_path) {
    ctx.out << "[ERROR] XML File not specified: none\n";
    alert_message_generator(ctx, "File-Not-Found");
    return ErrorValue{ErrorKind::FileNotFound, "File-Not-Found"};
  }
  const std::string& path = *ctx.run.file_full_path;
  // The file is looked at and opened once: a batch reads thousands.
  OpenedFile file = open_for_reading(path);
  if (file.reason) {
    ctx.out << "[ERROR] File can not be read: " << path << " (" << *file.reason << ")\n";
    alert_message_generator(ctx, "File-Not-Readable");
    return ErrorValue{ErrorKind::FileNotReadable, "File-Not-Readable"};
  }
  if (file.fd < 0) {
    ctx.out << "[ERROR] File do not exists: " << path << "\n";
    alert_message_generator(ctx, "File-Not-Found");
    return ErrorValue{ErrorKind::FileNotFound, "File-Not-Found"};
  }
  return file;
}

// The text of the opened file, read once and checked before anything uses
// it, in the same sweep that reads it: the reader works on characters, so a
// file that is not UTF-8 is refused whole. Its checksum, which tells whether
// the file was parsed just before, comes from the same sweep. No text when
// it could not be read (the parse then says so once the template is known).
struct InputText {
  std::optional<FileText> text;
  std::optional<std::string> checksum;
};

Result<InputText> read_input(Context& ctx, const OpenedFile& file, const std::string& path) {
  TextFacts facts;
  InputText input;
  input.text = FileText::read(file.fd, &facts);
  if (!input.text) return input;
  if (auto refusal = refusal_of_text(ctx.out, path, facts)) return *refusal;
  if (input.text->view().empty()) {
    ctx.out << "[ERROR] File is empty: " << path << "\n";
    alert_message_generator(ctx, "File-Is-Empty");
    return ErrorValue{ErrorKind::FileEmpty, "File-Is-Empty"};
  }
  input.checksum = checksum_text(facts.crc32);
  return input;
}

// Detection walks every template: each must have the shape of one.
Status check_template_shapes(Context& ctx) {
  for (const Value* templates : {&ctx.project.data_templates, &ctx.project.data_templates_morphology}) {
    if (const auto place = misshapen_template_place(*templates)) {
      ctx.out << "[ERROR] Data template is not a map: " << *place << "\n";
      return ErrorValue{ErrorKind::MisshapenTemplate, "Wrong-Data-Template"};
    }
  }
  return done();
}

// A text other than the current document's is a new document: nothing of
// the one before stays for it. The same text again is the same document,
// unless the caller asks for every text to be read as a document of its own.
void start_document(Context& ctx, const std::optional<std::string>& checksum, SameText same_text) {
  const bool same = checksum && ctx.doc.file_checksum == checksum;
  if (same && same_text == SameText::ReadAgain) ctx.out << "[Warning] File already parsed!\n";
  if (!same || same_text == SameText::ReadAgain) ctx.doc = DocumentState{};
}

// What the parse of one file keeps between its steps.
struct ParseSteps {
  std::string path;
  std::optional<LargeDocumentHeap> large_heap;
  // The passes over the text share what they find in it: the first takes
  // its tokens down, the later ones replay them.
  std::optional<TokenStreamScope> tokens;
  // What the memory held for the file before its detection: a file that
  // then fills no slot leaves it so.
  std::optional<MemoryOfFile> memory_before;
};

// Detection, unless the memory knows the file's template. A detection that
// failed has said why; the parse ends with it.
Status detect_template_of_file(Context& ctx, InputText& input, ParseSteps& steps) {
  if (if_known_morphology(ctx)) return done();
  steps.memory_before = memory_of_file(ctx.run);
  Status detected = done();
  if (input.text) {
    steps.tokens.emplace(read_path_state(ctx), input.text->view());
    detected = detect_template(ctx, input.text->view(), true);
    // Without a window nothing looks at the values detection put into its
    // copy of the templates again: they go now, so that the read pass does
    // not find every long value of the file still held there. What detection
    // kept beyond them pins their memory in the heap, readied for a large
    // document, which gives back only its top: their pages go back here.
    if (!ctx.is_ui_loaded()) {
      ctx.project.data_templates_morphology = deep_copy(ctx.project.data_templates);
      if (steps.large_heap) give_back_free_pages();
    }
  } else {
    detected = detect_template(ctx);
  }
  if (!detected) forget_document(ctx.doc);
  return detected;
}

// The file is none of the templates' documents: the memory is left as it
// was before the file, and no tree stays.
Status no_template_fits(Context& ctx, const ParseSteps& steps) {
  if (steps.memory_before) restore_memory_of_file(ctx.run, *steps.memory_before);
  forget_document(ctx.doc);
  return ErrorValue{ErrorKind::NoDataTemplate, "No-Data-Template"};
}

// After the read pass: unknown chains said, node moves, the post-walk, the
// GUID markers and injection.
void complete_tree(Context& ctx) {
  if (ctx.doc.data.is_block()) remove_key_value_from_block_by_name(ctx.doc.data.items(), "tag");
  if (!ctx.doc.unknown_tag_list.empty()) {
    alert_message_generator(ctx, "unknown-tags");
    set_status_line(ctx, "Some Unknown tags!");
    if (ctx.options.log_unknown_tags) write_unknown_chains_log(ctx);
  } else if (!ctx.doc.dropped_value_chains.empty() && ctx.options.log_unknown_tags) {
    write_unknown_chains_log(ctx);
  }
  move_tag_by_move_node_rules(ctx);
  post_walk(ctx);
}

void mark_and_inject(Context& ctx) {
  // Where no node was moved, every node stands where its template node
  // does.
  const Value* moves = engine::section_entry(ctx.project.node_move_rules, ctx.doc.section_name);
  const bool moved = moves && pair_count(*moves) > 0;
  place_guid_in_standing_markers(ctx.doc.data, ctx.doc.file_guid, moved ? nullptr : &ctx.doc.data_pointer);
  if (!equal_ci(settings(ctx).target_database.text(), "NoSQL")) apply_injection(ctx);
}

// The read pass over a new text into a fresh tree of the chosen template,
// and the steps after it.
Status read_document(Context& ctx, FileText& text, const std::optional<std::string>& checksum,
                     const ParseSteps& steps) {
  every_new_file_action(ctx);
  ctx.doc.data = new_data_from_template(ctx.doc.data_pointer);
  // The tree of a large file before is gone: what it took goes back to
  // the system (a readied heap keeps it for this file's tree). After a
  // small one the memory is kept for the next: trimming the heap at
  // every file of a batch costs more than it gives back.
  if (ctx.run.tree_from_large_document && !steps.large_heap) give_back_free_memory();
  ctx.run.tree_from_large_document = steps.large_heap.has_value();
  const auto started = std::chrono::steady_clock::now();
  // The last pass over the text: its pages go back as the reader moves on.
  ctx.doc.filled_slots = 0;
  run_parser(ctx, text.view(), [&](std::size_t done) { text.release_before(done); });
  text.release_before(text.view().size());  // read for the last time
  ctx.doc.file_checksum = checksum;
  complete_tree(ctx);
  if (ctx.doc.filled_slots == 0) {
    // Not this file's template: a document of its empty slots is no
    // output. The text is parsed again when asked again.
    ctx.out << "[ERROR] No data template fits the file: " << steps.path
            << " (it fills no slot of the chosen template)\n";
    ctx.doc.file_checksum.reset();
    return no_template_fits(ctx, steps);
  }
  mark_and_inject(ctx);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ctx.out << "Parsing time: " << elapsed_time_text(took.count()) << "\n";
  return done();
}

}  // namespace

Status parse_file(Context& ctx, bool display, SameText same_text) {
  if (!ctx.project.project_name) {
    ctx.out << "You should open Project before start parsing\n";
    return ErrorValue{ErrorKind::NoProject, "No-Project-Open"};
  }
  Result<OpenedFile> file = open_input(ctx);
  if (!file) return file.error();
  ParseSteps steps;
  steps.path = *ctx.run.file_full_path;
  ctx.out << steps.path << " size: " << size_in_megabytes(file.value().size) << "\n";
  // A large document makes a large tree: the heap is readied for it, for
  // this parse.
  constexpr std::uintmax_t kLargeDocument = std::uintmax_t(8) << 20;
  if (file.value().size >= kLargeDocument) steps.large_heap.emplace();

  Result<InputText> input = read_input(ctx, file.value(), steps.path);
  if (!input) return input.error();
  if (Status shapes = check_template_shapes(ctx); !shapes) return shapes;
  start_document(ctx, input.value().checksum, same_text);
  if (Status detected = detect_template_of_file(ctx, input.value(), steps); !detected) return detected;

  ctx.doc.data_pointer = chosen_data_template(ctx);
  ctx.doc.detected_since_parse = false;
  if (!ctx.doc.data_pointer.is_map() && !ctx.doc.data_pointer.is_block()) {
    ctx.out << "[ERROR] No data template chosen for the file: " << steps.path << "\n";
    return no_template_fits(ctx, steps);
  }

  ctx.out << "Reading: " << steps.path << "\n";
  Status read = done();
  if (!input.value().text) {
    // Gone (or changed into something unreadable) since it was looked at:
    // the tree of an earlier file must not stand for this one.
    ctx.out << "[ERROR] File do not exists: " << steps.path << "\n";
    read = ErrorValue{ErrorKind::FileNotFound, "File-Not-Found"};
  } else if (ctx.doc.file_checksum != input.value().checksum) {
    read = read_document(ctx, *input.value().text, input.value().checksum, steps);
    if (!read) return read;
  } else {
    ctx.out << "[Warning] File already parsed!\n";
  }
  if (display && ctx.is_ui_loaded()) ctx.window->show_data_tree(ctx);
  return read;
}

}  // namespace korvane
