/*
 * Helpers used across the program for joining path parts and texts, filtering key/value series
 * (keys at even positions, values at odd ones), and dates. The date code converts between civil
 * dates and a day count from the epoch day. From that count it derives weekday, day of year and
 * ISO week, which form_date uses to expand %-codes in a pattern. local_now reads the clock into a
 * DateTime. simple_guid_generator formats that moment as text and hashes it with SHA-1 into a
 * GUID-shaped string.
 */
#include "context/helpers.h"

#include <openssl/evp.h>

#include <array>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "base/text.h"
#include "notation/pairs.h"

namespace korvane {

// ---------------------------------------------------------------- paths

std::string block_to_vel_file(const std::vector<std::string>& parts) {
  // Parts are joined with '/' and get no leading or trailing slash: {"a","b"} gives "a/b", and an
  // empty list gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::string block_to_vel_file(std::initializer_list<PathPart> parts) {
  std::vector<std::string> texts;
  texts.reserve(parts.size());
  for (const PathPart& p : parts) texts.push_back(p.text());
  return block_to_vel_file(texts);
}

std::string join_with(const std::vector<std::string>& texts, std::string_view separator) {
  // An empty list gives the word "none" rather than an empty string.
  if (texts.empty()) return "none";
  std::string out = texts.front();
  for (std::size_t i = 1; i < texts.size(); ++i) {
    out += separator;
    out += texts[i];
  }
  return out;
}

// ---------------------------------------------------------------- key/value blocks

bool is_any_except_block_inside(const Series& pairs) {
  // Only odd positions, the values, are inspected. A trailing key without a value is not looked
  // at, and an empty series gives false.
  for (std::size_t i = 1; i < pairs.size(); i += 2)
    if (!pairs[i].is_block()) return true;
  return false;
}

Series all_but_block(const Series& pairs) {
  Series out;
  std::size_t count = 0;
  // A first pass counts the kept items so the output reserves once. Pairs are taken only while
  // both halves exist, so a trailing lone key is dropped.
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
    if (!pairs[i + 1].is_block()) count += 2;
  out.reserve(count);
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i + 1].is_block()) continue;
    out.push_back(pairs[i]);
    out.push_back(pairs[i + 1]);
  }
  return out;
}

void remove_key_value_from_block_by_name(Series& pairs, std::string_view name) {
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    // Only the first matching pair is erased; later pairs with the same name stay.
    if (word_key_named(pairs[i], name)) {
      pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i), pairs.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      return;
    }
  }
}

// ---------------------------------------------------------------- calendar

namespace {

constexpr std::array<const char*, 12> kMonths{"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdays{"Monday", "Tuesday", "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is shifted so that it starts in March and ends in February (month index 0 is March),
  // which puts the leap day at the end of the counted year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  // The inverse of days_from_civil uses the same March-based year. Indexes 10 and 11 are January
  // and February of the next civil year, hence the year adjustment at the end.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Monday 1 .. Sunday 7
int weekday_number(int y, int m, int d) {
  // Worked: day count 0 gives (0 + 3) % 7 = 3 and so returns 4, Thursday. The sign fix below
  // brings negative counts for earlier days into 0..6.
  const std::int64_t days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  // 1970-01-01 was a Thursday (4).
  std::int64_t w = (days + 3) % 7;
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}

int day_of_year(int y, int m, int d) {
  return static_cast<int>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) -
                          days_from_civil(y, 1, 1)) + 1;
}

int iso_weeks_in_year(int y) {
  const int jan1 = weekday_number(y, 1, 1);
  // A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in a leap year.
  return (jan1 == 4 || (is_leap(y) && jan1 == 3)) ? 53 : 52;
}

int iso_week(int y, int m, int d) {
  // A day before the year's first ISO week gives 0: a Friday 1 January has (1 - 5 + 10) / 7 = 0,
  // so it belongs to the previous year's last week. A late-December day past the year's week count
  // belongs to week 1.
  const int week = (day_of_year(y, m, d) - weekday_number(y, m, d) + 10) / 7;
  if (week < 1) return iso_weeks_in_year(y - 1);
  if (week > iso_weeks_in_year(y)) return 1;
  return week;
}

// The number in decimal, kept to its last `width` characters after zero filling.
std::string padded(long long n, int width) {
  // Digits come from the absolute value, are zero-filled and cut to their last width characters,
  // and then the sign goes in front. For example, padded(7, 2) is "07", padded(2024, 2) is "24"
  // and padded(-5, 2) is "-05".
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string filled = std::string(static_cast<std::size_t>(width), '0') + digits;
  std::string out = filled.substr(filled.size() - static_cast<std::size_t>(width));
  return n < 0 ? "-" + out : out;
}

