#include "itn/en/word.hpp"

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace text_processing::itn::en::word {

namespace {

bool is_ascii_punctuation(char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  auto words = text::split_white_space(span);
  if (words.size() >= 2) {
    bool letters = true;
    std::string code;
    for (std::size_t i = 0; i + 1 < words.size() && letters; ++i) {
      letters = words[i].size() == 1 && text::is_ascii_letter(words[i][0]);
      code += words[i];
    }
    if (letters) {
      if (auto v = cardinal::words_to_number(words.back())) return code + num::to_string(*v);
    }
  }
  if (span.size() >= 2 && is_ascii_punctuation(span.back())) {
    if (auto r = cardinal::parse_with_reading(span.substr(0, span.size() - 1), cardinal::words_to_number))
      return *r + " " + std::string(1, span.back());
  }
  return std::nullopt;
}

}  // namespace text_processing::itn::en::word
