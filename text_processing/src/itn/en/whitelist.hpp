// Fixed spoken phrases and their written forms: "doctor smith" -> "dr. smith".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::itn::en::whitelist {

std::optional<std::string> parse(std::string_view span);

// The answer with the byte range [begin, end) of the span that the replacements covered.
struct Rewrite {
  std::string text;
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::optional<Rewrite> rewrite(std::string_view span);
// Whether rewrite can give anything, from the span's lower-case text: it holds a spoken phrase.
bool might_read(std::string_view lower_span);
// The spoken phrases, lower case.
const std::vector<std::string_view>& spoken_phrases();

}  // namespace text_processing::itn::en::whitelist
