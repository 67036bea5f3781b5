#include "itn/en/telephone.hpp"

#include <array>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace text_processing::itn::en::telephone {

namespace {

using cardinal::words_to_number;

constexpr std::array<std::string_view, 10> kTeens{"ten",      "eleven",  "twelve",  "thirteen",
                                                  "fourteen", "fifteen", "sixteen", "seventeen",
                                                  "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> kTens{"twenty", "thirty",  "forty",  "fifty",
                                                "sixty",  "seventy", "eighty", "ninety"};
constexpr std::array<std::string_view, 8> kUpperRuns{"rx", "rtx", "gtx", "amd", "cpu", "gpu", "usb", "hdmi"};
constexpr std::array<std::string_view, 10> kScaleVeto{"hundred",     "thousand",    "million",
                                                      "billion",     "trillion",    "quadrillion",
                                                      "quintillion", "sextillion",  "lakh",
                                                      "crore"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view w) {
  for (auto x : list)
    if (x == w) return true;
  return false;
}

bool is_trigger_word(std::string_view w) {
  return word_to_digit(w).has_value() || w == "double" || w == "triple" || is_teen_word(w) ||
         is_tens_word(w);
}

// A single ASCII letter other than "o", which reads as a digit.
bool is_letter_word(std::string_view lower) {
  return lower.size() == 1 && text::is_ascii_letter(lower[0]) && lower[0] != 'o';
}

std::string number_text(num::i128 v) { return num::to_string(v); }

std::optional<num::i128> read_pair(std::string_view a, std::string_view b) {
  return words_to_number(std::string(a) + " " + std::string(b));
}

std::optional<std::string> dotted_groups(std::string_view spoken) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    std::size_t at = spoken.find(" dot ", from);
    if (at == std::string_view::npos) break;
    pieces.push_back(spoken.substr(from, at - from));
    from = at + 5;
  }
  pieces.push_back(spoken.substr(from));
  if (pieces.size() < 2) return std::nullopt;
  std::string out;
  for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
    auto words = text::split_white_space(pieces[piece]);
    if (words.empty()) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < words.size();) {
      if (words[i] == "double" && i + 1 < words.size()) {
        if (auto digit = word_to_digit(words[i + 1])) {
          digits.append(2, *digit);
          i += 2;
          continue;
        }
        if (auto value = words_to_number(words[i + 1])) {
          digits += number_text(*value) + number_text(*value);
          i += 2;
          continue;
        }
      }
      if (auto digit = word_to_digit(words[i])) {
        digits += *digit;
        ++i;
        continue;
      }
      if (i + 1 < words.size()) {
        if (auto value = read_pair(words[i], words[i + 1])) {
          digits += number_text(*value);
          i += 2;
          continue;
        }
      }
      if (auto value = words_to_number(words[i])) digits += number_text(*value);
      ++i;
    }
    if (digits.empty()) return std::nullopt;
    if (piece > 0) out += '.';
    out += digits;
  }
  return out;
}

std::optional<std::string> social_security(std::string_view t, std::string_view typed) {
  std::size_t q = t.find("ssn");
  std::string_view rest = text::trim_start(t.substr(q + 3));
  if (rest.starts_with("is ")) rest.remove_prefix(3);
  auto digits = parse_digit_sequence_with_double(rest);
  if (!digits || digits->size() < 9) return std::nullopt;
  std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
  std::string word = "ssn";
  std::size_t at = text::find_ignore_ascii_case(typed, "ssn");
  if (at != std::string_view::npos) word = std::string(typed.substr(at, 3));
  if (q == 0) return word + " is " + number;
  return std::string(text::trim(t.substr(0, q))) + " " + word + " is " + number;
}

std::string letter_run(const std::string& run) {
  return should_uppercase_abbrev(run) ? text::ascii_upper(run) : run;
}

