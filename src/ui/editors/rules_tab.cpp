// The "Rules" tab: the Tags Matching and Ignored Tags editors, and the four
// section-by-section editors of grow, unique-key, injection and casting
// rules.
#include <algorithm>
#include <memory>

#include "base/errors.h"
#include "notation/notation.h"
#include "project/loaders.h"
#include "project/project_files.h"
#include "project/rule_editing.h"
#include "project/tags_matching.h"
#include "ui/editors/editor_kit.h"
#include "ui/editors/editors.h"
#include "ui/editors/editors_internal.h"
#include "ui/main/scroll_panel.h"

namespace korvane::editors {

namespace {

using ui::Flow;
using ui::Panel;
using ui::ScrollPanel;
using ui::TextList;

// The "Rules" tab panel and the rule editors' scroll panels are as high as
// the window leaves room for, so that their last rows and the bars' ends
// can be reached.
constexpr int kRulesTabHeight = 592;
// Height of the scroll panels of the four section editors. Each of them is 1200 px wide.
constexpr int kRuleEditorHeight = 545;
// The margin of the content of the Rules tab's scroll panels.
constexpr int kContentMargin = 4;

// The panel colours, shared by the four editors for the whole run.
ColorRotation& panel_colors() {
  // A single rotation for the whole run. Each section panel, in any of the four editors and on
  // every rebuild, takes the next colour, so the colours do not restart per build.
  static ColorRotation colors;
  return colors;
}

// A new field of a section panel, with the text it shows; a rule longer
// than the field holds marks it, and its panel's "Save" is refused.
Gtk::Entry& rule_field(int width, const std::string& text = {}) {
  // 25 px high and watched for cut text. The cut check in save reads that state.
  auto& entry = watch_for_cut(field(managed<Gtk::Entry>(), width, 25));
  entry.set_text(text);
  return entry;
}

// The `mark` flag set as an extra is what content_of and pair_rows_of look for when reading the
// panel back.
Gtk::Entry& marked_field(int width, const char* mark, const std::string& text = {}) {
  auto& entry = rule_field(width, text);
  set_extra(entry, mark, Value::logic(true));
  return entry;
}

Gtk::Label& sized_label(const char* text, int width, int height = 25) {
  auto& label = managed<Gtk::Label>(text);
  label.set_xalign(0.0);
  label.set_size_request(width, height);
  return label;
}

// A label of that width whose text, when wider, is broken into lines (after
// its hyphens where it can); the label grows downwards to hold them.
Gtk::Label& wrapped_label(const char* text, int width, int height = 25) {
  // The label's natural height is measured for that width after wrapping. When the text needs two
  // lines at 150 px, the natural height exceeds 25 and the size request grows to it.
  auto& label = sized_label(text, width, height);
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  int minimum = 0, natural = 0;
  label.get_preferred_height_for_width(width, minimum, natural);
  label.set_size_request(width, std::max(height, natural));
  return label;
}

// Rows of two fields read from a panel's children, two at a time from the
// first: a pair counts when both are fields that carry an `extra`.
std::vector<PairRow> pair_rows_of(Gtk::Widget& panel) {
  // Labels and buttons fail the cast, so they form no row. A panel with two rules has children
  // k,v,k,v,k,v,Save, giving three rows, the last one empty.
  std::vector<PairRow> rows;
  const std::vector<Gtk::Widget*> children = children_of(panel);
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    auto* key = dynamic_cast<Gtk::Entry*>(children[i]);
    auto* value = dynamic_cast<Gtk::Entry*>(children[i + 1]);
    if (key && value && extra_of(*key) && extra_of(*value)) rows.push_back({key->get_text(), value->get_text()});
  }
  return rows;
}

// ---- Grow, Database Constraints, Injection, Tag Casting ----

class SectionRulesEditor {
 public:
  // Names the scroll panel and places it in the page. Rows arrive only when build() runs.
  SectionRulesEditor(Context& ctx, RuleEditor kind, const char* panel_name) : ctx_(ctx), kind_(kind) {
    named(scroll, panel_name);
    Flow(page).add(scroll);
  }

