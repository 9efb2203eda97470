#include "detect/morphology.h"

#include <cstdint>
#include <filesystem>

#include "context/alert.h"
#include "context/config.h"
#include "base/file_output.h"
#include "context/helpers.h"
#include "detect/memory.h"
#include "detect/ranking.h"
#include "xml/file_text.h"
#include "xml/read_pass.h"
#include "xml/slot_filling.h"
#include "xml/tag_reader.h"
#include "xml/token_stream.h"

namespace korvane {

namespace {

// The sections of the detection copy with their slots and sub-section
// templates, taken once per pass (the copy keeps its sections while the
// walks change only what the templates hold).
const std::vector<ReadPass::DetectionSection>& detection_sections(ReadPass& pass, Context& ctx,
                                                                   const Value& templates) {
  if (!pass.detection_copy.same_storage(templates)) {
    pass.detection_copy = templates;
    pass.detection_sections.clear();
    ++pass.idle_round;
    for (const auto& [section, subs] : templates.map_data().entries()) {
      if (!section.has_text() || !subs.is_map()) continue;
      ReadPass::DetectionSection taken;
      taken.slot = section_slot(pass, ctx, section.text());
      for (const auto& entry : subs.map_data().entries())
        taken.templates.emplace_back(entry.second, template_summary(pass, entry.second));
      pass.detection_sections.push_back(std::move(taken));
    }
  }
  return pass.detection_sections;
}

// The value of a first-pass text, made once for every template it goes to.
// Each walk cleans its value up (white space, enclosing quotes); where doing
// so once leaves a text that needs no more of it (no quote or apostrophe at
// either end once the white space is trimmed), that is done here, in place,
// so that the walks share the one text instead of each cleaning a copy.
Value first_pass_value(std::string&& text) {
  if (needs_cleanup(text) && cleanup_settles(text)) string_cleanup(text);
  return Value::string(std::move(text));
}

// Both passes over a text that was read and checked.
Status detect_template(Context& ctx, std::string_view text, bool read_pass_follows);

}  // namespace

void fill_all_subsections_with_rules(Context& ctx, ReadPass& pass, const std::vector<std::string>& tags_tree,
                                     const FirstPassText& tag_value) {
  const Value& templates = ctx.project.data_templates_morphology;
  if (!templates.is_map()) return;
  // The chain node, while the pass's mirror of the stack is in step, knows
  // its key in each section, and each template its summary.
  if (ChainNode* node = current_chain_node(pass, tags_tree)) {
    // The chain of open elements counts when the tag chain matches no rule.
    ChainNode* element = &tags_tree == &pass.state.tags_stack ? current_element_node(pass) : nullptr;
    if (pass.chain_store->given_back_count() != pass.idle_given_back) {
      pass.idle_given_back = pass.chain_store->given_back_count();
      ++pass.idle_round;
    }
    // Within a pass the templates change only by the walks below, each of
    // which starts a new round: a chain known to change nothing in this
    // round is done with before the sections are looked at.
    ReadPass::IdleChain& idle =
        pass.idle_chains[reinterpret_cast<std::uintptr_t>(node) / sizeof(ChainNode) % ReadPass::kIdleChainPlaces];
    if (idle.node == node && idle.element == element && idle.round == pass.idle_round) return;
    const std::vector<ReadPass::DetectionSection>& sections = detection_sections(pass, ctx, templates);
    // One value for all sections and sub-sections (a walk that changes its
    // text copies it), made only when some walk can change its template.
    Value value;
    bool walked = false;
    for (const ReadPass::DetectionSection& section : sections) {
      const ReadPass::KeyRules* key = matched_key(pass, ctx, *node, section.slot);
      if (!key && element) key = matched_key(pass, ctx, *element, section.slot);
      if (!key) continue;
      for (const auto& [sub_template, summary] : section.templates) {
        if (summary && data_walk_changes_nothing(ctx, sub_template, *summary, *key)) continue;
        if (value.is_none()) value = first_pass_value(tag_value.take());
        data_walk(ctx, pass, sub_template, *key, value);
        walked = true;
      }
    }
    // A walk may change what every later one does (the templates' slots,
    // the Tilda words).
    if (walked) ++pass.idle_round;
    else idle = {node, element, pass.idle_round};
    return;
  }
  Value value;
  for (const auto& [section, subs] : templates.map_data().entries()) {
    if (!section.has_text() || !subs.is_map()) continue;
    auto key = check_if_section_rule_have_tag_tree(ctx, pass, section.text(), tags_tree);
    if (!key && &tags_tree == &pass.state.tags_stack)
      key = check_if_section_rule_have_tag_tree(ctx, pass, section.text(), pass.state.element_stack);
    if (!key) continue;
    for (const auto& entry : subs.map_data().entries()) {
      if (data_walk_changes_nothing(ctx, pass, entry.second, *key)) continue;
      if (value.is_none()) value = first_pass_value(tag_value.take());
      data_walk(ctx, pass, entry.second, *key, value);
    }
  }
}

Status detect_template(Context& ctx, std::optional<std::string_view> text, bool read_pass_follows) {
  ctx.out << "Morphology analysis...\n";
  ctx.doc.detected_since_parse = true;
  ctx.doc.sub_section_name.reset();
  ctx.doc.section_name.reset();

  if (!ctx.project.project_name) {
    ctx.out << "You should open Project before start parsing\n";
    return done();
  }
  ctx.doc.file_guid = simple_guid_generator();

  // The templates and rules were read at the project's opening (and are kept
  // up to date by the edits); the detection copy starts afresh for every
  // file, as the passes fill it.
  ctx.project.data_templates_morphology = deep_copy(ctx.project.data_templates);

  if (!ctx.run.file_full_path) {
    ctx.out << "[ERROR] XML File not specified: none\n";
    alert_message_generator(ctx, "File-Not-Found");
    return ErrorValue{ErrorKind::FileNotFound, "File-Not-Found"};
  }
  if (report_unreadable_file(ctx.out, *ctx.run.file_full_path)) {
    alert_message_generator(ctx, "File-Not-Readable");
    return ErrorValue{ErrorKind::FileNotReadable, "File-Not-Readable"};
  }
  std::error_code ec;
  if (!std::filesystem::exists(*ctx.run.file_full_path, ec)) {
    ctx.out << "[ERROR] File do not exists: " << *ctx.run.file_full_path << "\n";
    alert_message_generator(ctx, "File-Not-Found");
    return ErrorValue{ErrorKind::FileNotFound, "File-Not-Found"};
  }

  if (text) {
    ctx.out << "Reading: " << *ctx.run.file_full_path << "\n";
    return detect_template(ctx, *text, read_pass_follows);
  }
  // Asked on its own (the window's button): the text is read and checked as
  // a parse reads it, and both passes share its tokens.
  const std::string& path = *ctx.run.file_full_path;
  ctx.out << "Reading: " << path << "\n";
  TextFacts facts;
  std::optional<FileText> own_text = FileText::read(path, &facts);
  if (!own_text) {
    ctx.out << "[ERROR] File do not exists: " << path << "\n";
    ctx.out << "[ERROR] XML file-content is NONE\n";
    return done();
  }
  if (auto refusal = refusal_of_text(ctx.out, path, facts)) return *refusal;
  TokenStreamScope tokens(read_path_state(ctx), own_text->view());
  return detect_template(ctx, own_text->view(), read_pass_follows);
}

namespace {

Status detect_template(Context& ctx, std::string_view text, bool read_pass_follows) {
  PassState first_pass = PassState::detection(true);
  run_parser(ctx, text, first_pass, fill_all_subsections_with_rules);

  Value stat = colorize_stat_and_find_best_sections(ctx, calculate_filling_data_templates(ctx.project));
  if (ctx.is_ui_loaded()) ctx.window->show_detection_statistics(ctx, stat);

  // A file that fills no slot of any template fits none: the choice made
  // for it is no template of its kind, and the memory keeps what it held.
  const MemoryOfFile before = memory_of_file(ctx.run);
  if (settings(ctx).use_same_morphology_for_all_files_in_folder.on()) {
    ctx.out << "use-same-morphology-for-all-files-in-folder: true\n";
    remember_morpology_section_for_folder(ctx);
  }
  if (settings(ctx).use_same_morphology_for_same_file_name_pattern.on()) {
    ctx.out << "use-same-morphology-for-same-file-name-pattern: true\n";
    remember_file_pattern_morphology_type(ctx);
  }
  if (best_filled_count(stat) == 0) restore_memory_of_file(ctx.run, before);

  if (!read_pass_follows || ctx.is_ui_loaded()) {
    PassState second_pass = PassState::detection(false);
    run_parser(ctx, text, second_pass);
  }
  return done();
}

}  // namespace

}  // namespace korvane