std::optional<std::string> alphanumeric_code(std::string_view typed) {
  auto words = text::split_white_space(typed);
  if (words.size() < 2) return std::nullopt;
  std::vector<std::string> lower;
  lower.reserve(words.size());
  for (auto word : words) lower.push_back(text::to_lower(word));
  bool any_letter = false, any_number = false, compact = word_to_digit(lower[0]).has_value();
  for (const auto& word : lower) {
    bool letter = is_letter_word(word);
    bool number = word_to_digit(word) || is_tens_word(word) || is_teen_word(word);
    any_letter = any_letter || letter;
    any_number = any_number || number;
    compact = compact && (letter || number);
  }
  if (!any_letter || !any_number) return std::nullopt;

  std::string out, run;
  bool number_last = false;
  auto ends_in_space = [&] { return !out.empty() && out.back() == ' '; };
  for (std::size_t i = 0; i < words.size();) {
    const std::string& word = lower[i];
    if (is_letter_word(word)) {
      run += word;
      ++i;
      continue;
    }
    if (!run.empty()) {
      bool spaced = !compact && !number_last;
      if (spaced && !out.empty() && !ends_in_space()) out += ' ';
      out += letter_run(run);
      if (spaced && run != "x") out += ' ';
      run.clear();
    }
    if (i + 1 < words.size()) {
      const std::string& next = lower[i + 1];
      if (is_tens_word(word) && is_tens_word(next)) {
        auto first = words_to_number(word), second = words_to_number(next);
        out += number_text(*first / 10 * 1000 + *second);
        number_last = true;
        i += 2;
        continue;
      }
      if (is_teen_word(word) && is_tens_word(next)) {
        auto first = words_to_number(word), second = words_to_number(next);
        out += number_text(*first * 100 + *second);
        number_last = true;
        i += 2;
        continue;
      }
      if (is_tens_word(word)) {
        auto pair = read_pair(word, next);
        if (pair && *pair > *words_to_number(word)) {
          out += number_text(*pair);
          number_last = true;
          i += 2;
          continue;
        }
      }
    }
    if (auto digit = word_to_digit(word)) {
      out += *digit;
      number_last = true;
    } else if (auto value = words_to_number(word); value && *value >= 10 && *value <= 99) {
      out += number_text(*value);
      number_last = true;
    } else {
      if (!out.empty() && !ends_in_space()) out += ' ';
      out += words[i];
      number_last = false;
    }
    ++i;
  }
  if (!run.empty()) out += letter_run(run);
  if (out.empty() || out == typed) return std::nullopt;
  return out;
}

// Where the written groups of n digits part, and the mark between them: a number with a country
// code or a toll-free prefix is written in one style, "1-800-555-1212".
struct Cuts {
  std::array<std::size_t, 3> at{};
  std::size_t count = 0;
  char mark = '-';
};

Cuts cuts_of(std::size_t n) {
  if (n <= 3) return {};
  if (n == 10) return {{3, 6}, 2, '-'};
  if (n == 11) return {{1, 4, 7}, 3, '-'};
  if (n >= 12) return {{3, 7, n - 4}, 3, ' '};
  return {{3}, 1, '-'};
}

std::string group_digits(const std::string& d) {
  const Cuts c = cuts_of(d.size());
  std::string out;
  std::size_t from = 0;
  for (std::size_t k = 0; k < c.count; ++k) {
    out.append(d, from, c.at[k] - from);
    out += c.mark;
    from = c.at[k];
  }
  out.append(d, from);
  return out;
}

// The digits of a spoken number as the telephone reading takes them.
struct DigitRead {
  std::string digits;
  bool pairs = false;    // a word was read as a number of its own ("ten", "forty two"), not a digit
  bool skipped = false;  // a word that reads as no number was left out
};

DigitRead read_digit_words(const std::vector<std::string_view>& words) {
  DigitRead read;
  std::string& digits = read.digits;
  for (std::size_t i = 0; i < words.size();) {
    std::string_view word = words[i];
    bool has_next = i + 1 < words.size();
    if (word == "double" && has_next) {
      if (auto digit = word_to_digit(words[i + 1])) {
        digits.append(2, *digit);
        i += 2;
        continue;
      }
      if (auto value = words_to_number(words[i + 1])) {
        digits += number_text(*value) + number_text(*value);
        read.pairs = true;
        i += 2;
        continue;
      }
    }
    if (word == "triple" && has_next) {
      if (auto digit = word_to_digit(words[i + 1])) {
        digits.append(3, *digit);
        i += 2;
        continue;
      }
    }
    if (auto digit = word_to_digit(word)) {
      digits += *digit;
      ++i;
      continue;
    }
    auto value = words_to_number(word);
    if (!value) {
      read.skipped = true;
      ++i;
      continue;
    }
    read.pairs = true;
    if (has_next) {
      auto pair = read_pair(word, words[i + 1]);
      if (pair && *pair != *value) {
        digits += number_text(*pair);
        i += 2;
        continue;
      }
    }
    digits += number_text(*value);
    ++i;
  }
  return read;
}

// A country code after "plus" and the words it took.
struct Code {
  std::string digits;
  std::size_t used = 0;
  bool needs_number = false;  // taken only before a whole national number of seven digits or more
};