std::string fraction_digits(std::uint32_t nanosecond) {
  std::string digits = padded(nanosecond, 9);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

DateTime to_utc(const DateTime& t) {
  if (!t.has_time) {
    DateTime u = t;
    u.zone_minutes = 0;
    return u;
  }
  std::int64_t secs = days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
                      t.hour * 3600 + t.minute * 60 + t.second - static_cast<std::int64_t>(t.zone_minutes) * 60;
  // Division floors for negative seconds: secs = -1 gives days = -1 and rest = 86399, the last
  // second of the previous day.
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  std::int64_t rest = secs - days * 86400;
  DateTime u = t;
  civil_from_days(days, u.year, u.month, u.day);
  u.hour = static_cast<int>(rest / 3600);
  u.minute = static_cast<int>(rest % 3600 / 60);
  u.second = static_cast<int>(rest % 60);
  u.zone_minutes = 0;
  return u;
}

std::string zone_text(int zone_minutes, bool colon) {
  const int hours = zone_minutes / 60;  // truncates toward zero
  // With truncation, -330 gives hours -5 and minutes -30, written "-05:30". The sign comes from
  // the total, so a zone of -30 reads "-00:30".
  const int minutes = zone_minutes % 60;
  std::string out = zone_minutes < 0 ? "-" : "+";
  out += padded(hours < 0 ? -hours : hours, 2);
  if (colon) out += ':';
  out += padded(minutes < 0 ? -minutes : minutes, 2);
  return out;
}

}  // namespace

DateTime local_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  DateTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.has_time = true;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.nanosecond = static_cast<std::uint32_t>(ts.tv_nsec);
  // tm_gmtoff is in seconds east of UTC, and dividing by 60 gives the minutes DateTime keeps.
  t.zone_minutes = static_cast<int>(tm.tm_gmtoff / 60);
  return t;
}

// ---------------------------------------------------------------- GUID

std::string guid_time_text(const DateTime& t) {
  // The day and hour are unpadded, the month has three letters, the year is full, minute and
  // second have two digits, and microseconds (nanosecond / 1000) have six.
  std::string text = std::to_string(t.day) + "-" + std::string(kMonths[static_cast<std::size_t>(t.month - 1)]).substr(0, 3) +
                     "-" + std::to_string(t.year) + "/" + std::to_string(t.hour) + ":" + padded(t.minute, 2) + ":" +
                     padded(t.second, 2) + "." + padded(t.nanosecond / 1000, 6);
  if (t.zone_minutes != 0) text += zone_text(t.zone_minutes, true);
  return text;
}

