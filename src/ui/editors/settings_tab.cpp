// The "Settings" tab: every key of config.txt in a widget of its own, and
// both "Save" buttons writing the whole file from them.
#include <memory>
#include <set>

#include "context/config.h"
#include "project/settings_writer.h"
#include "ui/editors/editor_kit.h"
#include "ui/editors/editors.h"
#include "ui/editors/editors_internal.h"

namespace korvane::editors {

namespace {

using ui::Flow;
using ui::Panel;

// Builds both pages of value widgets, each registered under its key in keyed_. show fills them,
// clear empties them, and save turns the notebook's widget tree into SettingsNode records, where
// set_ decides which values are carried.
class SettingsTab {
 public:
  explicit SettingsTab(Context& ctx);

  // The notebook handed out by build_settings_page; its direct children, General then Database,
  // are the pages save walks.
  Gtk::Notebook settings_tab;

  void show(const std::vector<SettingShown>& shown);
  // Every value widget empty and counted as not set.
  void clear();
  void save();

  // Returns the picked path, or nullopt to leave the SQLite path alone. It starts as
  // run_file_dialog and can be replaced through set_settings_file_chooser.
  std::function<std::optional<std::string>()> choose_file;

 private:
  // A value widget of a key: its `extra` names the key, and it counts as set
  // once the system or the user has changed it.
  template <class W>
  W& value_widget(W& widget, std::string_view key) {
    // The name, the "name" extra and the entry in keyed_ all come from the same key. keyed_ keeps
    // build order, and widget_of returns the first match, so a key registered twice would have
    // only its first widget filled by show.
    named(widget, key_widget_name(key));
    set_extra(widget, "name", Value::word(std::string(key)));
    keyed_.push_back({std::string(key), &widget});
    return widget;
  }
  Gtk::Entry& text_field(TextSetting Settings::*field, int width, bool masked = false);
  Gtk::CheckButton& check(Switch Settings::*field, const char* caption);
  Gtk::ComboBoxText& drop_list(TextSetting Settings::*field, const std::vector<std::string>& items);
  Gtk::Label& label(const char* text, int width = -1);
  Panel& save_row();
  void build_general_page();
  void build_database_page();
  // The file-open dialog of the "Select" button.
  std::optional<std::string> run_file_dialog();
  static std::string key_widget_name(std::string_view key);

  // Linear search of keyed_; nullptr for a key no widget was built for.
  Gtk::Widget* widget_of(const std::string& key) const;
  SettingsNode node_of(Gtk::Widget& widget) const;
  void select_sqlite_file();