// The readings of the country code after "plus", in the order to try them: a tens word and the
// next word read together (10 to 999), else one or two digit words, else a tens word alone. No
// country code but 1 begins with a 1, and 7 stands alone, so "plus one two one two ..." is +1 before
// a whole number and otherwise +12.
std::vector<Code> country_codes(const std::vector<std::string_view>& words) {
  std::vector<Code> out;
  if (words.size() >= 2 && is_tens_word(words[0])) {
    auto v = read_pair(words[0], words[1]);
    if (v && *v >= 10 && *v <= 999) return {{number_text(*v), 2}};
  }
  if (words.empty()) return out;
  if (auto d = word_to_digit(words[0])) {
    const std::string one(1, *d);
    const auto d2 = words.size() >= 2 ? word_to_digit(words[1]) : std::nullopt;
    const bool alone = *d == '1' || *d == '7';
    if (d2 && alone) out.push_back({one, 1, true});
    out.push_back(d2 ? Code{one + *d2, 2} : Code{one, 1});
    return out;
  }
  if (is_tens_word(words[0])) {
    auto v = words_to_number(words[0]);
    if (v && *v >= 10 && *v <= 99) out.push_back({number_text(*v), 1});
  }
  return out;
}

}  // namespace

std::optional<char> word_to_digit(std::string_view word) { return cardinal::single_digit_char(word); }
bool is_teen_word(std::string_view word) { return one_of(kTeens, word); }
bool is_tens_word(std::string_view word) { return one_of(kTens, word); }
bool should_uppercase_abbrev(std::string_view run) { return one_of(kUpperRuns, run); }

std::optional<std::string> parse_digit_sequence_with_double(std::string_view text) {
  auto r = read_digit_words(text::split_white_space(text));
  if (r.digits.empty()) return std::nullopt;
  return std::move(r.digits);
}

std::optional<std::string> parse_phone_number(std::string_view lower) {
  auto words = text::split_white_space(lower);
  if (lower.starts_with("plus ")) {
    // Without a code the digits are read from the words after "plus".
    words.erase(words.begin());
    const std::vector<Code> codes = country_codes(words);
    for (const Code& code : codes) {
      if (code.used >= words.size()) return std::nullopt;
      const DigitRead r = read_digit_words({words.begin() + static_cast<std::ptrdiff_t>(code.used), words.end()});
      if (r.skipped || r.digits.empty() || (code.needs_number && r.digits.size() < 7)) continue;
      return "+" + code.digits + " " + group_digits(r.digits);
    }
    if (!codes.empty()) return std::nullopt;
    const DigitRead r = read_digit_words(words);
    if (r.skipped || r.digits.empty()) return std::nullopt;
    return group_digits(r.digits);
  }
  const DigitRead r = read_digit_words(words);
  // A word that is no number is never left out of a number ("four fifty six elm street").
  if (r.digits.empty() || r.skipped) return std::nullopt;
  const std::size_t n = r.digits.size();
  if (n < 3) return std::nullopt;
  // Numbers spoken as pairs ("ten ten", "ten ninety four") are a telephone number only of its
  // length; shorter, they are a time, a year or words.
  if (r.pairs && n != 7 && n != 10 && n != 11) return std::nullopt;
  return group_digits(r.digits);
}

namespace {

using Words = std::vector<std::string_view>;

// A number read in groups ("eight hundred", "forty two") as well as digit by digit.
struct GroupedDigits {
  std::string digits;
  std::size_t single = 0;  // digits read one at a time; a "double" or "triple" counts once
  bool grouped = false;
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // where each group spoken as one lies

