#include "tn/en/math.hpp"

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::math {

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (s.find('=') == std::string_view::npos) return std::nullopt;
  std::string spaced(s);
  for (std::string_view op : {"=", "+", "-", "*", "/"}) {
    spaced = replace_all(spaced, op, " " + std::string(op) + " ");
  }
  std::string out;
  for (std::string_view word : text::split_white_space(spaced)) {
    std::string reading;
    if (word == "*") {
      reading = "times";
    } else if (word == "+") {
      reading = "plus";
    } else if (word == "-") {
      reading = "minus";
    } else if (word == "/") {
      reading = "divided by";
    } else if (word == "=") {
      reading = "equals";
    } else if (all_digits(word)) {
      auto v = parse_i64(word);
      if (!v) return std::nullopt;
      reading = number_to_words(*v);
    } else if (all_letters(word)) {
      reading = std::string(word);
    } else {
      return std::nullopt;
    }
    if (!out.empty()) out += ' ';
    out += reading;
  }
  return out;
}

}  // namespace text_processing::tn::en::math