  // The tab's page, holding the scroll panel.
  Panel page;
  ScrollPanel scroll{1200, kRuleEditorHeight};

  // The whole editor afresh from its rule map.
  void build();

 private:
  // Picks the rule map of this editor's kind. TagCasting, and any value not listed, falls through
  // to tag_casting_rules.
  const Value& rule_map() const;
  void fill_pairs(Panel& panel, const Value* rules);
  void fill_injection(Panel& panel, const Value* rules);
  void fill_casting(Panel& panel, const Value* rules);
  void add_save_button(Panel& panel, Flow& flow, int dy);
  void save(Panel& panel);
  Value content_of(Panel& panel);

  Context& ctx_;
  RuleEditor kind_;
  RebuiltContent built_;
};

const Value& SectionRulesEditor::rule_map() const {
  switch (kind_) {
    case RuleEditor::Grow:
      return ctx_.project.grow_rules;
    case RuleEditor::DbUniqKeys:
      return ctx_.project.db_uniq_keys_constraints_rules;
    case RuleEditor::Injection:
      return ctx_.project.injection_rules;
    case RuleEditor::TagCasting:
      break;
  }
  return ctx_.project.tag_casting_rules;
}

// Every section of the project gets a heading and a coloured panel. The section name is stored as
// "panel-name" so that save knows which section to write. `rules` is null when the map lacks the
// section or is not a map.
void SectionRulesEditor::build() {
  built_.clear();
  Panel& content = built_.make<Panel>();
  // A small margin, so that a row of the widest editors fits beside the
  // vertical bar.
  Flow flow(content, kContentMargin, kContentMargin);
  for (const std::string& section : section_names(ctx_.project)) {
    flow.add(heading(managed<Gtk::Label>(section))).row();
    auto& panel = managed<ColouredPanel>();
    named(panel, "ppp1-" + section);
    panel.set_colour(rgb(panel_colors().next()));
    set_extra(panel, "panel-name", Value::word(section));
    const Value* rules = rule_map().is_map() ? rule_map().map_data().find(section) : nullptr;
    if (kind_ == RuleEditor::Grow || kind_ == RuleEditor::DbUniqKeys) fill_pairs(panel, rules);
    if (kind_ == RuleEditor::Injection) fill_injection(panel, rules);
    if (kind_ == RuleEditor::TagCasting) fill_casting(panel, rules);
    // A panel without a size measures only its shown children.
    panel.show_all();
    // Placed 10 px higher, closer to its heading.
    flow.add(panel, 0, -10).row();
  }
  content.show_all();
  scroll.put(content, 0, 0);
}

void SectionRulesEditor::add_save_button(Panel& panel, Flow& flow, int dy) {
  auto& save_button = managed<Gtk::Button>("Save");
  save_button.signal_clicked().connect([this, &panel] { run_action(ctx_, [this, &panel] { save(panel); }); });
  flow.add(save_button, 0, dy);
}

// Two rules give two filled rows, one empty row for a new rule, then "Save". With no rules, only
// the empty row and "Save" appear.
void SectionRulesEditor::fill_pairs(Panel& panel, const Value* rules) {
  Flow flow(panel);
  int dy = 0;
  if (rules)
    for (const PairRow& row : pair_rows(*rules)) {
      flow.add(marked_field(200, "key", row.key), 0, dy).add(marked_field(960, "value", row.value), 0, dy).row();
      dy = -8;
    }
  flow.add(marked_field(200, "key"), 0, dy).add(marked_field(960, "value"), 0, dy).row();
  add_save_button(panel, flow, 0);
}

// With no rules for the section, the panel stays empty and gets no "Save" either.
void SectionRulesEditor::fill_injection(Panel& panel, const Value* rules) {
  if (!rules) return;
  const InjectionTexts texts = injection_texts(*rules);
  Flow flow(panel);
  flow.add(wrapped_label("inject-tag-to-every-children:", 150))
      .add(marked_field(1010, "inject-tag-to-every-children", texts.inject_tag_to_every_children))
      .row()
      .add(wrapped_label("enumerate-nodes:", 150))
      .add(marked_field(1010, "enumerate-nodes", texts.enumerate_nodes))
      .row();

  auto& changes = managed<Panel>();
  set_extra(changes, "change-value-for-this-tag", Value::logic(true));
  // Without change-value data, the sub-panel is still shown with its label but holds no rows.
  if (texts.has_change_value) {
    Flow rows(changes);
    std::vector<ChangeValueRow> shown = texts.change_value;
    // The extra empty row takes a new change-value entry.
    shown.push_back({});
    int dy = 0;
    for (const ChangeValueRow& row : shown) {
      rows.add(marked_field(200, "change-value-for-this-tag-key", row.key), 0, dy)
          .add(marked_field(375, "change-value-for-this-tag-value-what", row.what), 0, dy)
          .add(sized_label("->", 15), 0, dy)
          .add(marked_field(375, "change-value-for-this-tag-value-to-what", row.to_what), 0, dy)
          .row();
      dy = -8;
    }
  }
  changes.show_all();
  flow.add(wrapped_label("change-value-for-this-tag", 150)).add(changes).row();

  auto& recipients = managed<Panel>();
  set_extra(recipients, "injection-tag-and-recipients-key-value", Value::logic(true));
  {
    Flow rows(recipients);
    // Recipients always show, with one extra empty row for a new pair.
    std::vector<PairRow> shown = texts.recipients;
    shown.push_back({});
    int dy = 0;
    for (const PairRow& row : shown) {
      rows.add(marked_field(200, "injection-tag-and-recipients-key", row.key), 0, dy)
          .add(marked_field(785, "injection-tag-and-recipients-value", row.value), 0, dy)
          .row();
      dy = -8;
    }
  }
  recipients.show_all();
  flow.add(wrapped_label("injection-tag-and-recipients", 150)).add(recipients).row();
  add_save_button(panel, flow, 0);
}

// The kind field is disabled, so only the tags can be edited. The tags field carries the row's
// action as its "action" extra, which content_of reads back. No empty row is added, so no casting
// row can be added here.
void SectionRulesEditor::fill_casting(Panel& panel, const Value* rules) {
  Flow flow(panel);
  if (rules) {
    int dy = 0;
    for (const CastingRow& row : tag_casting_rows(*rules)) {
      auto& kind = marked_field(200, "key", row.kind);
      kind.set_sensitive(false);
      auto& tags = rule_field(960, row.tags);
      set_extra(tags, "action", row.action);
      flow.add(kind, 0, dy).add(tags, 0, dy).row();
      dy = -8;
    }
  }
  add_save_button(panel, flow, 0);
}

Value SectionRulesEditor::content_of(Panel& panel) {
  switch (kind_) {
    case RuleEditor::Grow:
      return grow_section_content(pair_rows_of(panel));
    case RuleEditor::DbUniqKeys:
      return db_uniq_keys_section_content(pair_rows_of(panel));
    case RuleEditor::Injection: {
      InjectionTexts texts;
      // Walks only the panel's direct children. Labels and the button are skipped, the two entries
      // are read by their marks, and the two sub-panels are read by their panel marks.
      for (Gtk::Widget* child : children_of(panel)) {
        if (dynamic_cast<Gtk::Label*>(child) || dynamic_cast<Gtk::Button*>(child)) continue;
        if (!extra_of(*child)) {
          ctx_.out << "no extra tags\n";
          continue;
        }
        auto* entry = dynamic_cast<Gtk::Entry*>(child);
        if (entry && extra_mark(*entry, "inject-tag-to-every-children"))
          texts.inject_tag_to_every_children = entry->get_text();
        if (entry && extra_mark(*entry, "enumerate-nodes")) texts.enumerate_nodes = entry->get_text();
        if (extra_mark(*child, "change-value-for-this-tag")) {
          std::vector<std::string> cells;
          for (Gtk::Widget* cell : children_of(*child))
            if (auto* e = dynamic_cast<Gtk::Entry*>(cell)) cells.push_back(e->get_text());
          // Cells come in threes: key, what and to-what. The "->" label is not an Entry, so it is
          // left out. One row plus the empty row gives 6 entries, which make 2 triples.
          for (std::size_t i = 0; i + 2 < cells.size(); i += 3)
            texts.change_value.push_back({cells[i], cells[i + 1], cells[i + 2]});
        }
        if (extra_mark(*child, "injection-tag-and-recipients-key-value")) {
          const std::vector<Gtk::Widget*> cells = children_of(*child);
          // Pairs missing a field or an extra are logged and skipped. The others become
          // recipients, the empty last pair included.
          for (std::size_t i = 0; i + 1 < cells.size(); i += 2) {
            auto* key = dynamic_cast<Gtk::Entry*>(cells[i]);
            auto* value = dynamic_cast<Gtk::Entry*>(cells[i + 1]);
            if (!key || !value || !extra_of(*key) || !extra_of(*value)) {
              ctx_.out << "No extra tags\n";
              continue;
            }
            texts.recipients.push_back({key->get_text(), value->get_text()});
          }
        }
      }
      return injection_section_content(texts);
    }
    case RuleEditor::TagCasting: {
      std::vector<CastingRow> rows;
      const std::vector<Gtk::Widget*> children = children_of(panel);
      // With three rows, the children are six entries and Save. i runs 0, 2, 4, and at 6 the test
      // fails because 7 is not less than 7. A pair counts only when its tags field holds an
      // action.
      for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
        auto* kind = dynamic_cast<Gtk::Entry*>(children[i]);
        auto* tags = dynamic_cast<Gtk::Entry*>(children[i + 1]);
        const Value* action = tags ? extra_field(*tags, "action") : nullptr;
        if (kind && action && extra_mark(*kind, "key")) rows.push_back({kind->get_text(), tags->get_text(), *action});
      }
      return tag_casting_section_content(rows);
    }
  }
  // Reached only for a kind outside the switch: an empty block.
  return Value::block();
}

