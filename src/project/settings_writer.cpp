/*
 * Turns the settings record into what the tab's widgets show after a project opening, and turns
 * the tab's widget tree back into config.txt. settings_to_show goes through `root-xml-folder`,
 * then the fields of kTextFields, the two drop lists and the switches of kCheckFields, in that
 * order. A field is shown only when it has a value and given() holds for it. ConfigWriter walks
 * the pages depth first and gathers one group of lines per container; the save writes that text
 * owner-only and then reloads the job config from it.
 */
#include "project/settings_writer.h"

#include <algorithm>

#include "context/config.h"
#include "context/job_record.h"
#include "context/helpers.h"
#include "base/text.h"
#include "notation/notation.h"
#include "project/loaders.h"
#include "project/project_files.h"

namespace korvane {

namespace {

// Fields that show their value as text, in the order they are filled.
constexpr TextSetting Settings::*kTextFields[] = {
    &Settings::db_driver,      &Settings::db_user,   &Settings::db_pass,      &Settings::sqlite_driver_name,
    &Settings::sqlite_db_path, &Settings::nosql_url, &Settings::no_sql_login, &Settings::no_sql_pass,
    &Settings::bot_token,      &Settings::bot_chat_id, &Settings::db_server,  &Settings::db_port,
    &Settings::db_name,
};

// Switches shown as check boxes, in the order they are filled; a switch counts only when tick()
// yields true or false.
constexpr Switch Settings::*kCheckFields[] = {
    &Settings::append_subsection_name_to_nosql_url,
    &Settings::telegram_notifications,
    &Settings::xml_filling_stat,
    &Settings::ignore_namespaces,
    &Settings::ignore_tag_attributes,
    &Settings::use_same_morphology_for_same_file_name_pattern,
    &Settings::skip_schema_version_tag,
    &Settings::use_same_morphology_for_all_files_in_folder,
    &Settings::delete_data_before_insert,
    &Settings::connect_to_db_at_project_opening,
};

// Prints the label line first, then looks for the record's text among `items` ignoring case. The
// match's index becomes the pick: "sqlite" among the source items gives pick 1. A text outside the
// list prints the "Unknown index" line and shows nothing.
void show_drop_list(Context& ctx, const Settings& record, std::vector<SettingShown>& shown,
                    TextSetting Settings::*field, const std::vector<std::string>& items, std::string_view label) {
  const TextSetting& v = record.*field;
  if (v.is_none() || !given(record, field)) return;
  const std::string& text = v.text();
  const std::string key(key_of(field));
  ctx.out << label << " " << text << "\n";
  auto it = std::find_if(items.begin(), items.end(), [&](const std::string& item) { return equal_ci(item, text); });
  if (it == items.end()) {
    ctx.out << "Unknown index in config/" << key << ": " << text << "\n";
    return;
  }
  // Key, widget, empty text, unchecked, and the index of the matched item.
  shown.push_back({key, SettingWidget::DropList, {}, false, static_cast<int>(it - items.begin())});
}

// The written value of a value widget.
std::string written_value(const SettingsNode& node) {
  // A node never set, and any container or Other node, writes `none`. A Check writes true or
  // false, and a Text or DropList writes its text as a quoted string, matching the header's
  // allowed combinations.
  switch (node.type) {
    case SettingsNode::Type::Check:
      return node.checked ? mold(Value::logic(*node.checked)) : "none";
    case SettingsNode::Type::Text:
    case SettingsNode::Type::DropList:
      return node.text ? mold(Value::string(*node.text)) : "none";
    default:
      return "none";
  }
}

// Each container gathers its own value lines in a local group and appends it only after all its
// children are walked. A nested container's group is therefore written before its parent's, even
// when the parent's lines come first in layout.
class ConfigWriter {
 public:
  explicit ConfigWriter(Context& ctx) : ctx_(ctx) {}

