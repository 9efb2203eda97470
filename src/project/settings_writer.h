// The settings of the "Settings" tab: what its widgets show after a project
// opening, and config.txt written back from them in the tab's own layout.
//
// The window keeps the widgets; this side knows the keys, the order in which
// they are shown, the layout of the written file and the reload.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "notation/value.h"

namespace korvane {

// The kinds of value widget of the tab.
enum class SettingWidget { Check, Text, DropList };

// What one widget of the tab is to show after a project opening.
struct SettingShown {
  std::string key;
  SettingWidget widget = SettingWidget::Text;
  std::string text;      // Text: the field's text
  bool checked = false;  // Check
  int pick = -1;         // DropList: index (from 0) of the item to pick
};

// The items of the two drop lists.
const std::vector<std::string>& source_database_items();  // PostgreSQL, SQLite
const std::vector<std::string>& target_database_items();  // PostgreSQL, SQLite, NoSQL

// Goes through the settings record key by key, in the order the tab fills
// its widgets, and gives what each widget is to show. A key whose value is
// none, that config.txt lacked, or a switch written other than true or
// false, gives nothing: its widget keeps what it showed. Backslashes of `root-xml-folder` become slashes in the record too;
// the drop lists print their "Source DB:" / "Target DB:" lines and, for a
// value that is not one of their items, the "Unknown index" line.
std::vector<SettingShown> settings_to_show(Context& ctx);

// The walk over the tab's widgets that writes config.txt: containers in
// layout order, holding value widgets and nested containers.
struct SettingsNode {
  enum class Type { Container, Check, Text, DropList, Other };
  Type type = Type::Container;
  // The widget's `extra` record (a map), for every node that is not a
  // container.
  Value extra;
  // Check: ticked, or none when never set. Text: the field's text, none
  // when never set. DropList: the picked item's text, none when none is
  // picked.
  std::optional<bool> checked;
  std::optional<std::string> text;
  // Other: the widget's kind, for the message.
  std::string kind_name;
  std::vector<SettingsNode> children;
};

// The text of config.txt for the widgets under `pages`: the header, then one
// group of lines per container that holds value widgets, an empty line after
// each group. The `job-number` line of the job record opens the group of
// `root-xml-folder`. Widgets whose `extra` lacks `name`, and widgets of other
// kinds, print their messages and give no line.
std::string settings_file_text(Context& ctx, const std::vector<SettingsNode>& pages);

// Both "Save" buttons of the tab: writes config.txt of the open project from
// the widgets (owner-only, it holds passwords) and reads the settings record
// again from it. Without an open project prints "[ERROR] Project not open"
// and writes nothing. A failed write throws, and the record is then not read
// again.
void extract_name_from_extra_and_value_from_face_and_save(Context& ctx, const std::vector<SettingsNode>& pages);

}  // namespace korvane