// Without a section name, the editor just rebuilds. Otherwise it checks for cut text, then passes
// save_rule_section a lambda, so the panel is read only when that call asks for the content. It
// then rebuilds from the rule map.
void SectionRulesEditor::save(Panel& panel) {
  const Value* section = extra_field(panel, "panel-name");
  if (!section || !section->has_text()) {
    ctx_.out << "Panel should have attached extra with panel name: panel-name\n";
    build();
    return;
  }
  if (cut_field_below(panel)) refuse_cut_save("A rule of section " + section->text());
  save_rule_section(ctx_, kind_, section->text(), [&] { return content_of(panel); });
  build();
}

// ---- Tags Matching and Ignored Tags ----

// The left column of both tabs: "Sections:", the section list, "Save" and
// "Discard".
struct SectionsColumn {
  // Both editors build their own column. Only the button names and the list name differ.
  Panel panel;
  Gtk::Label heading_label{"Sections:"};
  TextList sections{150, 100, 11};
  Gtk::Button save_button{"Save"}, discard_button{"Discard"};
  // Set while the system refills the list: only a pick by the user counts.
  bool filling = false;

  explicit SectionsColumn(const char* list_name) {
    named(sections, list_name);
    heading(heading_label);
    ui::set_font_size(save_button, 12);
    ui::set_font_size(discard_button, 12);
  }
  // Refills the list; the row of `shown`, the section the tab shows, stays
  // picked when the list still holds it.
  void fill(const std::vector<std::string>& names, const std::optional<std::string>& shown) {
    // clear and pick fire the selection signal, so `filling` makes picked() ignore them. With
    // names a,b,c and `shown` b, row 1 is picked. When `shown` is missing or gone, row -1 is
    // picked, which means none.
    filling = true;
    sections.clear();
    int row = -1;
    for (const std::string& name : names) {
      if (shown && *shown == name) row = static_cast<int>(sections.items().size());
      sections.append(name);
    }
    sections.pick(row);
    filling = false;
  }
  // The picked section, when the user picked one.
  std::optional<std::string> picked() const {
    // Empty while filling or when no row is picked. Otherwise gives the section name at that row.
    const int row = sections.picked();
    if (filling || row < 0) return std::nullopt;
    return sections.items().at(static_cast<std::size_t>(row));
  }
};

