// Small shared operations: path joining, text join, key/value block utilities,
// the document GUID and the date formatter.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notation/value.h"

namespace korvane {

// One part of a file path: a text, or none (written "none").
class PathPart {
 public:
  PathPart(const char* text) : text_(text) {}
  PathPart(std::string_view text) : text_(text) {}
  PathPart(const std::string& text) : text_(text) {}
  PathPart(const std::optional<std::string>& text) : text_(text ? *text : "none") {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Joins the parts with exactly one "/" between neighbours and changes nothing
// else: "/srv/x/" and "logs" give "/srv/x//logs".
std::string block_to_vel_file(std::initializer_list<PathPart> parts);
std::string block_to_vel_file(const std::vector<std::string>& parts);

// The texts joined by the separator; an empty list gives "none".
std::string join_with(const std::vector<std::string>& texts, std::string_view separator);

// True as soon as one pair's value is not a block; false for an empty block
// and for a block of nested blocks only.
bool is_any_except_block_inside(const Series& pairs);

// A new block of the pairs whose value is not a block, in their order.
Series all_but_block(const Series& pairs);

// Removes the first pair whose key has that name (case and word kind aside).
void remove_key_value_from_block_by_name(Series& pairs, std::string_view name);

// A point in time as the notation's dates hold it: a calendar date, with or
// without a time of day, in a zone given as its offset from UTC.
struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  bool has_time = false;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int zone_minutes = 0;  // offset of the zone from UTC
};

// The current local date and time.
DateTime local_now();

// The time text the GUID is computed from: "14-Dec-2026/9:05:03.123456",
// then "+01:00" style when the zone is not UTC.
std::string guid_time_text(const DateTime& t);
// The GUID of a time text: the first 32 hex digits (upper case) of its SHA-1,
// in groups of 8-4-4-4-12.
std::string guid_of_text(std::string_view text);
// A GUID of the current local time.
std::string simple_guid_generator();

// Formats by "%" codes; with `utc` a time is turned into UTC first.
std::string form_date(const DateTime& t, std::string_view pattern, bool utc = false);

}  // namespace korvane
