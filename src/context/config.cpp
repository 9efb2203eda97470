/*
 * Maps config.txt keys to Settings members through one table, kFields, whose order is also the bit
 * order of Settings::lacking. settings_from walks the loaded block pair by pair and classifies
 * each value with form_of. It finds the table row with field_named, writes the member through its
 * pointer with set_field and clears that row's lacking bit. given, key_of, widget_name_of and
 * comment_of search the same table, by member pointer or by key. telegram-api-host sits outside
 * the table, so it has no lacking bit and is never reported.
 */
#include "context/config.h"

#include <array>
#include <ostream>
#include <type_traits>

#include "base/errors.h"
#include "base/text.h"

namespace korvane {

namespace {

// A key and the field it fills: a switch or a text; the name of its widget
// in the Settings tab and the comment config.txt keeps after its value.
struct Field {
  // The two constructors below set exactly one of on_off and text, and set_field and place_of pick
  // the column by whichever is non-null.
  const char* key;
  Switch Settings::*on_off;
  TextSetting Settings::*text;
  const char* widget;
  const char* comment;
};

constexpr Field on_off(const char* key, Switch Settings::*field, const char* widget, const char* comment = "") {
  return {key, field, nullptr, widget, comment};
}
constexpr Field text(const char* key, TextSetting Settings::*field, const char* widget, const char* comment = "") {
  return {key, nullptr, field, widget, comment};
}

// The keys in the order of a new project's config.txt.
constexpr std::array<Field, kSettingKeys> kFields{{
    text("root-xml-folder", &Settings::root_xml_folder, "config_root_xml_folder_field"),
    on_off("xml-filling-stat", &Settings::xml_filling_stat, "xml_filling_stat_check",
           " ; table: filling_percent_stat should exists"),
    on_off("ignore-namespaces", &Settings::ignore_namespaces, "ignore_namespaces_check"),
    on_off("ignore-tag-attributes", &Settings::ignore_tag_attributes, "ignore_tag_attributes_check"),
    on_off("use-same-morphology-for-same-file-name-pattern", &Settings::use_same_morphology_for_same_file_name_pattern,
           "use_same_morphology_for_same_file_name_pattern_check"),
    on_off("skip-schema-version-tag", &Settings::skip_schema_version_tag, "skip_schema_version_tag_check"),
    on_off("use-same-morphology-for-all-files-in-folder", &Settings::use_same_morphology_for_all_files_in_folder,
           "use_same_morphology_for_all_files_in_folder_check"),
    on_off("delete-data-before-insert", &Settings::delete_data_before_insert, "delete_data_before_insert_check"),
    on_off("connect-to-db-at-project-opening", &Settings::connect_to_db_at_project_opening,
           "connect_to_db_at_project_opening_check"),
    text("source-database", &Settings::source_database, "source_database_list",
         " ; available values: PostgreSQL/SQLite"),
    text("target-database", &Settings::target_database, "target_database_list",
         " ; available values: PostgreSQL/SQLite/NoSQL"),
    text("bot-chatID", &Settings::bot_chat_id, "bot_chatID_field"),
    text("bot-token", &Settings::bot_token, "bot_token_field"),
    on_off("telegram-notifications", &Settings::telegram_notifications, "telegram_unknow_tag_notification_check"),
    text("db-driver", &Settings::db_driver, "config_db_driver_field"),
    text("db-server", &Settings::db_server, "config_db_server_field"),
    text("db-port", &Settings::db_port, "config_db_port_field"),
    text("db-name", &Settings::db_name, "config_db_name_field"),
    text("db-user", &Settings::db_user, "config_db_user_field"),
    text("db-pass", &Settings::db_pass, "config_db_pass_field"),
    text("sqlite-driver-name", &Settings::sqlite_driver_name, "sqlite_driver_name_field"),
    text("sqlite-db-path", &Settings::sqlite_db_path, "sqlite_db_path_field"),
    text("nosql-url", &Settings::nosql_url, "nosql_url_field"),
    on_off("append-subsection-name-to-nosql-url", &Settings::append_subsection_name_to_nosql_url,
           "append_subsection_name_to_nosql_url_check"),
    text("no-sql-login", &Settings::no_sql_login, "no_sql_login_field"),
    text("no-sql-pass", &Settings::no_sql_pass, "no_sql_pass_field"),
}};

// Read when given, but no widget shows it and no Save writes it.
constexpr Field kTelegramApiHost = text("telegram-api-host", &Settings::telegram_api_host, "");

// What an entry's value stands for: none, a logic value, an integer or a
// string; nothing for the other forms.
enum class Form { None, False, True, Integer, String, Other };

// Words are matched without regard to case, so TRUE, True and true all give Form::True. A string
// "true" stays Form::String, and a switch then records it as Other.
Form form_of(const Value& v) {
  switch (v.kind()) {
    case Kind::None: return Form::None;
    case Kind::Logic: return v.as_logic() ? Form::True : Form::False;
    case Kind::Integer: return Form::Integer;
    case Kind::String: return Form::String;
    case Kind::Word:
      if (equal_ci(v.text(), "true")) return Form::True;
      if (equal_ci(v.text(), "false")) return Form::False;
      if (equal_ci(v.text(), "none")) return Form::None;
      return Form::Other;
    default: return Form::Other;
  }
}

// A switch records only how it was written, so an integer or a string becomes Written::Other. A
// text setting stores the value's text: logic values are spelled "true" or "false", an integer is
// written in decimal (5432 becomes "5432"), and none gives the empty default.
void set_field(Settings& settings, const Field& field, const Value& v, Form form) {
  if (field.on_off) {
    Switch::Written written = Switch::Written::Other;
    if (form == Form::None) written = Switch::Written::None;
    if (form == Form::False) written = Switch::Written::False;
    if (form == Form::True) written = Switch::Written::True;
    settings.*field.on_off = Switch(written);
    return;
  }
  TextSetting& text = settings.*field.text;
  switch (form) {
    case Form::None: text = TextSetting(); break;
    case Form::False: text = TextSetting("false"); break;
    case Form::True: text = TextSetting("true"); break;
    case Form::Integer: text = TextSetting(std::to_string(v.as_integer())); break;
    default: text = TextSetting(v.text()); break;
  }
}

// The place of a field among the keys (their count when it is none of them).
template <class T>
std::size_t place_of(T Settings::*field) {
  // The search is linear. if constexpr chooses the column that matches the member's type, so a
  // Switch pointer is never compared against the text column.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if constexpr (std::is_same_v<T, Switch>) {
      if (kFields[i].on_off == field) return i;
    } else {
      if (kFields[i].text == field) return i;
    }
  }
  return kFields.size();
}