// Shows, for the section named by ctx.project.alias_section_name, one panel per matching key with
// its chains.
class TagsMatchingEditor {
 public:
  TagsMatchingEditor(Context& ctx, std::function<void()> enable_section_save);

  Panel page;
  SectionsColumn column{"tags_matching_sections_text_list"};
  ScrollPanel tags_matching_panel{1080, 560};

  void build();
  // The section whose keys the panel shows.
  const std::optional<std::string>& shown_section() const { return shown_section_; }

 private:
  void remove_selected(TextList& list);

  Context& ctx_;
  std::function<void()> enable_section_save_;
  RebuiltContent built_;
  std::optional<std::string> shown_section_;
};

TagsMatchingEditor::TagsMatchingEditor(Context& ctx, std::function<void()> enable_section_save)
    : ctx_(ctx), enable_section_save_(std::move(enable_section_save)) {
  named(tags_matching_panel, "tags_matching_panel");
  Flow(column.panel)
      .add(column.heading_label)
      .row()
      .add(column.sections)
      .row()
      .add(named(column.save_button, "tags_matching_save_button"))
      .row()
      .add(named(column.discard_button, "tags_matching_discard_button"));
  Flow(page).add(column.panel).add(tags_matching_panel);

  // Both this handler and the Ignored Tags one write alias_section_name. A pick in either tab
  // changes the shared field, but each editor keeps its own shown section.
  column.sections.tree().get_selection()->signal_changed().connect([this] {
    if (std::optional<std::string> section = column.picked())
      run_action(ctx_, [this, section] {
        ctx_.project.alias_section_name = section;
        build();
      });
  });
  column.save_button.signal_clicked().connect([this] { run_action(ctx_, [this] { save_tags_matching_rules(ctx_); }); });
  column.discard_button.signal_clicked().connect([this] {
    run_action(ctx_, [this] {
      // With no project open there is no file to read again.
      if (!project_is_open(ctx_)) return;
      load_matching_rules(ctx_);
      build();
    });
  });
}

