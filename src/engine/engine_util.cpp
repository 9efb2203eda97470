#include "engine/engine_util.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>

#include "base/text.h"
#include "notation/pairs.h"

namespace korvane::engine {

std::optional<std::string_view> name_of(const Value& v) {
  if (v.is_any_word() || v.is_string()) return std::string_view(v.text());
  return std::nullopt;
}

bool names(const Value& v, std::string_view name) { return word_or_string_key_named(v, name); }

const Value* find_pair_value(const Value& pairs, std::string_view name) {
  return value_of_key(pairs, name, word_or_string_key_named);
}

std::vector<std::pair<Value, std::optional<Value>>> pairs_of(const Value& pairs) {
  std::vector<std::pair<Value, std::optional<Value>>> out;
  if (pairs.is_map()) {
    for (const auto& [key, value] : pairs.map_data().entries()) out.emplace_back(key, value);
  } else if (pairs.is_block()) {
    const Series& items = pairs.items();
    for (std::size_t i = 0; i < items.size(); i += 2) {
      if (i + 1 < items.size())
        out.emplace_back(items[i], items[i + 1]);
      else
        out.emplace_back(items[i], std::nullopt);
    }
  }
  return out;
}

const Value* section_entry(const Value& rule_map, const std::optional<std::string>& section) {
  if (!section) return nullptr;
  return find_pair_value(rule_map, *section);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digits_from(std::string_view t, std::size_t i) {
  while (i < t.size() && is_digit(t[i])) ++i;
  return i;
}

// A short plain decimal such as "-12.50": a sign, at most 15 digits and a
// point between two of them, no exponent. Its digits make a whole number and
// the power of ten a double holds exactly, so that one division rounds it as
// the full reading does. Nothing for any other text.
std::optional<double> short_decimal(std::string_view t) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr int kMostDigits = 15;
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) ++i;
  std::uint64_t whole = 0;
  int digits = 0, fraction = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (is_digit(c)) {
      if (++digits > kMostDigits) return std::nullopt;
      whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
      if (point) ++fraction;
    } else if (c == '.' && !point && digits > 0) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || (point && fraction == 0)) return std::nullopt;
  const double d = static_cast<double>(whole) / kPowers[fraction];
  return negative ? -d : d;
}

// Whether a number in the notation's syntax (not zero) is below one in
// magnitude: its first significant digit stands after the decimal point,
// the exponent counted, whether or not it is written with one.
bool below_one(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  long exponent = 0;  // saturated: far beyond any double either way
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    const bool negative = number[k] == '-';
    if (number[k] == '+' || number[k] == '-') ++k;
    for (; k < number.size(); ++k) exponent = std::min(exponent * 10 + (number[k] - '0'), 100000L);
    if (negative) exponent = -exponent;
  }
  // The power of ten of the first significant digit, as written.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  const long place = first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
  return place + exponent < 0;
}

}  // namespace

std::optional<double> read_decimal(std::string_view text) {
  if (auto d = short_decimal(text)) return d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t int_end = digits_from(text, i);
  if (int_end == i) return std::nullopt;  // a number starts with a digit
  std::size_t j = int_end;
  if (j < text.size() && text[j] == '.') j = digits_from(text, j + 1);
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    std::size_t exp_end = digits_from(text, k);
    if (exp_end == k) return std::nullopt;
    j = exp_end;
  }
  if (j != text.size()) return std::nullopt;

  // from_chars takes no leading "+".
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small to hold is zero; too large to hold is no number.
    if (!below_one(body)) return std::nullopt;
    return body.front() == '-' ? -0.0 : 0.0;
  }
  if (ec != std::errc() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::int32_t> truncate_to_int32(double d) {
  if (!std::isfinite(d) || d > 2147483647.0 || d < -2147483648.0) return std::nullopt;
  return static_cast<std::int32_t>(std::trunc(d));
}

}  // namespace korvane::engine
