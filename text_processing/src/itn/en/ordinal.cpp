#include "itn/en/ordinal.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace text_processing::itn::en::ordinal {

namespace {

constexpr std::array<std::pair<std::string_view, std::int64_t>, 20> kOrdinalOnes{{
    {"zeroth", 0}, {"first", 1}, {"second", 2}, {"third", 3}, {"fourth", 4}, {"fifth", 5},
    {"sixth", 6}, {"seventh", 7}, {"eighth", 8}, {"ninth", 9}, {"tenth", 10}, {"eleventh", 11},
    {"twelfth", 12}, {"thirteenth", 13}, {"fourteenth", 14}, {"fifteenth", 15},
    {"sixteenth", 16}, {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19},
}};
constexpr std::array<std::pair<std::string_view, std::int64_t>, 8> kOrdinalTens{{
    {"twentieth", 20}, {"thirtieth", 30}, {"fortieth", 40}, {"fiftieth", 50}, {"sixtieth", 60},
    {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90},
}};
constexpr std::array<std::pair<std::string_view, std::int64_t>, 4> kOrdinalScales{{
    {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000},
}};

template <std::size_t N>
std::optional<std::int64_t> lookup(const std::array<std::pair<std::string_view, std::int64_t>, N>& t,
                                   std::string_view word) {
  for (const auto& [w, v] : t)
    if (w == word) return v;
  return std::nullopt;
}

std::string_view suffix(std::int64_t n) {
  std::int64_t m100 = n % 100;
  if (m100 == 11 || m100 == 12 || m100 == 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

}  // namespace

bool is_ordinal_word(std::string_view w) {
  return lookup(kOrdinalOnes, w) || lookup(kOrdinalTens, w) || lookup(kOrdinalScales, w);
}

bool could_open_an_ordinal(std::string_view w) { return is_ordinal_word(w) || cardinal::could_open_a_number(w); }

std::optional<std::string> parse(std::string_view span) {
  std::string lower = text::to_lower(span);
  auto words = text::split_white_space(lower);
  if (words.empty()) return std::nullopt;
  std::string_view last = words.back();
  bool scale = false;
  auto l = lookup(kOrdinalOnes, last);
  if (!l) l = lookup(kOrdinalTens, last);
  if (!l) {
    l = lookup(kOrdinalScales, last);
    scale = l.has_value();
  }
  if (!l) return std::nullopt;
  std::int64_t n = *l;
  if (words.size() > 1) {
    auto v = cardinal::words_to_i64(text::join(words, 0, words.size() - 1));
    if (!v) return std::nullopt;
    if (scale) {
      if (__builtin_mul_overflow(*v, *l, &n)) return std::nullopt;
    } else {
      std::int64_t step = *l < 10 ? 10 : 100;
      if (*v % step != 0) return std::nullopt;
      if (__builtin_add_overflow(*v, *l, &n)) return std::nullopt;
    }
  }
  return std::to_string(n) + std::string(suffix(n));
}

}  // namespace text_processing::itn::en::ordinal