// shown_section_ takes its value from alias_section_name at build time. remove_selected later uses
// it, so a later pick in the other tab has no effect on it.
void TagsMatchingEditor::build() {
  built_.clear();
  Panel& content = built_.make<Panel>();
  shown_section_ = ctx_.project.alias_section_name;
  Flow flow(content, kContentMargin, kContentMargin);
  if (shown_section_)
    for (const MatchingKey& key : matching_keys(ctx_.project, *shown_section_)) {
      // One orange panel per key holds a name panel and a chains panel. The chain list carries the
      // key's Value as its "key" extra, so remove_selected can name the key.
      auto& outer = managed<ColouredPanel>(1060, 190);
      named(outer, "ppp1-" + form(key.key));
      outer.set_colour(rgb(Constants::light_orange2));

      // Wide enough for the name field, placed 5 px left of the usual start.
      auto& name_panel = managed<ColouredPanel>(185, 170);
      name_panel.set_colour(rgb(Constants::light_orange));
      auto& name = field(managed<Gtk::Entry>(), 180, 30);
      ui::set_font_size(name, 11);
      name.set_text(form(key.key));
      Flow(name_panel).add(name, -5, 50);

      auto& chains_panel = managed<ColouredPanel>(850, 170);
      chains_panel.set_colour(rgb(Constants::light_orange));
      auto& chains = managed<TextList>(830, 120, 11);
      for (const std::string& chain : key.chains) chains.append(chain);
      set_extra(chains, "key", key.key);
      auto& remove = managed<Gtk::Button>("Remove selected");
      // The list is captured by reference. It lives in `built_` until the next build clears it.
      remove.signal_clicked().connect([this, &chains] { run_action(ctx_, [this, &chains] { remove_selected(chains); }); });
      Flow(chains_panel).add(chains).row().add(remove);

      Flow(outer).add(name_panel).add(chains_panel);
      flow.add(outer).row();
    }
  content.show_all();
  tags_matching_panel.put(content, 0, 0);
}

