// The settings record: one field per key of a project's `config.txt`, each
// holding the key's default until the file gives it. Made by the loader
// (`settings_from`, context/config.h) at every project opening and after the
// Settings tab saves; read field by field, so that a mistyped key does not
// compile.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

// A setting that turns something on or off. config.txt writes it as true,
// false or none (off); any other value the file gives counts as on.
class Switch {
 public:
  enum class Written : unsigned char { False, True, None, Other };

  constexpr Switch(Written written = Written::None) : written_(written) {}
  static constexpr Switch of(bool on) { return Switch(on ? Written::True : Written::False); }

  constexpr bool on() const { return written_ == Written::True || written_ == Written::Other; }
  // The tick a check box shows: only for a setting written true or false.
  constexpr std::optional<bool> tick() const {
    if (written_ == Written::True) return true;
    if (written_ == Written::False) return false;
    return std::nullopt;
  }
  constexpr Written written() const { return written_; }

  bool operator==(const Switch&) const = default;

 private:
  Written written_;
};

// A setting of text, or none. An integer or a logic value in the file is
// held as the text it writes ("5432", "true").
class TextSetting {
 public:
  TextSetting() = default;
  TextSetting(std::string text) : value_(std::move(text)) {}
  TextSetting(const char* text) : value_(text) {}

  bool is_none() const { return !value_; }
  // The text; none gives the empty text.
  const std::string& text() const;
  // The text; none gives the word "none", as requests and messages write it.
  std::string text_or_none() const { return value_ ? *value_ : "none"; }
  // None or the empty text (blanks are not empty).
  bool empty() const { return !value_ || value_->empty(); }
  // The held text itself, for the Settings tab's slashes.
  std::optional<std::string>& value() { return value_; }

  bool operator==(const TextSetting&) const = default;

 private:
  std::optional<std::string> value_;
};

// The number of keys a project's config.txt is made with.
constexpr std::size_t kSettingKeys = 26;

// The keys in the order of a new project's config.txt, with their defaults.
struct Settings {
  TextSetting root_xml_folder{""};
  Switch xml_filling_stat = Switch::of(false);
  Switch ignore_namespaces = Switch::of(true);
  Switch ignore_tag_attributes = Switch::of(true);
  Switch use_same_morphology_for_same_file_name_pattern = Switch::of(true);
  Switch skip_schema_version_tag = Switch::of(true);
  Switch use_same_morphology_for_all_files_in_folder = Switch::of(false);
  Switch delete_data_before_insert = Switch::of(false);
  Switch connect_to_db_at_project_opening = Switch::of(false);
  TextSetting source_database{"SQLite"};
  TextSetting target_database{"SQLite"};

  TextSetting bot_chat_id{""};
  TextSetting bot_token{""};
  Switch telegram_notifications;  // none

  TextSetting db_driver{""};
  TextSetting db_server{"127.0.0.1"};
  TextSetting db_port{"5432"};
  TextSetting db_name{""};
  TextSetting db_user{"postgres"};
  TextSetting db_pass{""};

  TextSetting sqlite_driver_name;  // none
  TextSetting sqlite_db_path;      // none

  TextSetting nosql_url{""};
  Switch append_subsection_name_to_nosql_url = Switch::of(true);
  TextSetting no_sql_login{"root"};
  TextSetting no_sql_pass{""};

  // Not among the keys a project is made with, nor written by the Settings
  // tab, nor missed when absent: the Bot API host, the public one when none
  // or empty.
  TextSetting telegram_api_host;

  // The keys, by their place in config.txt, that the file lacked: their
  // fields hold the defaults (context/config.h tells a field's place).
  std::bitset<kSettingKeys> lacking;

  bool operator==(const Settings&) const = default;
};

}  // namespace korvane