std::string guid_of_text(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed call, or any length other than SHA-1's 20 bytes, throws.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1 || length != 20)
    throw std::runtime_error("SHA-1 digest failed");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  // Only the first 16 of the 20 digest bytes are used: 32 upper-case hex digits, split below into
  // groups of 8, 4, 4, 4 and 12.
  for (unsigned int i = 0; i < 16; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// Two calls in the same microsecond with the same zone produce the same text, and so the same
// GUID.
std::string simple_guid_generator() { return guid_of_text(guid_time_text(local_now())); }

// ---------------------------------------------------------------- form-date

namespace {

// A moment to write in a pattern, with the numbers its codes share.
struct DateParts {
  const DateTime& t;
  bool utc;
  // Initializers run in declaration order, so t is bound before the derived numbers read it. wday
  // runs from 1 for Monday to 7 for Sunday.
  int wday = weekday_number(t.year, t.month, t.day);
  int yday = day_of_year(t.year, t.month, t.day);
  // Maps hour 0 to 12, hours 1 to 12 to themselves and hours 13 to 23 to 1 to 11.
  int hour12 = (t.hour + 11) % 12 + 1;
  const char* ampm = t.hour < 12 ? "AM" : "PM";
};

// The text of a code of the day: its date, weekday, week or year.
std::optional<std::string> day_code(const DateParts& d, char c) {
  const DateTime& t = d.t;
  switch (c) {
    case 'a': return std::string(kWeekdays[static_cast<std::size_t>(d.wday - 1)]).substr(0, 3);
    case 'A': return kWeekdays[static_cast<std::size_t>(d.wday - 1)];
    case 'b': return std::string(kMonths[static_cast<std::size_t>(t.month - 1)]).substr(0, 3);
    case 'B': return kMonths[static_cast<std::size_t>(t.month - 1)];
    case 'C': return std::to_string(t.year / 100);
    case 'd': return padded(t.day, 2);
    case 'D': return padded(t.month, 2) + "/" + padded(t.day, 2) + "/" + std::to_string(t.year);
    case 'e': return std::to_string(t.day);
    case 'F': return std::to_string(t.year) + "-" + padded(t.month, 2) + "-" + padded(t.day, 2);
    case 'g': return padded(t.year, 2);
    case 'G': return std::to_string(t.year);
    case 'i': {
      // Days 11, 12 and 13 are not listed, so they take "th".
      if (t.day == 1 || t.day == 21 || t.day == 31) return "st";
      if (t.day == 2 || t.day == 22) return "nd";
      if (t.day == 3 || t.day == 23) return "rd";
      return "th";
    }
    case 'j': return padded(d.yday, 3);
    case 'J': return std::to_string(d.yday);
    case 'm': return padded(t.month, 2);
    case 'u': return std::to_string(d.wday);
    // wday % 7 turns Sunday into 0, which gives a Sunday-based week count. For a Monday 1 January,
    // U is (1 + 6 - 1) / 7 = 0, while W below is (1 + 7 - 1) / 7 = 1.
    case 'U': return padded((d.yday + 6 - d.wday % 7) / 7, 2);
    case 'V': return padded(iso_week(t.year, t.month, t.day), 2);
    case 'w': return std::to_string(d.wday % 7);
    case 'W': return padded((d.yday + 7 - d.wday) / 7, 2);
    case 'y': return padded(t.year % 100, 2);
    case 'Y': return std::to_string(t.year);
    default: return std::nullopt;
  }
}

// The text of a code of the time of day, of the zone, or of the whole
// moment; any other character stands for itself.
std::string time_code(const DateParts& d, char c) {
  const DateTime& t = d.t;
  switch (c) {
    case 'h': return std::to_string(d.hour12);
    case 'H': return padded(t.hour, 2);
    case 'I': return padded(d.hour12, 2);
    case 'M': return padded(t.minute, 2);
    case 'p': return d.ampm;
    case 'P': return t.hour < 12 ? "am" : "pm";
    case 'r':
      return padded(d.hour12, 2) + ":" + padded(t.minute, 2) + ":" + padded(t.second, 2) + " " + d.ampm;
    case 'R': return padded(t.hour, 2) + ":" + padded(t.minute, 2);
    case 's': {
      const DateTime u = to_utc(t);
      // Seconds since the epoch are computed from the UTC form, so the zone of the given moment
      // does not change the result.
      const std::int64_t secs =
          days_from_civil(u.year, static_cast<unsigned>(u.month), static_cast<unsigned>(u.day)) * 86400 +
          u.hour * 3600 + u.minute * 60 + u.second;
      return std::to_string(secs);
    }
    case 'S': return padded(t.second, 2);
    case 't': return "\t";
    case 'T': return padded(t.hour, 2) + ":" + padded(t.minute, 2) + ":" + padded(t.second, 2);
    case 'x': {
      std::string fraction = "." + fraction_digits(t.nanosecond);
      // The fraction is padded to at least six digits, so 500000000 ns gives "SS.500000", a whole
      // second gives "SS.000000", and longer fractions keep up to nine digits.
      if (fraction.size() < 7) fraction += std::string(7 - fraction.size(), '0');
      return padded(t.second, 2) + fraction;
    }
    case 'z': return zone_text(t.zone_minutes, false);
    case 'Z': return zone_text(t.zone_minutes, true);
    case 'c':
      return std::to_string(t.year) + "-" + padded(t.month, 2) + "-" + padded(t.day, 2) + "T" + padded(t.hour, 2) +
             ":" + padded(t.minute, 2) + ":" + padded(t.second, 2) + (d.utc ? "Z" : zone_text(t.zone_minutes, true));
    // Unknown codes stand for themselves, so "%%" gives "%" and "%q" gives "q".
    default: return std::string(1, c);
  }
}

}  // namespace

std::string form_date(const DateTime& given, std::string_view pattern, bool utc) {
  const DateTime t = utc ? to_utc(given) : given;
  // The parts are derived once from the moment after any conversion, so every code sees the same
  // UTC or local values.
  const DateParts parts{t, utc};
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    // A "%" that ends the pattern stands for nothing and is dropped.
    if (i + 1 == pattern.size()) break;
    const char c = pattern[++i];
    if (std::optional<std::string> text = day_code(parts, c))
      out += *text;
    else
      out += time_code(parts, c);
  }
  return out;
}

}  // namespace korvane