  Context& ctx_;
  std::vector<std::pair<std::string, Gtk::Widget*>> keyed_;
  // Widgets that count as set: added by show, by any text change of an entry and by any toggle of
  // a check button, emptied only by clear. node_of copies a text or check value only for a widget
  // in here.
  std::set<const Gtk::Widget*> set_;
  Panel general_page_, database_page_;
  Panel general_{625, 500}, telegram_{622, 500};
  Panel postgresql_{412, 500}, db_settings_panel_, sqlite_{412, 500}, nosql_{412, 500}, nosql_inner_;
  // Set in build_database_page before the Select button can be pressed; select_sqlite_file writes
  // through it.
  Gtk::Entry* sqlite_db_path_field_ = nullptr;
};

// The one tab, replaced at each build_settings_page; the free functions below do nothing while it
// is null.
std::unique_ptr<SettingsTab> g_settings;

// The names the widgets carry, by key.
std::string SettingsTab::key_widget_name(std::string_view key) { return std::string(widget_name_of(key)); }

Gtk::Entry& SettingsTab::text_field(TextSetting Settings::*setting, int width, bool masked) {
  auto& entry = value_widget(watch_for_cut(field(managed<Gtk::Entry>(), width, 25)), key_of(setting));
  // A password or token shows only mask characters.
  if (masked) entry.set_visibility(false);
  // Any change counts, also one made by show, clear or select_sqlite_file, not only typing.
  entry.signal_changed().connect([this, w = &entry] { set_.insert(w); });
  return entry;
}

Gtk::CheckButton& SettingsTab::check(Switch Settings::*setting, const char* caption) {
  auto& box = value_widget(managed<Gtk::CheckButton>(caption), key_of(setting));
  box.signal_toggled().connect([this, w = &box] { set_.insert(w); });
  return box;
}

Gtk::ComboBoxText& SettingsTab::drop_list(TextSetting Settings::*setting, const std::vector<std::string>& items) {
  auto& list = value_widget(managed<Gtk::ComboBoxText>(), key_of(setting));
  // Items keep their order, so the index that show picks is a position in `items`.
  for (const std::string& item : items) list.append(item);
  list.set_size_request(100, 23);
  return list;
}

Gtk::Label& SettingsTab::label(const char* text, int width) {
  auto& l = managed<Gtk::Label>(text);
  l.set_xalign(0.0);
  // A width of zero or less, the default -1, leaves the label at its natural width.
  if (width > 0) l.set_size_request(width, 25);
  return l;
}

Panel& SettingsTab::save_row() {
  auto& row = managed<Panel>();
  auto& button = managed<Gtk::Button>("Save");
  button.set_size_request(90, 25);
  ui::set_font_size(button, 13);
  // Each page has its own Save row, and both call the same save, which writes both pages.
  button.signal_clicked().connect([this] { run_action(ctx_, [this] { save(); }); });
  Flow(row).add(button, 1150 - 10);
  return row;
}

// Both pages are built before they are appended; show_all then reaches every widget, and the
// default chooser is set last.
SettingsTab::SettingsTab(Context& ctx) : ctx_(ctx) {
  named(settings_tab, "settings_tab");
  build_general_page();
  build_database_page();
  settings_tab.append_page(general_page_, "General");
  settings_tab.append_page(database_page_, "Database");
  settings_tab.show_all();
  choose_file = [this] { return run_file_dialog(); };
}

// General: the parsing and database switches, then Telegram.
void SettingsTab::build_general_page() {
  Flow(general_)
      .add(heading(managed<Gtk::Label>("General Settings")))
      .row()
      .add(label("XML folder:"))
      .add(text_field(&Settings::root_xml_folder, 250))
      .row()
      .add(check(&Settings::xml_filling_stat, "Write to DB column filling stat. Column: filling_percent_stat should exists"))
      .row()
      .add(check(&Settings::ignore_namespaces, "Ignore Tag Namespaces. Like: <ns3:foo>"))
      .row()
      .add(check(&Settings::ignore_tag_attributes, "Ignore Attributes Inside Tag. Like: <tag name=\"Jow\" city=\"London\">"))
      .row()
      .add(check(&Settings::use_same_morphology_for_same_file_name_pattern,
                 "Use the same morphology for the same name patterns"))
      .row()
      .add(check(&Settings::skip_schema_version_tag, "Skip schema version tag"))
      .row()
      .add(check(&Settings::use_same_morphology_for_all_files_in_folder,
                 "All files in the parent folder have the same morphology"))
      .row()
      .add(check(&Settings::delete_data_before_insert, "Generate DELETE query before insert"))
      .row()
      .add(check(&Settings::connect_to_db_at_project_opening, "Connect to DB at project opening (requires restart!)"))
      .row()
      .add(label("source-database:"))
      .add(drop_list(&Settings::source_database, source_database_items()))
      .row()
      .add(label("target-database:"))
      .add(drop_list(&Settings::target_database, target_database_items()));
  Flow(telegram_)
      .add(heading(managed<Gtk::Label>("Telegram Notifications")))
      .row()
      .add(label("bot-chatID:"))
      .add(text_field(&Settings::bot_chat_id, 200), 54)
      .row()
      .add(label("bot-token:"))
      .add(text_field(&Settings::bot_token, 350, true), 54)
      .row()
      .add(check(&Settings::telegram_notifications, "Send notification about parsing problems"));
  Flow(general_page_).add(named(general_, "general_settings")).add(telegram_).row().add(save_row());
}

// Database: PostgreSQL, SQLite and NoSQL.
void SettingsTab::build_database_page() {
  Flow(db_settings_panel_)
      .add(label("Driver name:"))
      .add(text_field(&Settings::db_driver, 210))
      .row()
      .add(label("DB server:"))
      .add(text_field(&Settings::db_server, 150))
      .row()
      .add(label("DB port:"))
      .add(text_field(&Settings::db_port, 150))
      .row()
      .add(label("DB name:"))
      .add(text_field(&Settings::db_name, 150))
      .row()
      .add(label("DB user:"))
      .add(text_field(&Settings::db_user, 150))
      .row()
      .add(label("DB password:"))
      .add(text_field(&Settings::db_pass, 150, true));
  Flow(postgresql_)
      .add(heading(managed<Gtk::Label>("PostgreSQL Settings")))
      .row()
      .add(named(db_settings_panel_, "db_settings_panel"));

  auto& select = managed<Gtk::Button>("Select");
  select.signal_clicked().connect([this] { run_action(ctx_, [this] { select_sqlite_file(); }); });
  // The entry is built before the Flow so that the stored pointer and the widget placed on the
  // page are the same one.
  sqlite_db_path_field_ = &text_field(&Settings::sqlite_db_path, 220);
  Flow(sqlite_)
      .add(heading(managed<Gtk::Label>("SQLite Settings")))
      .row()
      .add(label("Driver name:", 100))
      .add(text_field(&Settings::sqlite_driver_name, 220))
      .row()
      .add(label("DB path:", 100))
      .add(*sqlite_db_path_field_)
      .add(select);

  Flow(nosql_inner_)
      .add(label("NoSQL URL:"))
      .add(text_field(&Settings::nosql_url, 270))
      .row()
      .add(check(&Settings::append_subsection_name_to_nosql_url, "Use a section name as a collection name"))
      .row()
      .add(label("Login:"))
      .add(text_field(&Settings::no_sql_login, 150))
      .row()
      .add(label("Password:"))
      .add(text_field(&Settings::no_sql_pass, 150, true));
  Flow(nosql_).add(heading(managed<Gtk::Label>("NoSQL Settings"))).row().add(nosql_inner_);
  Flow(database_page_).add(postgresql_).add(sqlite_).add(nosql_).row().add(save_row());
}

std::optional<std::string> SettingsTab::run_file_dialog() {
  // get_toplevel gives the tab itself while it is not inside a window; the cast then yields null
  // and the dialog opens without a parent.
  auto* top = dynamic_cast<Gtk::Window*>(settings_tab.get_toplevel());
  Gtk::FileChooserDialog dialog("Open File", Gtk::FILE_CHOOSER_ACTION_OPEN);
  if (top) dialog.set_transient_for(*top);
  dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL);
  dialog.add_button("Open", Gtk::RESPONSE_OK);
  // Any response but "Open", such as "Cancel" or closing the dialog, gives nullopt.
  if (dialog.run() != Gtk::RESPONSE_OK) return std::nullopt;
  return dialog.get_filename();
}

Gtk::Widget* SettingsTab::widget_of(const std::string& key) const {
  for (const auto& [k, w] : keyed_)
    if (k == key) return w;
  return nullptr;
}

// The three casts are independent: an entry is emptied, a check button unchecked, and a drop list
// loses its pick and any typed text.
void SettingsTab::clear() {
  for (const auto& [key, w] : keyed_) {
    if (auto* entry = dynamic_cast<Gtk::Entry*>(w)) entry->set_text("");
    if (auto* box = dynamic_cast<Gtk::CheckButton*>(w)) box->set_active(false);
    if (auto* list = dynamic_cast<Gtk::ComboBoxText*>(w)) {
      list->set_active(-1);
      // get_entry is null for a drop list without an entry of its own.
      if (Gtk::Entry* typed = list->get_entry()) typed->set_text("");
    }
  }
  // Cleared last: the resets above fire the changed and toggled handlers, which add their widgets
  // to set_ again.
  set_.clear();
}

void SettingsTab::show(const std::vector<SettingShown>& shown) {
  for (const SettingShown& s : shown) {
    Gtk::Widget* w = widget_of(s.key);
    if (!w) continue;
    if (auto* entry = dynamic_cast<Gtk::Entry*>(w)) entry->set_text(s.text);
    if (auto* box = dynamic_cast<Gtk::CheckButton*>(w)) box->set_active(s.checked);
    // Drop lists take the index `pick` rather than a text.
    if (auto* list = dynamic_cast<Gtk::ComboBoxText*>(w)) list->set_active(s.pick);
    // Marked as set even when the shown value equals what the widget already held.
    set_.insert(w);
  }
}

// A widget with an extra is a leaf, typed by its widget class. Its text or check state is copied
// only when it is in set_. A drop list's text is copied whenever a row is active, whatever set_
// holds.
SettingsNode SettingsTab::node_of(Gtk::Widget& widget) const {
  SettingsNode node;
  if (const Value* extra = extra_of(widget)) {
    node.extra = *extra;
    if (auto* box = dynamic_cast<Gtk::CheckButton*>(&widget)) {
      node.type = SettingsNode::Type::Check;
      if (set_.count(&widget)) node.checked = box->get_active();
    } else if (auto* entry = dynamic_cast<Gtk::Entry*>(&widget)) {
      node.type = SettingsNode::Type::Text;
      if (set_.count(&widget)) node.text = entry->get_text();
    } else if (auto* list = dynamic_cast<Gtk::ComboBoxText*>(&widget)) {
      node.type = SettingsNode::Type::DropList;
      if (list->get_active_row_number() >= 0) node.text = list->get_active_text();
    } else {
      node.type = SettingsNode::Type::Other;
      // Any other widget with an extra records only its GObject type name.
      node.kind_name = G_OBJECT_TYPE_NAME(widget.gobj());
    }
    return node;
  }
  // Widgets without an extra are walked when they are containers, but buttons are not, so the
  // captions inside them give no nodes. A child node of type Container without children is left
  // out, which keeps branches without value widgets out of the result.
  if (dynamic_cast<Gtk::Container*>(&widget) && !dynamic_cast<Gtk::Button*>(&widget))
    for (Gtk::Widget* child : children_of(widget)) {
      SettingsNode c = node_of(*child);
      if (c.type != SettingsNode::Type::Container || !c.children.empty()) node.children.push_back(std::move(c));
    }
  return node;
}

void SettingsTab::save() {
  // Both pages are written: a cut value on either refuses the Save.
  if (Gtk::Entry* cut = cut_field_below(settings_tab)) {
    const Value* key = extra_field(*cut, "name");
    // The message names the key from the entry's "name" extra when it has text, else falls back to
    // "of a field".
    refuse_cut_save("The setting " + (key && key->has_text() ? key->text() : std::string("of a field")));
  }
  std::vector<SettingsNode> pages;
  // One node per notebook page, in page order: General, then Database.
  for (Gtk::Widget* page : children_of(settings_tab)) pages.push_back(node_of(*page));
  extract_name_from_extra_and_value_from_face_and_save(ctx_, pages);
}

void SettingsTab::select_sqlite_file() {
  // A nullopt leaves the field as it was; a new path fires the entry's changed handler, so it
  // counts as set.
  if (std::optional<std::string> path = choose_file()) sqlite_db_path_field_->set_text(*path);
}

}  // namespace

Gtk::Widget& build_settings_page(Context& ctx) {
  // The old tab is destroyed before the new one is built; the widget returned is owned by
  // g_settings.
  g_settings.reset();
  g_settings = std::make_unique<SettingsTab>(ctx);
  return g_settings->settings_tab;
}

void set_settings_to_ui(Context& ctx) {
  // Without a loaded window or a built tab neither the settings nor the job fields are filled.
  if (!ctx.is_ui_loaded() || !g_settings) return;
  g_settings->show(settings_to_show(ctx));
  fill_job_fields(ctx);
}

void clear_settings_and_job_fields() {
  // The job fields are cleared even when no settings tab exists.
  if (g_settings) g_settings->clear();
  clear_job_fields();
}

void set_settings_file_chooser(std::function<std::optional<std::string>()> chooser) {
  // Ignored while no tab exists; a later build_settings_page starts again with the file dialog.
  if (g_settings) g_settings->choose_file = std::move(chooser);
}

}  // namespace korvane::editors