  void add_group(std::string_view g) {
    groups.emplace_back(digits.size(), digits.size() + g.size());
    digits += g;
    grouped = true;
  }
  // No group spoken as one is split by the written number: "one eight hundred five five five" is
  // no "180-0555".
  bool groups_fit() const {
    const Cuts c = cuts_of(digits.size());
    for (const auto& [b, e] : groups)
      for (std::size_t k = 0; k < c.count; ++k)
        if (b < c.at[k] && c.at[k] < e) return false;
    return true;
  }
};

std::string_view word_at(const Words& words, std::size_t i) { return i < words.size() ? words[i] : std::string_view{}; }

std::optional<int> nonzero_digit(std::string_view w) {
  auto d = word_to_digit(w);
  if (!d || *d == '0') return std::nullopt;
  return *d - '0';
}

// The digit word `d` at `i`, with the "hundred" or "thousand" it heads: the words it took, or
// nothing when what follows cannot be read.
std::optional<std::size_t> read_digit_word(const Words& words, std::size_t i, char digit, GroupedDigits& out) {
  const std::string_view word = words[i];
  const std::string_view next = word_at(words, i + 1);
  // "eight hundred" is 800, "four hundred twenty one" 421, "two thousand" 2000.
  if (next == "hundred" && nonzero_digit(word)) {
    const std::string_view after = word_at(words, i + 2);
    if (is_teen_word(after) || is_tens_word(after)) {
      std::size_t used = 3;
      auto value = words_to_number(after);
      if (is_tens_word(after) && i + 3 < words.size() && nonzero_digit(words[i + 3])) {
        value = read_pair(after, words[i + 3]);
        used = 4;
      }
      if (!value) return std::nullopt;
      out.add_group(std::string(1, digit) + num::two_digits(static_cast<std::int64_t>(*value)));
      return used;
    }
    out.add_group(std::string(1, digit) + "00");
    return 2;
  }
  if (next == "thousand" && nonzero_digit(word)) {
    out.add_group(std::string(1, digit) + "000");
    return 2;
  }
  out.digits += digit;
  ++out.single;
  return 1;
}

// "twelve", "forty two", "twenty" at `i`: a pair of digits; "nineteen hundred" four. The words it
// took, or nothing when they cannot be read.
std::optional<std::size_t> read_digit_pair(const Words& words, std::size_t i, GroupedDigits& out) {
  const std::string_view w = words[i];
  const std::string_view next = word_at(words, i + 1);
  auto v = words_to_number(w);
  std::size_t used = 1;
  if (next == "hundred") {
    if (!v) return std::nullopt;
    out.add_group(num::two_digits(static_cast<std::int64_t>(*v)) + "00");
    return 2;
  }
  if (is_tens_word(w) && nonzero_digit(next)) {
    v = read_pair(w, next);
    used = 2;
  }
  if (!v) return std::nullopt;
  out.add_group(num::two_digits(static_cast<std::int64_t>(*v)));
  return used;
}

// The words from `from` on, read in groups and digit by digit; nothing when a word cannot be read.
std::optional<GroupedDigits> read_grouped(const Words& words, std::size_t from) {
  GroupedDigits read;
  for (std::size_t i = from; i < words.size();) {
    const std::string_view w = words[i];
    const std::string_view next = word_at(words, i + 1);
    std::optional<std::size_t> used;
    if ((w == "double" || w == "triple") && word_to_digit(next)) {
      read.digits.append(w == "double" ? 2 : 3, *word_to_digit(next));
      read.single += 1;
      used = 2;
    } else if (auto d = word_to_digit(w)) {
      used = read_digit_word(words, i, *d, read);
    } else if (is_teen_word(w) || is_tens_word(w)) {
      used = read_digit_pair(words, i, read);
    }
    if (!used) return std::nullopt;
    i += *used;
  }
  // It is spoken mostly digit by digit, so a run of number words in prose is no telephone number.
  if (read.single < 3 || !read.groups_fit()) return std::nullopt;
  return read;
}

}  // namespace

std::optional<std::string> parse_grouped_phone_number(std::string_view lower) {
  const Words words = text::split_white_space(lower);
  if (!words.empty() && words[0] == "plus") {
    // After "plus" the country code, then the number: "plus one eight hundred ..." is +1 800-....
    for (const Code& code : country_codes(Words(words.begin() + 1, words.end()))) {
      auto read = read_grouped(words, 1 + code.used);
      if (read && read->digits.size() >= 7 && read->digits.size() <= 11)
        return "+" + code.digits + " " + group_digits(read->digits);
    }
    return std::nullopt;
  }
  // A telephone number has seven or ten digits, or eleven after a leading one; one spoken digit by
  // digit alone is read elsewhere.
  auto read = read_grouped(words, 0);
  if (!read || !read->grouped) return std::nullopt;
  const std::string& digits = read->digits;
  const std::size_t n = digits.size();
  if (!(n == 7 || n == 10 || (n == 11 && digits[0] == '1'))) return std::nullopt;
  return group_digits(digits);
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view typed = text::trim(span);
  std::string lowered = text::to_lower(span);
  std::string_view t = text::trim(lowered);
  if (text::contains(t, ",")) return std::nullopt;
  if (text::contains(t, " point ")) return std::nullopt;
  if (text::contains(t, " dot ")) return dotted_groups(t);
  if (text::contains(t, "ssn")) return social_security(t, typed);
  if (auto code = alphanumeric_code(typed)) return code;
  auto words = text::split_white_space(t);
  bool triggered = false;
  for (auto w : words) {
    if (one_of(kScaleVeto, w)) return std::nullopt;
    triggered = triggered || is_trigger_word(w);
  }
  if (!triggered) return std::nullopt;
  return parse_phone_number(t);
}

}  // namespace text_processing::itn::en::telephone