// The section-save hook runs first, before the pick is even checked. The row goes to
// remove_matching_chain 1-based, so row 0 is chain 1, or as none when nothing is picked. The row
// leaves the list only when the removal reports success.
void TagsMatchingEditor::remove_selected(TextList& list) {
  if (enable_section_save_) enable_section_save_();
  const int row = list.picked();
  const Value* key = extra_field(list, "key");
  // The chain goes from the section the panel shows, which a pick in the
  // Ignored Tags tab does not change.
  if (remove_matching_chain(ctx_, shown_section_.value_or(""), key ? *key : Value(),
                            row >= 0 ? std::optional<int>(row + 1) : std::nullopt)) {
    list.remove_row(row);
    list.pick(-1);
  }
}

// Shows one section's ignore list. The text list mirrors the rows held in `edit_` index for index,
// so removing row i from both keeps them aligned.
class IgnoredTagsEditor {
 public:
  explicit IgnoredTagsEditor(Context& ctx);

  Panel page;
  SectionsColumn column{"tags_ignores_sections_text_list"};
  Panel remove_row;
  Gtk::Button remove_button{"Remove selected"};
  Panel ignored_tags_panel{1080, 560};
  TextList ignored_tags_text_list{1060, 550, 11};

  void load();
  // Empties the list and forgets it, so that "Save" writes nothing.
  void forget();
  // The project and section whose ignore list the list shows.
  const std::optional<std::string>& shown_project() const { return shown_project_; }
  const std::optional<std::string>& shown_section() const { return shown_section_; }

 private:
  Context& ctx_;
  // Holds the loaded rows and the removals. "Save" writes through it.
  IgnoreListEdit edit_;
  std::optional<std::string> shown_project_, shown_section_;
};

IgnoredTagsEditor::IgnoredTagsEditor(Context& ctx) : ctx_(ctx) {
  named(ignored_tags_text_list, "ignored_tags_text_list");
  named(remove_button, "ignored_tags_remove_button");
  Flow(remove_row).add(remove_button);
  Flow(column.panel)
      .add(column.heading_label)
      .row()
      .add(column.sections)
      .row()
      .add(named(column.save_button, "ignored_tags_save_button"))
      .add(named(column.discard_button, "ignored_tags_discard_button"))
      .row()
      .add(remove_row);
  Flow(named(ignored_tags_panel, "ignored_tags_panel")).add(ignored_tags_text_list);
  Flow(page).add(column.panel).add(ignored_tags_panel);

  column.sections.tree().get_selection()->signal_changed().connect([this] {
    if (std::optional<std::string> section = column.picked())
      run_action(ctx_, [this, section] {
        ctx_.project.alias_section_name = section;
        load();
      });
  });
  // Save writes only what `edit_` holds. Discard reloads the list from the section now picked.
  column.save_button.signal_clicked().connect([this] { run_action(ctx_, [this] { edit_.save(ctx_); }); });
  column.discard_button.signal_clicked().connect([this] { run_action(ctx_, [this] { load(); }); });
  remove_button.signal_clicked().connect([this] {
    run_action(ctx_, [this] {
      const int row = ignored_tags_text_list.picked();
      // With no row picked, nothing is removed.
      if (row < 0) return;
      ignored_tags_text_list.remove_row(row);
      edit_.remove(static_cast<std::size_t>(row));
      ignored_tags_text_list.pick(-1);
    });
  });
}

// Records the project and section it loaded, so that load_sections_names_to_text_list and
// forget_deleted_section can tell whether the list shown belongs to them.
void IgnoredTagsEditor::load() {
  const std::vector<std::string> rows = edit_.load(ctx_);
  shown_project_ = ctx_.project.project_name;
  shown_section_ = ctx_.project.alias_section_name;
  ignored_tags_text_list.clear();
  for (const std::string& row : rows) ignored_tags_text_list.append(row);
}

void IgnoredTagsEditor::forget() {
  edit_ = IgnoreListEdit();
  shown_project_.reset();
  shown_section_.reset();
  ignored_tags_text_list.clear();
}

// ---- the tab ----

