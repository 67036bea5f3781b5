#include "itn/en/decimal.hpp"

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace text_processing::itn::en::decimal {

std::optional<std::string> parse_point_decimal(std::string_view lower) {
  std::string_view rest = lower;
  std::string sign;
  if (rest.size() > 5 && rest.starts_with("minus ")) {
    rest.remove_prefix(6);
    sign = "-";
  } else if (rest.size() > 8 && rest.starts_with("negative ")) {
    rest.remove_prefix(9);
    sign = "-";
  }
  std::string integer;
  std::string_view fraction_words;
  if (rest.size() >= 6 && rest.starts_with("point ")) {
    fraction_words = rest.substr(6);
  } else {
    std::size_t at = rest.find(" point ");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view integer_words = rest.substr(0, at);
    fraction_words = rest.substr(at + 7);
    if (!integer_words.empty()) {
      auto v = cardinal::words_to_i64(integer_words);
      if (!v) return std::nullopt;
      integer = std::to_string(*v);
    }
  }
  std::string digits;
  for (auto w : text::split_white_space(fraction_words)) {
    if (auto d = cardinal::single_digit_char(w)) {
      digits += *d;
    } else if (auto v = cardinal::words_to_i64(w)) {
      digits += std::to_string(*v);
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  return sign + integer + "." + digits;
}

namespace {

constexpr std::string_view kQuantities[] = {"thousand", "million", "billion", "trillion"};

bool opens_a_decimal(std::string_view w) {
  return w == "point" || w == "minus" || w == "negative" || cardinal::could_open_a_number(w);
}

}  // namespace

bool could_open_a_decimal(std::string_view w) {
  if (opens_a_decimal(w)) return true;
  for (auto q : kQuantities)
    if (w.ends_with(q) && opens_a_decimal(w.substr(0, w.size() - q.size()))) return true;
  return false;
}

bool might_read(std::string_view s) {
  return text::contains(s, "point ") || s.ends_with("thousand") || s.ends_with("million") ||
         s.ends_with("billion") || s.ends_with("trillion");
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view typed = text::trim(span);
  std::string lower = text::to_lower(typed);
  std::string_view lowered = lower;
  std::size_t scale_length = 0;
  if (lowered.size() > 7 && lowered.ends_with("trillion")) {
    scale_length = 8;
  } else if (lowered.size() >= 7 && (lowered.ends_with("billion") || lowered.ends_with("million"))) {
    scale_length = 7;
  } else if (lowered.size() >= 8 && lowered.ends_with("thousand")) {
    scale_length = 8;
  }
  if (scale_length != 0) {
    std::string_view number_words = text::trim(lowered.substr(0, lowered.size() - scale_length));
    // "one million two hundred thousand" is one number, not 1000200 thousands.
    for (auto word : text::split_white_space(number_words)) {
      auto scale = cardinal::scale_value(word);
      if (scale && *scale >= 1000) return parse_point_decimal(lowered);
    }
    std::optional<std::string> number;
    if (text::contains(number_words, " point ")) {
      number = parse_point_decimal(number_words);
    } else if (auto value = cardinal::words_to_i64(number_words)) {
      number = std::to_string(*value);
    }
    if (number) return *number + " " + text::typed_tail(typed, lowered, scale_length);
  }
  return parse_point_decimal(lowered);
}

}  // namespace text_processing::itn::en::decimal
