// UTF-8 <-> UTF-16 conversion for the wide-character database calls.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// UTF-8 to UTF-16; code points above U+FFFF become surrogate pairs. A byte
// sequence that is not valid UTF-8 gives U+FFFD for each offending byte.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; a surrogate without its partner gives U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace korvane
