#include "itn/en/punctuation.hpp"

#include <array>
#include <utility>

#include "text.hpp"

namespace text_processing::itn::en::punctuation {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kMarks{{
    {"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
    {"open parenthesis", "("}, {"close parenthesis", ")"}, {"left parenthesis", "("},
    {"right parenthesis", ")"}, {"open bracket", "["}, {"close bracket", "]"},
    {"left bracket", "["}, {"right bracket", "]"}, {"open brace", "{"}, {"close brace", "}"},
    {"left brace", "{"}, {"right brace", "}"}, {"double quote", "\""}, {"single quote", "'"},
    {"forward slash", "/"}, {"back slash", "\\"}, {"period", "."}, {"dot", "."}, {"comma", ","},
    {"colon", ":"}, {"semicolon", ";"}, {"hyphen", "-"}, {"dash", "-"}, {"ellipsis", "..."},
    {"ampersand", "&"}, {"asterisk", "*"}, {"at sign", "@"}, {"hash", "#"}, {"percent", "%"},
    {"plus", "+"}, {"equals", "="}, {"tilde", "~"}, {"underscore", "_"}, {"pipe", "|"},
    {"slash", "/"},
}};

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view trimmed = text::trim(span);
  // The longest spoken mark is 17 bytes; anything longer cannot match.
  if (trimmed.size() > 17 || trimmed.empty()) return std::nullopt;
  std::string lower = text::to_lower(trimmed);
  for (const auto& [spoken, mark] : kMarks)
    if (lower == spoken) return std::string(mark);
  return std::nullopt;
}

}  // namespace text_processing::itn::en::punctuation
