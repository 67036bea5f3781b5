// What the Chinese and Japanese grammars share: numbers written with Han numerals and joined
// without spaces, so every reading here is one `words` token written as it is spoken.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Common.hpp"

namespace text_processing::grammars::han {

inline Rule any_bytes() { return star(byte_range(1, 255)); }

// A run of digits without a leading zero, with or without grouping commas ("1,250,000").
inline Rule whole_digits() {
  Rule d = byte_range('0', '9');
  Rule plain = alt({acc("0"), seq({byte_range('1', '9'), star(d)})});
  Rule grouped = seq({byte_range('1', '9'), opt(d), opt(d), plus(seq({acc(","), d, d, d}))});
  return optimize(alt({plain, grouped}));
}

// The number restricted to whole-number input, so that a rule can put its own words around it.
inline Rule whole(const Rule& cardinal) { return compose(whole_digits(), cardinal); }

// Numbers below ten thousand, what ranges, scores, percentages, measures and ordinals are written
// with: kept to these, the rules that read them stay small.
inline Rule small(const Rule& cardinal) {
  Rule d = byte_range('0', '9');
  return compose(alt({acc("0"), seq({byte_range('1', '9'), opt(d), opt(d), opt(d)})}), cardinal);
}

inline Rule minus_sign() { return alt({del("-"), del("\xE2\x88\x92")}); }

// A decimal number: "3.5" -> <int><point><digits>.
inline Rule decimal(const Rule& whole_part, const Words& words, const std::string& point) {
  return seq({whole_part, cross(".", point), digit_words(words, "")});
}

// A whole or decimal number, with the negative word before it where it has a minus.
inline Rule signed_number(const Rule& whole_rule, const Rule& decimal_rule, const std::string& minus) {
  return seq({opt(seq({minus_sign(), ins(minus)})), alt({whole_rule, decimal_rule})});
}

// Year, month and day written with dashes, slashes or dots ("2024-03-05", "2024/3/5").
inline Rule ymd_date(const Rule& year, const Words& words, const std::string& year_unit) {
  Rule month = number_map(1, 12, true, [&](int n) { return words(n) + "月"; });
  Rule day = number_map(1, 31, true, [&](int n) { return words(n) + "日"; });
  std::vector<Rule> forms;
  for (const char* s : {"/", "-", "."}) forms.push_back(seq({year, ins(year_unit), del(s), month, del(s), day}));
  return alt(std::move(forms));
}

// Clock times "h:mm" and "h:mm:ss" (hours 0..23).
inline Rule clock(const Words& hour_words, const Words& minute_words, const Words& second_words) {
  Rule hours = number_map(0, 23, true, hour_words);
  Pairs mm, ss;
  for (int n = 0; n < 60; ++n) {
    mm.emplace_back(pad(n, 2), n == 0 ? std::string() : minute_words(n));
    ss.emplace_back(pad(n, 2), n == 0 ? std::string() : second_words(n));
  }
  Rule minutes = string_map(mm);
  return seq({hours, del(":"), minutes, opt(seq({del(":"), string_map(ss)}))});
}

// The marks that join the two ends of a range: a dash or a wave dash.
inline Rule range_mark() {
  return alt({del("-"), del("\xE2\x80\x93"), del("~"), del("\xEF\xBD\x9E"), del("\xE3\x80\x9C")});
}

// "a/b" read denominator first ("1/3" -> 三分之一) for the small fractions a text writes, and the
// vulgar fraction signs. The two numbers change places, so the pairs are listed.
inline Rule fraction(const Words& words, const std::string& of) {
  Pairs m;
  for (int den = 2; den <= 100; ++den) {
    for (int num = 1; num < 100; ++num) m.emplace_back(std::to_string(num) + "/" + std::to_string(den), words(den) + of + words(num));
  }
  for (const auto& [sign, num, den] : std::vector<std::tuple<const char*, int, int>>{
           {"\u00BD", 1, 2}, {"\u00BC", 1, 4}, {"\u00BE", 3, 4}, {"\u2153", 1, 3}, {"\u2154", 2, 3}}) {
    m.emplace_back(sign, words(den) + of + words(num));
  }
  return string_map(m);
}

// Digits read one by one.
inline Rule spelled(const Words& digit) { return plus(number_map(0, 9, false, digit)); }

}  // namespace text_processing::grammars::han
