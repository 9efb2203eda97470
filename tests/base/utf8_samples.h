// UTF-8 samples for the checks of texts: short texts with the first invalid
// byte of each as the whole-text check finds it, and random texts pieced
// together from them and from ASCII runs, so that valid and invalid
// sequences fall on every side of every cut.
#pragma once

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace korvane::testing {

struct Utf8Sample {
  std::string text;
  std::optional<std::size_t> first_invalid;
};

inline const std::vector<Utf8Sample>& utf8_samples() {
  static const std::vector<Utf8Sample> samples = {
      {"", std::nullopt},
      {"a", std::nullopt},
      {"\xC3\xA9", std::nullopt},                                // 2 bytes
      {"\xE2\x82\xAC", std::nullopt},                            // 3 bytes
      {"\xF0\x9F\x98\x80", std::nullopt},                        // 4 bytes
      {"\xED\x9F\xBF\xEE\x80\x80", std::nullopt},                // either side of the surrogates
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", std::nullopt},            // U+FFFF, U+10FFFF
      {"\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", std::nullopt},    // the least of each length
      {"\x80", 0},                                               // continuation byte alone
      {"ab\xBF", 2},                                             //
      {"\xC0\x80", 0},                                           // overlong 2 bytes
      {"\xC1\xBF", 0},                                           //
      {"\xE0\x9F\xBF", 0},                                       // overlong 3 bytes
      {"\xF0\x8F\xBF\xBF", 0},                                   // overlong 4 bytes
      {"\xED\xA0\x80", 0},                                       // surrogates
      {"\xED\xBF\xBF", 0},                                       //
      {"\xF4\x90\x80\x80", 0},                                   // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},                                   // bytes that begin nothing
      {"\xFF", 0},                                               //
      {"\xE2\x82" "a", 0},                                       // a sequence cut short
      {"\xF0\x9F\x98" "\xC3\xA9", 0},                            //
      {"12345678\xC3\xA9\xC3", 10},                              // after a whole ASCII word
  };
  return samples;
}

// A text of `pieces` samples and ASCII runs (up to 20 bytes); one piece in
// `invalid_one_in` is drawn from the invalid samples, so that most texts
// have a valid stretch before their first invalid byte, and some none.
inline std::string random_utf8_text(std::mt19937& dice, std::size_t pieces, unsigned invalid_one_in = 40) {
  std::vector<const std::string*> valid, invalid;
  for (const Utf8Sample& sample : utf8_samples()) (sample.first_invalid ? invalid : valid).push_back(&sample.text);
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    const unsigned roll = dice() % invalid_one_in;
    if (roll == 0) {
      text += *invalid[dice() % invalid.size()];
    } else if (roll % 2 == 0) {
      text.append(dice() % 21, static_cast<char>('a' + dice() % 26));
    } else {
      text += *valid[dice() % valid.size()];
    }
  }
  return text;
}

}  // namespace korvane::testing
