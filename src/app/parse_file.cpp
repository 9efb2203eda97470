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
  ctx.doc.data_pointer_map_metrics = get_nesting_levels_as_map_list(ctx);
}

namespace {

std::string checksum_text(std::uint32_t crc) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08lX", static_cast<unsigned long>(crc));
  return buffer;
}

// A file that gives no document leaves no tree and no chosen template.
void forget_document(Context& ctx) {
  ctx.doc.data = Value::block();
  ctx.doc.data_pointer = Value();
}

}  // namespace

Status parse_file(Context& ctx, bool display) {
  if (!ctx.project.project_name) {
    ctx.out << "You should open Project before start parsing\n";
    return done();
  }
  if (!ctx.run.file_full_path) {
    ctx.out << "[ERROR] XML File not specified: none\n";
    alert_message_generator(ctx, "File-Not-Found");
    return ErrorValue{"File-Not-Found"};
  }
  const std::string path = *ctx.run.file_full_path;
  // The file is looked at and opened once: a batch reads thousands.
  const OpenedFile file = open_for_reading(path);
  if (file.reason) {
    ctx.out << "[ERROR] File can not be read: " << path << " (" << *file.reason << ")\n";
    alert_message_generator(ctx, "File-Not-Found");
    return ErrorValue{"File-Not-Readable"};
  }
  if (file.fd < 0) {
    ctx.out << "[ERROR] File do not exists: " << path << "\n";
    alert_message_generator(ctx, "File-Not-Found");
    return ErrorValue{"File-Not-Found"};
  }

  const std::uintmax_t bytes = file.size;
  ctx.out << path << " size: " << size_in_megabytes(bytes) << "\n";
  // A large document makes a large tree: the heap is readied for it, for
  // this parse.
  constexpr std::uintmax_t kLargeDocument = std::uintmax_t(8) << 20;
  std::optional<LargeDocumentHeap> large_heap;
  if (bytes >= kLargeDocument) large_heap.emplace();

  // The text is read once and checked before anything uses it, in the same
  // sweep that reads it: the reader works on characters, so a file that is
  // not UTF-8 is refused whole. Its checksum, which tells whether the file
  // was parsed just before, comes from the same sweep.
  TextFacts facts;
  std::optional<FileText> text = FileText::read(file.fd, &facts);
  if (text)
    if (auto refusal = refusal_of_text(ctx.out, path, facts)) return *refusal;

  // Detection walks every template: each must have the shape of one.
  for (const Value* templates : {&ctx.project.data_templates, &ctx.project.data_templates_morphology}) {
    if (const auto place = misshapen_template_place(*templates)) {
      ctx.out << "[ERROR] Data template is not a map: " << *place << "\n";
      return ErrorValue{"Wrong-Data-Template"};
    }
  }

  // A text other than the current document's is a new document: nothing of
  // the one before stays for it. The same text again is the same document.
  const std::optional<std::string> checksum =
      text ? std::optional<std::string>(checksum_text(facts.crc32)) : std::nullopt;
  if (!checksum || ctx.doc.file_checksum != checksum) ctx.doc = DocumentState{};

  // The passes over the text share what they find in it: the first takes
  // its tokens down, the later ones replay them.
  std::optional<TokenStreamScope> tokens;
  // What the memory held for the file before its detection: a file that
  // then fills no slot leaves it so.
  std::optional<MemoryOfFile> memory_before;
  if (!if_known_morphology(ctx)) {
    memory_before = memory_of_file(ctx);
    // A detection that failed has said why; the parse ends with it.
    Status detected = done();
    if (text) {
      tokens.emplace(ctx, text->view());
      detected = morphology_analize(ctx, text->view(), true);
      // Without a window nothing looks at the values detection put into its
      // copy of the templates again: they go now, so that the read pass does
      // not find every long value of the file still held there. What detection
      // kept beyond them pins their memory in the heap, readied for a large
      // document, which gives back only its top: their pages go back here.
      if (!ctx.is_ui_loaded()) {
        ctx.project.data_templates_morphology = deep_copy(ctx.project.data_templates);
        if (large_heap) give_back_free_pages();
      }
    } else {
      detected = morphology_analize(ctx);
    }
    if (!detected) {
      forget_document(ctx);
      return detected;
    }
  }

  ctx.doc.data_pointer = chosen_data_template(ctx);
  ctx.doc.check_morphology_mode = false;
  if (!ctx.doc.data_pointer.is_map() && !ctx.doc.data_pointer.is_block()) {
    ctx.out << "[ERROR] No data template chosen for the file: " << path << "\n";
    if (memory_before) restore_memory_of_file(ctx, *memory_before);
    forget_document(ctx);
    return ErrorValue{kNoDataTemplate};
  }

  ctx.out << "Reading: " << path << "\n";
  if (!text) {
    // Gone (or changed into something unreadable) since it was looked at:
    // the tree of an earlier file must not stand for this one.
    ctx.out << "[ERROR] File do not exists: " << path << "\n";
    if (display && ctx.is_ui_loaded()) ctx.window->show_data_tree(ctx);
    return ErrorValue{"File-Not-Found"};
  } else {
    if (ctx.doc.file_checksum != checksum) {
      every_new_file_action(ctx);
      ctx.doc.data = new_data_from_template(ctx.doc.data_pointer);
      // The tree of a large file before is gone: what it took goes back to
      // the system (a readied heap keeps it for this file's tree). After a
      // small one the memory is kept for the next: trimming the heap at
      // every file of a batch costs more than it gives back.
      if (ctx.run.tree_from_large_document && !large_heap) give_back_free_memory();
      ctx.run.tree_from_large_document = large_heap.has_value();
      const auto started = std::chrono::steady_clock::now();
      // The last pass over the text: its pages go back as the reader moves on.
      ctx.doc.filled_slots = 0;
      run_parser(ctx, text->view(), [&](std::size_t done) { text->release_before(done); });
      text->release_before(text->view().size());  // read for the last time
      ctx.doc.file_checksum = checksum;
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
      if (ctx.doc.filled_slots == 0) {
        // Not this file's template: a document of its empty slots is no
        // output. The text is parsed again when asked again.
        ctx.out << "[ERROR] No data template fits the file: " << path << " (it fills no slot of the chosen template)\n";
        ctx.doc.file_checksum.reset();
        if (memory_before) restore_memory_of_file(ctx, *memory_before);
        forget_document(ctx);
        return ErrorValue{kNoDataTemplate};
      }
      // Where no node was moved, every node stands where its template node
      // does.
      const Value* moves = engine::section_entry(ctx.project.node_move_rules, ctx.doc.section_name);
      const bool moved = moves && pair_count(*moves) > 0;
      place_guid_in_standing_markers(ctx.doc.data, ctx.doc.file_guid, moved ? nullptr : &ctx.doc.data_pointer);
      if (!equal_ci(setting_text(ctx, "target-database"), "NoSQL")) create_injected_data_copy(ctx);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      ctx.out << "Parsing time: " << elapsed_time_text(took.count()) << "\n";
    } else {
      ctx.out << "[Warning] File already parsed!\n";
    }
  }
  if (display && ctx.is_ui_loaded()) ctx.window->show_data_tree(ctx);
  return done();
}

}  // namespace korvane