  void walk_container(const SettingsNode& container) {
    std::string group;
    for (const SettingsNode& child : container.children) {
      if (child.type == SettingsNode::Type::Container)
        walk_container(child);
      else
        add_line(child, group);
    }
    // A container with no value lines adds nothing, not even the empty line.
    if (!group.empty()) text_ += group + "\n";
  }

  std::string text() const { return text_; }

 private:
  void add_line(const SettingsNode& node, std::string& group) {
    if (node.type == SettingsNode::Type::Other) {
      ctx_.out << "unsupported face type: " << node.kind_name << "\n";
      return;
    }
    const Value* name = node.extra.is_map() ? node.extra.map_data().find("name") : nullptr;
    if (!name || !name->has_text()) {
      ctx_.out << written_value(node) << "\n";
      ctx_.out << "[ERROR] extra do not have name setted\n";
      return;
    }
    const std::string& key = name->text();
    // The name is compared to `root-xml-folder` ignoring case. The job-number line goes to the
    // front of that group, ahead of lines already gathered in it.
    if (equal_ci(key, key_of(&Settings::root_xml_folder)))
      group.insert(0, "job-number: " + mold(job_number(ctx_.project.job_content)) + "\n");
    // Each line holds the key as a set-word, the written value, then whatever comment_of gives for
    // the key.
    group += mold(Value::set_word(key)) + " " + written_value(node) + std::string(comment_of(key)) + "\n";
  }

  Context& ctx_;
  // Every written file starts with this header and an empty line.
  std::string text_ = "; allowed combinations: true false \"...\" none\n\n";
};

}  // namespace

// The order of these items is the order of the drop list, so a pick index depends on it.
const std::vector<std::string>& source_database_items() {
  static const std::vector<std::string> items{"PostgreSQL", "SQLite"};
  return items;
}

const std::vector<std::string>& target_database_items() {
  static const std::vector<std::string> items{"PostgreSQL", "SQLite", "NoSQL"};
  return items;
}

std::vector<SettingShown> settings_to_show(Context& ctx) {
  std::vector<SettingShown> shown;
  // Without a settings record nothing is shown.
  if (!ctx.config) return shown;
  Settings& record = *ctx.config;

  // `folder` refers into the record, so the slash replacement below changes the record itself, not
  // only what is shown.
  if (std::optional<std::string>& folder = record.root_xml_folder.value();
      folder && given(record, &Settings::root_xml_folder)) {
    std::replace(folder->begin(), folder->end(), '\\', '/');
    shown.push_back({std::string(key_of(&Settings::root_xml_folder)), SettingWidget::Text, *folder});
  }
  for (TextSetting Settings::*field : kTextFields)
    if (const TextSetting& v = record.*field; !v.is_none() && given(record, field))
      shown.push_back({std::string(key_of(field)), SettingWidget::Text, v.text()});

  show_drop_list(ctx, record, shown, &Settings::source_database, source_database_items(), "Source DB:");
  show_drop_list(ctx, record, shown, &Settings::target_database, target_database_items(), "Target DB:");

  for (Switch Settings::*field : kCheckFields)
    if (const std::optional<bool> tick = (record.*field).tick(); tick && given(record, field))
      shown.push_back({std::string(key_of(field)), SettingWidget::Check, {}, *tick});
  return shown;
}

std::string settings_file_text(Context& ctx, const std::vector<SettingsNode>& pages) {
  ConfigWriter writer(ctx);
  // Pages are walked in the order given, each as a container.
  for (const SettingsNode& page : pages) writer.walk_container(page);
  return writer.text();
}

void extract_name_from_extra_and_value_from_face_and_save(Context& ctx, const std::vector<SettingsNode>& pages) {
  // Without an open project nothing is written or reloaded.
  if (!project_is_open(ctx)) return;
  const std::string text = settings_file_text(ctx, pages);
  write_owner_only_file(block_to_vel_file({ctx.app_data_folder, "projects", ctx.project.project_name, "config.txt"}),
                        text);
  load_job_config(ctx);
}

}  // namespace korvane
