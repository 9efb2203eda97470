// The settings record made from a project's config.txt, and reading it.
#pragma once

#include <iosfwd>
#include <string_view>

#include "context/context.h"
#include "context/settings.h"
#include "notation/value.h"

namespace korvane {

// The settings record of a loaded `config.txt`: the entries are pairs of a
// key (a set-word) and its value, a key given twice keeping its last value;
// keys are matched without regard to case. The words true, false and none
// stand for the logic values and none; strings and integers are taken as
// they are. Anything else throws Failure naming the key (never the value:
// the file holds passwords). Keys that are no setting (the `job-number` the
// Settings tab writes) are passed over; the settings the file lacks keep
// their defaults and are marked lacking.
Settings settings_from(const Value& loaded);

// One "[WARNING]" line for each key the record lacks, saying its default is
// used.
void report_lacking_settings(std::ostream& out, const Settings& settings);

// The settings of the open project. Before any config.txt has been loaded
// the record of defaults is made, and every key reported as lacking.
const Settings& settings(Context& ctx);

// The key config.txt writes a setting under.
std::string_view key_of(Switch Settings::*field);
std::string_view key_of(TextSetting Settings::*field);

// The name of the widget that shows a key in the Settings tab (the key
// itself for a text that is no key), and the comment config.txt keeps after
// the key's value (empty for most). Keys are matched without regard to case.
std::string_view widget_name_of(std::string_view key);
std::string_view comment_of(std::string_view key);

// Whether config.txt gave the setting (else it holds its default).
bool given(const Settings& settings, Switch Settings::*field);
bool given(const Settings& settings, TextSetting Settings::*field);

}  // namespace korvane
