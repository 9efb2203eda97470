// One run of an acceptor body on a value, both taken from one input: the
// bytes up to the first NUL are the body (rule-file text), the first byte
// after it says how often the rest is repeated to make the value (2 to the
// power of its value modulo 21, at most 1 MiB), so that short inputs reach
// long values.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/rules.h"
#include "notation/notation.h"

namespace korvane::testing {

struct AcceptorCase {
  std::string body;
  std::string value;
};

inline AcceptorCase acceptor_case(std::string_view input) {
  AcceptorCase c;
  const auto nul = input.find('\0');
  c.body = std::string(input.substr(0, nul));
  if (nul == std::string_view::npos || nul + 1 >= input.size()) return c;
  const unsigned power = static_cast<unsigned char>(input[nul + 1]) % 21;
  const std::string_view unit = input.substr(nul + 2);
  const std::size_t times = std::size_t(1) << power;
  if (unit.empty()) return c;
  const std::size_t bytes = std::min<std::size_t>(unit.size() * times, std::size_t(1) << 20);
  c.value.reserve(bytes);
  while (c.value.size() + unit.size() <= bytes) c.value.append(unit);
  return c;
}

// What is wrong with running the case: "" when the body reads as notation
// or not at all, gives none or a string, number or logic value, and gives
// the same again on a second run.
inline std::string acceptor_case_problem(std::string_view input) {
  const AcceptorCase c = acceptor_case(input);
  Value body;
  try {
    body = to_block(c.body);
  } catch (const Failure&) {
    return "";
  }
  const Value value = Value::string(c.value);
  const Value first = evaluate_acceptor_as_function(body, value);
  if (!(first.is_none() || first.is_string() || first.is_number() || first.is_logic()))
    return "a result of another kind: " + mold(first);
  const Value second = evaluate_acceptor_as_function(body, value);
  if (mold(first) != mold(second)) return "two runs differ: " + mold(first) + " / " + mold(second);
  return "";
}

}  // namespace korvane::testing