struct RulesTab {
  // The section-save hook moves into the Tags Matching editor. The tabs are added in the order
  // they appear.
  RulesTab(Context& ctx, EditorHooks hooks)
      : tags_matching(ctx, std::move(hooks.enable_section_save)),
        ignored_tags(ctx),
        grow(ctx, RuleEditor::Grow, "grow_rules_settings_ui_panel"),
        db_uniq_keys(ctx, RuleEditor::DbUniqKeys, "db_uniq_keys_rules_ui_panel"),
        injection(ctx, RuleEditor::Injection, "injection_rules_settings_ui_panel"),
        tag_casting(ctx, RuleEditor::TagCasting, "tag_casting_rules_ui_panel") {
    named(data_rules_tab_panel, "data_rules_tab_panel").set_size_request(1240, kRulesTabHeight);
    data_rules_tab_panel.append_page(tags_matching.page, "Tags Matching");
    data_rules_tab_panel.append_page(ignored_tags.page, "Ignored Tags");
    data_rules_tab_panel.append_page(grow.page, "Grow Rules");
    data_rules_tab_panel.append_page(db_uniq_keys.page, "Database Constraints");
    data_rules_tab_panel.append_page(injection.page, "Injection Rules");
    data_rules_tab_panel.append_page(tag_casting.page, "Tag Casting Rules");
    data_rules_tab_panel.show_all();
  }

  // Declared first, so it is built before the editors whose pages it holds and destroyed after
  // them.
  Gtk::Notebook data_rules_tab_panel;
  TagsMatchingEditor tags_matching;
  IgnoredTagsEditor ignored_tags;
  SectionRulesEditor grow, db_uniq_keys, injection, tag_casting;
};

// Null until build_rules_page runs. Every build and load function below does nothing while it is
// null.
std::unique_ptr<RulesTab> g_rules;

}  // namespace

// Drops the previous tab and builds a new one. The notebook it returns belongs to that new
// RulesTab.
Gtk::Widget& build_rules_page(Context& ctx, EditorHooks hooks) {
  g_rules.reset();
  g_rules = std::make_unique<RulesTab>(ctx, std::move(hooks));
  return g_rules->data_rules_tab_panel;
}

void build_grow_rules_settings_ui(Context&) {
  if (g_rules) g_rules->grow.build();
}

void build_db_uniq_keys_rules_ui(Context&) {
  if (g_rules) g_rules->db_uniq_keys.build();
}

void build_injection_rules_settings_ui(Context&) {
  if (g_rules) g_rules->injection.build();
}

void build_tag_casting_rules_ui(Context&) {
  if (g_rules) g_rules->tag_casting.build();
}

void build_tag_matching_ui(Context&) {
  if (g_rules) g_rules->tags_matching.build();
}

void load_sections_names_to_text_list(Context& ctx) {
  if (!g_rules) return;
  const std::vector<std::string> names = section_names(ctx.project);
  // Tags Matching keeps its row picked if the list still holds the section it shows.
  g_rules->tags_matching.column.fill(names, g_rules->tags_matching.shown_section());
  // The ignore list shown may stem from a project opened before.
  const bool same_project = g_rules->ignored_tags.shown_project() == ctx.project.project_name;
  // Ignored Tags keeps its pick only when its list was loaded for the project now open. With
  // another project, no row is picked.
  g_rules->ignored_tags.column.fill(names, same_project ? g_rules->ignored_tags.shown_section() : std::nullopt);
}

void forget_shown_ignore_list() {
  if (g_rules) g_rules->ignored_tags.forget();
}

// Clears the shared section name when it names the deleted section. Forgets the ignore list only
// when it shows that section of the open project, so a list of another project stays.
void forget_deleted_section(Context& ctx, const std::string& section) {
  if (ctx.project.alias_section_name == section) ctx.project.alias_section_name.reset();
  if (!g_rules) return;
  IgnoredTagsEditor& ignored = g_rules->ignored_tags;
  if (ignored.shown_project() == ctx.project.project_name && ignored.shown_section() == section) ignored.forget();
}

}  // namespace korvane::editors
