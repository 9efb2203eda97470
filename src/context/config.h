// Reading settings from the settings record.
#pragma once

#include <string>
#include <string_view>

#include "context/context.h"

namespace korvane {

// The value of a setting. When no settings have been loaded yet, or the loaded
// file lacks the key, the default of the built-in `config.txt` is given and
// one "[WARNING]" line naming the key is printed. A key that has no default
// either gives none.
Value setting(Context& ctx, std::string_view key);

// A setting counts as on when its value is neither false nor none.
bool setting_on(Context& ctx, std::string_view key);

// The text of a string setting; none gives the empty text, other kinds their
// plain form.
std::string setting_text(Context& ctx, std::string_view key);

// The default of a key as the built-in `config.txt` writes it (none when the
// key is not one of its keys).
Value setting_default(std::string_view key);

// A value counts as on when it is neither false nor none (nor the words).
bool is_on(const Value& v);

}  // namespace korvane
