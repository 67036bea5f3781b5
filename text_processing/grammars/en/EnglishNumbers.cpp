#include "en/EnglishNumbers.hpp"

#include <array>
#include <string>

namespace text_processing::grammars::en {

namespace {

constexpr std::array<const char*, 20> kSmall{"zero",    "one",     "two",       "three",    "four",
                                             "five",    "six",     "seven",     "eight",    "nine",
                                             "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                             "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> kTens{"", "", "twenty", "thirty", "forty",
                                            "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<const char*, 4> kScales{"", " thousand", " million", " billion"};

Rule teens() {
  std::vector<std::pair<std::string, std::string>> m;
  for (int n = 10; n < 20; ++n) m.emplace_back(std::to_string(n), kSmall[n]);
  return string_map(m);
}

Rule tens_digit() {
  std::vector<std::pair<std::string, std::string>> m;
  for (int d = 2; d < 10; ++d) m.emplace_back(std::to_string(d), kTens[d]);
  return string_map(m);
}

// 10..99 whose second digit is not 0, so that the pair can be followed by "hundred" in a year.
Rule two_digits_not_round() {
  return alt({compose(alt({acc("11"), acc("12"), acc("13"), acc("14"), acc("15"), acc("16"), acc("17"), acc("18"),
                           acc("19")}),
                      teens()),
              seq({tens_digit(), ins(" "), one_to_nine()})});
}

Rule hundreds() {
  return seq({one_to_nine(), ins(" hundred"),
              alt({del("00"), seq({ins(" "), alt({seq({del("0"), one_to_nine()}), two_digits()})})})});
}

Rule group_nonzero() { return alt({one_to_nine(), two_digits(), hundreds()}); }

Rule padded_group_nonzero() {
  return alt({seq({del("00"), one_to_nine()}), seq({del("0"), two_digits()}), hundreds()});
}

// The groups below the leading one, each exactly three digits.
Rule tail(std::size_t groups, bool commas) {
  if (groups == 0) return acc("");
  Rule group = alt({del("000"), seq({ins(" "), padded_group_nonzero(), ins(kScales[groups - 1])})});
  return seq({commas ? del(",") : acc(""), group, tail(groups - 1, commas)});
}

}  // namespace

Rule digit_word() {
  std::vector<std::pair<std::string, std::string>> m;
  for (int d = 0; d < 10; ++d) m.emplace_back(std::to_string(d), kSmall[d]);
  return string_map(m);
}

Rule one_to_nine() {
  std::vector<std::pair<std::string, std::string>> m;
  for (int d = 1; d < 10; ++d) m.emplace_back(std::to_string(d), kSmall[d]);
  return string_map(m);
}

Rule two_digits() {
  return optimize(alt({teens(), seq({tens_digit(), del("0")}), seq({tens_digit(), ins(" "), one_to_nine()})}));
}

Rule cardinal_digits() {
  std::vector<Rule> forms{cross("0", "zero")};
  for (std::size_t groups = 1; groups <= kScales.size(); ++groups) {
    for (bool commas : {false, true}) {
      if (groups == 1 && commas) continue;
      forms.push_back(seq({group_nonzero(), ins(kScales[groups - 1]), tail(groups - 1, commas)}));
    }
  }
  return optimize(alt(std::move(forms)));
}

Rule ordinal_digits() {
  std::vector<std::pair<std::string, std::string>> last{
      {"zero", "zeroth"},   {"one", "first"},   {"two", "second"},  {"three", "third"},    {"four", "fourth"},
      {"five", "fifth"},    {"six", "sixth"},   {"seven", "seventh"}, {"eight", "eighth"}, {"nine", "ninth"},
      {"ten", "tenth"},     {"eleven", "eleventh"}, {"twelve", "twelfth"}, {"hundred", "hundredth"},
      {"thousand", "thousandth"}, {"million", "millionth"}, {"billion", "billionth"}};
  for (int n = 13; n < 20; ++n) last.emplace_back(kSmall[n], std::string(kSmall[n]) + "th");
  for (int d = 2; d < 10; ++d) {
    std::string t = kTens[d];
    last.emplace_back(t, t.substr(0, t.size() - 1) + "ieth");
  }
  Rule rewrite = seq({opt(seq({star(byte_range(1, 255)), acc(" ")})), string_map(last)});
  return compose(cardinal_digits(), std::move(rewrite));
}

Rule year_digits() {
  Rule nz = byte_range('1', '9');
  // 2000, 2005, 1000: read as the cardinal.
  Rule as_cardinal = compose(alt({seq({nz, acc("000")}), seq({nz, acc("00"), nz})}), cardinal_digits());
  Rule as_hundreds = seq({two_digits_not_round(), del("00"), ins(" hundred")});
  Rule with_oh = seq({two_digits_not_round(), ins(" oh "), del("0"), one_to_nine()});
  Rule pairs = seq({two_digits(), ins(" "), two_digits()});
  return optimize(alt({as_cardinal, as_hundreds, with_oh, pairs}));
}

}  // namespace text_processing::grammars::en
