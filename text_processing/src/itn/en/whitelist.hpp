// Fixed spoken phrases and their written forms: "doctor smith" -> "dr. smith".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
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

// How a title word is also used as a verb: "to doctor the books" (a verb whose object is seldom a
// name), "I miss Paris" and "she misses Paris" (a verb of names, whose forms then need the words
// before them to tell).
enum class TitleVerb { none, seldom_of_a_name, base_form, third_person };
struct Title {
  std::string_view spoken;  // lower case
  std::string_view written;
  TitleVerb verb;
};
// The titles of the replacements: each is abbreviated before a name.
std::span<const Title> titles();
// The title spoken as this lower-case word, or nothing.
const Title* find_title(std::string_view lower);

}  // namespace text_processing::itn::en::whitelist