const Field* field_named(std::string_view key) {
  for (const Field& field : kFields)
    if (equal_ci(field.key, key)) return &field;
  // The extra key is returned too, so settings_from fills it. Callers compare against
  // &kTelegramApiHost before they use the pointer as a table index.
  if (equal_ci(kTelegramApiHost.key, key)) return &kTelegramApiHost;
  return nullptr;
}

}  // namespace

const std::string& TextSetting::text() const {
  // A function-local static gives an empty string that outlives every call, so a reference can be
  // returned when no value was written.
  static const std::string empty;
  return value_ ? *value_ : empty;
}

Settings settings_from(const Value& loaded) {
  if (!loaded.is_block())
    throw Failure("config.txt is not a sequence of key: value pairs (it holds one " +
                  std::string(kind_name(loaded.kind())) + ")");
  const Series& items = loaded.items();
  Settings settings;
  // Every key starts as lacking. Each key found below clears its own bit, so the bits left set are
  // the keys the file never named.
  settings.lacking.set();
  // Entries are read in pairs: item i is the key and item i+1 its value. A later duplicate
  // overwrites the member and clears a bit that is already clear.
  for (std::size_t i = 0; i < items.size(); i += 2) {
    const Value& key = items[i];
    if (!key.is(Kind::SetWord))
      throw Failure("config.txt entry " + std::to_string(i / 2 + 1) + " does not start with a key (a name and a colon)");
    // An odd item count leaves the last key without a value, and that is refused rather than
    // skipped.
    if (i + 1 == items.size()) throw Failure("config.txt key " + key.text() + " has no value");
    // The value's form is checked before the key is looked up, so a key that is no setting still
    // throws when its value is, say, a block.
    const Form form = form_of(items[i + 1]);
    if (form == Form::Other)
      throw Failure("config.txt key " + key.text() + " has a value of another form than string, integer, true, false or none (" +
                    kind_name(items[i + 1].kind()) + ")");
    if (const Field* field = field_named(key.text())) {
      set_field(settings, *field, items[i + 1], form);
      // The row's index is its distance from the table start, which is its bit in lacking.
      if (field != &kTelegramApiHost) settings.lacking.reset(static_cast<std::size_t>(field - kFields.data()));
    }
  }
  return settings;
}

void report_lacking_settings(std::ostream& out, const Settings& settings) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (settings.lacking[i]) out << "[WARNING] Setting not found in config.txt, its default is used: " << kFields[i].key << "\n";
}

const Settings& settings(Context& ctx) {
  if (!ctx.config) {
    // Defaults are made once with every bit set, so the warning lines print only on a call made
    // before any config.txt load. Later calls return the stored record.
    ctx.config.emplace().lacking.set();
    report_lacking_settings(ctx.out, *ctx.config);
  }
  return *ctx.config;
}

bool given(const Settings& settings, Switch Settings::*field) {
  const std::size_t i = place_of(field);
  // A pointer that is not in the table, such as telegram_api_host, yields kFields.size() and so
  // reads as not given.
  return i < kFields.size() && !settings.lacking[i];
}

bool given(const Settings& settings, TextSetting Settings::*field) {
  const std::size_t i = place_of(field);
  return i < kFields.size() && !settings.lacking[i];
}

std::string_view key_of(Switch Settings::*field) {
  const std::size_t i = place_of(field);
  return i < kFields.size() ? kFields[i].key : std::string_view();
}

std::string_view key_of(TextSetting Settings::*field) {
  // The extra key is checked here because place_of searches only the table.
  if (field == kTelegramApiHost.text) return kTelegramApiHost.key;
  const std::size_t i = place_of(field);
  return i < kFields.size() ? kFields[i].key : std::string_view();
}

std::string_view widget_name_of(std::string_view key) {
  const Field* field = field_named(key);
  // The extra key has an empty widget name, so it falls back to the key text, as an unknown key
  // does.
  return field && *field->widget ? std::string_view(field->widget) : key;
}

std::string_view comment_of(std::string_view key) {
  const Field* field = field_named(key);
  return field ? std::string_view(field->comment) : std::string_view();
}

}  // namespace korvane
