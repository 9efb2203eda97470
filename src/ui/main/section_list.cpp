// The section list of the "Local File" tab and the data-template editor
// below it.
#include "base/errors.h"
#include "base/text.h"
#include "notation/notation.h"
#include "ui/editors/editors.h"
#include "ui/main/main_window.h"
#include "ui/main/template_editor.h"

namespace korvane::ui {

namespace {

// Keys without text are shown through `form`.
std::string key_text(const Value& key) { return key.has_text() ? key.text() : form(key); }

// A colour comes only from a text "color" entry of a map; a non-map or a missing or non-text entry
// gives none.
std::optional<Rgb> colour_of(const Value& map) {
  if (!map.is_map()) return std::nullopt;
  const Value* colour = map.map_data().find("color");
  if (!colour || !colour->has_text()) return std::nullopt;
  return colour_from_text(colour->text());
}

// Without a colour the entry keeps the theme's background.
void colour_entry(Gtk::Widget& entry, const std::optional<Rgb>& colour) {
  if (!colour) return;
  style(entry, "radiobutton { background-color: rgb(" + std::to_string(colour->r) + "," +
                   std::to_string(colour->g) + "," + std::to_string(colour->b) + "); }");
}

std::string none_or(const std::optional<std::string>& text) { return text ? *text : "none"; }

}  // namespace

void MainWindow::add_data_template_or_stat_sections_to_panel(const Value& sections) {
  ScrollPanel& panel = sections_stat_panel_size_ppp;
  // Raised first, so the toggles caused by clearing, by activating the none entry and by marking
  // best entries are not handled as user choices in `on_section_entry_toggled`.
  system_sets_section_list_ = true;
  panel.remove_all();
  no_section_entry.set_active(true);
  // The new entries join the group of `no_section_entry`, which is active before any is added.
  Gtk::RadioButton::Group group = no_section_entry.get_group();
  int n = 0;
  auto add_entry = [&](SectionEntry* entry, int x, int font, const Value& map) {
    set_font_size(*entry, font);
    colour_entry(*entry, colour_of(map));
    entry->signal_toggled().connect([this, entry] { on_section_entry_toggled(entry); });
    // Each entry takes the next 25-pixel row in order of addition; sections are indented 5 pixels
    // and sub-sections 20. Example: a section with two sub-sections fills rows at y 0, 25 and 50.
    panel.put(*entry, x, 25 * n);
    entry->show();
    ++n;
  };
  if (sections.is_map()) {
    for (const auto& [section_key, sub_sections] : sections.map_data().entries()) {
      const std::string section = key_text(section_key);
      add_entry(Gtk::manage(new SectionEntry(group, section, section, std::nullopt)), 5, 12, sub_sections);
      if (!sub_sections.is_map()) continue;
      for (const auto& [sub_key, sub_map] : sub_sections.map_data().entries()) {
        const std::string sub_section = key_text(sub_key);
        // The colour key inside a section's map is matched in any letter case and is not listed as
        // a sub-section.
        if (equal_ci(sub_section, "color")) continue;
        const Value* count = sub_map.is_map() ? sub_map.map_data().find("filled-count") : nullptr;
        // A sub-section map without "filled-count" reads "name: none".
        const std::string caption = sub_section + ": " + (count ? form(*count) : "none");
        auto* entry = Gtk::manage(new SectionEntry(group, caption, section, sub_section));
        add_entry(entry, 20, 11, sub_map);
        const Value* best = sub_map.is_map() ? sub_map.map_data().find("is-best") : nullptr;
        // Only a true logic "is-best" selects the entry. Since a radio group keeps one active, the
        // last such entry added stays selected.
        if (best && best->is_logic() && best->as_logic()) entry->set_active(true);
      }
    }
  }
  system_sets_section_list_ = false;
}

void MainWindow::set_section_entries_sensitive(bool on) {
  for (Gtk::Widget* entry : sections_stat_panel_size_ppp.content()) entry->set_sensitive(on);
}

void MainWindow::on_section_entry_toggled(SectionEntry* entry) {
  // A radio switch toggles both the old and the new entry; only the newly active one acts, and
  // only when the user made the change.
  if (system_sets_section_list_ || !entry->get_active()) return;
  act([&] {
    // A whole section was chosen: the data area is cleared and disabled, and only adding a
    // sub-section is offered.
    if (!entry->sub_section) {
      set_block_view_text("");
      data_area.set_sensitive(false);
      ctx.doc.section_name = entry->section;
      ctx.out << "selected section: " << entry->section << "\n";
      delete_selected_section_or_subsection_button.set_sensitive(true);
      unselect_section_and_subsection_button.set_sensitive(true);
      add_new_sub_section_to_data_templates_button.set_sensitive(true);
      submit_delete_button.set_sensitive(false);
      add_new_section_to_data_templates_button.set_sensitive(false);
      return;
    }
    // Both names are set before `display_selected_subsection_data` reads them.
    ctx.doc.section_name = entry->section;
    ctx.doc.sub_section_name = entry->sub_section;
    data_area.set_sensitive(true);
    parse_button.set_sensitive(true);
    delete_selected_section_or_subsection_button.set_sensitive(true);
    unselect_section_and_subsection_button.set_sensitive(true);
    submit_delete_button.set_sensitive(false);
    add_new_sub_section_to_data_templates_button.set_sensitive(false);
    ctx.out << "selected section: " << entry->section << "  sub-section: " << *entry->sub_section << "\n";
    display_selected_subsection_data();
    ctx.out << entry->section << " " << *entry->sub_section << "\n";
  });
}

void MainWindow::display_selected_subsection_data() {
  const std::string section = none_or(ctx.doc.section_name);
  const std::string sub_section = none_or(ctx.doc.sub_section_name);
  const bool detected = ctx.doc.detected_since_parse;
  // After a detection since the last parse, the morphology templates are shown instead of the
  // plain ones. A missing name is looked up as "none".
  const Value& templates = detected ? ctx.project.data_templates_morphology : ctx.project.data_templates;
  set_block_view_text(template_text(find_template(templates, section, sub_section)));
}

void MainWindow::disable_all_buttons_because_data_was_changed() {
  const std::string text = data_area.text();
  // An empty data area changes no buttons.
  if (text.empty()) return;
  Value edited;
  try {
    edited = template_text_to_map(text);
  } catch (const Failure&) {
    // Text that does not convert to a map disables saving and leaves the other buttons as they
    // were.
    ctx.out << "Can't convert data-area to map! It have wrong format\n";
    save_changed_template_message.set_text("Wrong data Format!");
    save_new_sections_struct_and_content_button.set_sensitive(false);
    return;
  }
  save_changed_template_message.set_text("");
  // With no sub-section selected there is no stored template to compare against, so the buttons
  // stay as they are.
  if (!ctx.doc.sub_section_name) return;
  const Value stored =
      find_template(ctx.project.data_templates, none_or(ctx.doc.section_name), *ctx.doc.sub_section_name);
  // While the edit differs from the stored template, the list and the structure buttons are locked
  // and only saving is offered. Once they match again, all are unlocked.
  if (!same_template(edited, stored)) {
    ctx.out << "disable-all-buttons-becase-data-was-changed\n";
    set_section_entries_sensitive(false);
    add_new_section_to_data_templates_button.set_sensitive(false);
    add_new_sub_section_to_data_templates_button.set_sensitive(false);
    delete_selected_section_or_subsection_button.set_sensitive(false);
    unselect_section_and_subsection_button.set_sensitive(false);
    save_new_sections_struct_and_content_button.set_sensitive(true);
  } else {
    set_section_entries_sensitive(true);
    add_new_section_to_data_templates_button.set_sensitive(true);
    add_new_sub_section_to_data_templates_button.set_sensitive(true);
    save_new_sections_struct_and_content_button.set_sensitive(false);
  }
}

void MainWindow::add_new_section_to_data_templates() {
  // Nothing happens without an open project.
  if (!ctx.project.project_name) return;
  const std::string text = add_section_or_subsection_field.get_text();
  // Adds only when no section is selected and the field holds text. The rule editors are rebuilt
  // even when nothing was added.
  if (!ctx.doc.section_name && !text.empty()) {
    const Value section = word_from_field(text);
    // Saving follows only a reported success; the list is rebuilt in either case.
    if (add_section_to_data_templates(ctx, section)) save_new_sections_struct_and_content();
    add_data_template_or_stat_sections_to_panel(ctx.project.data_templates);
  }
  rebuild_rule_editors();
}

void MainWindow::add_new_sub_section_to_data_templates() {
  ctx.out << "add-new-sub-section-to-data-templates\n";
  if (!ctx.project.project_name || !ctx.doc.section_name) return;
  const Value sub_section = word_from_field(add_section_or_subsection_field.get_text());
  // On success, `save_new_sections_struct_and_content` rebuilds the list; on failure it is rebuilt
  // directly.
  if (add_sub_section_to_data_templates(ctx, *ctx.doc.section_name, sub_section)) {
    save_new_sections_struct_and_content_button.set_sensitive(true);
    delete_selected_section_or_subsection_button.set_sensitive(false);
    save_new_sections_struct_and_content();
  } else {
    add_data_template_or_stat_sections_to_panel(ctx.project.data_templates);
  }
}

void MainWindow::delete_selected_section_or_subsection() {
  SectionEntry* on = nullptr;
  // The active content entry decides what is deleted; with none active, only the buttons and the
  // selection are reset.
  for (Gtk::Widget* child : sections_stat_panel_size_ppp.content())
    if (auto* entry = dynamic_cast<SectionEntry*>(child); entry && entry->get_active()) on = entry;
  if (on) {
    ctx.out << on->extra_text() << "\n";
    const std::string section = on->section;
    const std::optional<std::string> sub_section = on->sub_section;
    if (sub_section)
      delete_sub_section(ctx, section, *sub_section);
    else
      delete_section(ctx, section);
    // No template is current while storing, so the removed one stays removed.
    ctx.doc.section_name.reset();
    ctx.doc.sub_section_name.reset();
    save_new_sections_struct_and_content();
    // The rule editors and the Rules tab's section lists follow the files.
    if (!sub_section) {
      // Only deleting a whole section touches the rule editors.
      editors::forget_deleted_section(ctx, section);
      rebuild_rule_editors();
    }
  }
  delete_selected_section_or_subsection_button.set_sensitive(false);
  unselect_section_and_subsection_button.set_sensitive(true);
  save_new_sections_struct_and_content_button.set_sensitive(true);
  ctx.doc.section_name.reset();
  ctx.doc.sub_section_name.reset();
}

void MainWindow::unselect_section_and_subsection() {
  ctx.out << "unselect-section-and-subsection\n";
  ctx.doc.section_name.reset();
  ctx.doc.sub_section_name.reset();
  system_sets_section_list_ = true;
  no_section_entry.set_active(true);
  system_sets_section_list_ = false;
  add_new_section_to_data_templates_button.set_sensitive(true);
  add_new_sub_section_to_data_templates_button.set_sensitive(false);
  submit_delete_button.set_sensitive(false);
  delete_selected_section_or_subsection_button.set_sensitive(false);
}

// Writes the data area's text into the selected sub-section's template, then clears the selection,
// so the list rebuilt from the stored files has nothing selected.
void MainWindow::save_new_sections_struct_and_content() {
  ctx.out << "save-new-sections-struct-and-content\n"
          << none_or(ctx.doc.section_name) << "\n"
          << none_or(ctx.doc.sub_section_name) << "\n";
  if (ctx.doc.section_name && ctx.doc.sub_section_name) {
    const std::string text = data_area.text();
    // An empty text or a single space leaves the stored template untouched.
    if (!text.empty() && text != " ")
      replace_template_from_text(ctx, *ctx.doc.section_name, *ctx.doc.sub_section_name, text);
    save_changed_template_message.set_text("");
    add_new_section_to_data_templates_button.set_sensitive(true);
    add_new_sub_section_to_data_templates_button.set_sensitive(true);
    set_section_entries_sensitive(true);
  }
  delete_selected_section_or_subsection_button.set_sensitive(false);
  unselect_section_and_subsection_button.set_sensitive(true);
  ctx.doc.section_name.reset();
  ctx.doc.sub_section_name.reset();
  // The selection is cleared even without an open project; only writing and the rebuild are
  // skipped.
  if (!ctx.project.project_name) {
    ctx.out << "[ERROR] Project not open\n";
    return;
  }
  // The templates are written and reloaded before the list is rebuilt from them; missing ignore
  // lists are created last.
  write_and_reload_data_templates(ctx);
  add_data_template_or_stat_sections_to_panel(ctx.project.data_templates);
  create_missing_ignore_lists(ctx);
}

}  // namespace korvane::ui
