#include "context/config.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace korvane {

namespace {

struct Default {
  const char* key;
  enum { Text, Logic, None } form;
  const char* text;
  bool logic;
};

// The keys of the built-in `config.txt`, with their defaults.
constexpr std::array<Default, 26> kDefaults{{
    {"root-xml-folder", Default::Text, "", false},
    {"xml-filling-stat", Default::Logic, nullptr, false},
    {"ignore-namespaces", Default::Logic, nullptr, true},
    {"ignore-tag-attributes", Default::Logic, nullptr, true},
    {"use-same-morphology-for-same-file-name-pattern", Default::Logic, nullptr, true},
    {"skip-schema-version-tag", Default::Logic, nullptr, true},
    {"use-same-morphology-for-all-files-in-folder", Default::Logic, nullptr, false},
    {"delete-data-before-insert", Default::Logic, nullptr, false},
    {"connect-to-db-at-project-opening", Default::Logic, nullptr, false},
    {"source-database", Default::Text, "SQLite", false},
    {"target-database", Default::Text, "SQLite", false},
    {"bot-chatID", Default::Text, "", false},
    {"bot-token", Default::Text, "", false},
    {"telegram-notifications", Default::None, nullptr, false},
    {"db-driver", Default::Text, "", false},
    {"db-server", Default::Text, "127.0.0.1", false},
    {"db-port", Default::Text, "5432", false},
    {"db-name", Default::Text, "", false},
    {"db-user", Default::Text, "postgres", false},
    {"db-pass", Default::Text, "", false},
    {"sqlite-driver-name", Default::None, nullptr, false},
    {"sqlite-db-path", Default::None, nullptr, false},
    {"nosql-url", Default::Text, "", false},
    {"append-subsection-name-to-nosql-url", Default::Logic, nullptr, true},
    {"no-sql-login", Default::Text, "root", false},
    {"no-sql-pass", Default::Text, "", false},
}};

}  // namespace

Value setting_default(std::string_view key) {
  for (const Default& d : kDefaults) {
    if (!equal_ci(d.key, key)) continue;
    switch (d.form) {
      case Default::Text: return Value::string(d.text);
      case Default::Logic: return Value::logic(d.logic);
      case Default::None: return Value::none();
    }
  }
  return Value::none();
}

Value setting(Context& ctx, std::string_view key) {
  if (ctx.config && ctx.config->is_map()) {
    if (const Value* v = ctx.config->map_data().find(key)) return *v;
  }
  ctx.out << "[WARNING] Setting not found in config.txt, its default is used: " << key << "\n";
  return setting_default(key);
}

bool is_on(const Value& v) {
  if (v.is_none_like()) return false;
  if (v.is_logic()) return v.as_logic();
  if (v.is(Kind::Word) && equal_ci(v.text(), "false")) return false;
  return true;
}

bool setting_on(Context& ctx, std::string_view key) { return is_on(setting(ctx, key)); }

std::string setting_text(Context& ctx, std::string_view key) {
  Value v = setting(ctx, key);
  if (v.has_text()) return v.text();
  if (v.is_none()) return "";
  if (v.is_integer()) return std::to_string(v.as_integer());
  if (v.is_logic()) return v.as_logic() ? "true" : "false";
  return "";
}

}  // namespace korvane
