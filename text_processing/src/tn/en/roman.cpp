#include "tn/en/roman.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "text.hpp"
#include "tn/en/mod.hpp"
#include "tn/en/ordinal.hpp"

namespace text_processing::tn::en::roman {

namespace {

std::optional<std::int64_t> letter_value(char c) {
  switch (c) {
    case 'I': case 'i': return 1;
    case 'V': case 'v': return 5;
    case 'X': case 'x': return 10;
    case 'L': case 'l': return 50;
    case 'C': case 'c': return 100;
    case 'D': case 'd': return 500;
    case 'M': case 'm': return 1000;
    default: return std::nullopt;
  }
}

constexpr std::array<std::string_view, 6> kNumberedTitles = {"part",    "class",   "chapter",
                                                             "article", "section", "paragraph"};

// Names that monarchs, popes and heirs carry with a number ("Henry VIII", "Benedict XVI",
// "John Smith III"). Kept sorted.
constexpr auto kRegnalNames = std::to_array<std::string_view>({
    "Adolf", "Adrian", "Afonso", "Albert", "Alexander", "Alexios", "Alfonso", "Amadeus", "Amenhotep",
    "Anastasius", "Andrew", "Anne", "Antiochus", "Augustus", "Baldwin", "Basil", "Benedict", "Bernard",
    "Boniface", "Carl", "Carlos", "Casimir", "Catherine", "Celestine", "Charles", "Christian",
    "Christina", "Christopher", "Clement", "Constantine", "Cyrus", "Darius", "David", "Donald", "Duncan",
    "Edmund", "Edward", "Elizabeth", "Eric", "Erik", "Ferdinand", "Francis", "Francisco", "Franz", "Frederick",
    "Friedrich", "Gelasius", "George", "Gregory", "Gustav", "Gustavus", "Haakon", "Harald", "Harold",
    "Henri", "Henry", "Honorius", "Hugh", "Innocent", "Isabella", "Ivan", "James", "Jean", "Joanna",
    "John", "Joseph", "Juan", "Julius", "Justin", "Justinian", "Karl", "Kenneth", "Leo", "Leopold",
    "Louis", "Ludwig", "Malcolm", "Manuel", "Margaret", "Maria", "Martin", "Mary", "Matthew", "Maximilian",
    "Michael", "Mohammed", "Napoleon", "Nicholas", "Olaf", "Oscar", "Otto", "Paul", "Pedro", "Peter",
    "Philip", "Philippe", "Pius", "Ptolemy", "Rainier", "Rameses", "Ramesses", "Richard", "Robert",
    "Rudolf", "Sancho", "Sebastian", "Selim", "Seti", "Sigismund", "Sixtus", "Stephen", "Suleiman",
    "Thomas", "Thutmose", "Urban", "Victor", "Victoria", "Vladimir", "Wilhelm", "Wilhelmina", "William",
    "Xerxes",
});

bool all_upper(std::string_view s) {
  for (char c : s)
    if (!is_upper(c)) return false;
  return true;
}

bool is_regnal_name(std::string_view word) {
  return std::binary_search(kRegnalNames.begin(), kRegnalNames.end(), word);
}

// A capitalised word: a capital and lower-case letters after it.
bool is_capitalised_word(std::string_view w) {
  if (w.size() < 2 || !is_upper(w[0])) return false;
  for (std::size_t i = 1; i < w.size(); ++i)
    if (!is_lower(w[i])) return false;
  return true;
}

// The value of a numeral in its usual form (each letter at most three times in a row, the six
// subtractive pairs only), as the digits of its value would be written again; nothing otherwise.
std::optional<std::int64_t> canonical_value(std::string_view numeral, std::int64_t total) {
  static constexpr std::array<std::pair<std::int64_t, std::string_view>, 13> kParts{{
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"},
  }};
  if (total <= 0 || total >= 4000) return std::nullopt;
  std::string written;
  std::int64_t rest = total;
  for (const auto& [value, letters] : kParts) {
    while (rest >= value) {
      written += letters;
      rest -= value;
    }
  }
  if (written != upper_ascii(numeral)) return std::nullopt;
  return total;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  std::size_t space = s.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view title = s.substr(0, space);
  std::string_view numeral = text::trim(s.substr(space + 1));
  if (numeral.empty()) return std::nullopt;
  // "John Smith III": a given name, a family name and the numeral of an heir.
  std::string_view given;
  if (std::size_t second = numeral.find(' '); second != std::string_view::npos) {
    given = title;
    title = numeral.substr(0, second);
    numeral = text::trim(numeral.substr(second + 1));
    if (!is_regnal_name(given) || !is_capitalised_word(title) || numeral.empty()) return std::nullopt;
  }

  // Read right to left: a letter smaller than the largest seen so far is subtracted. The form is
  // not validated. The span length keeps the total far inside 64 bits.
  std::int64_t total = 0, largest = 0;
  for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
    auto v = letter_value(*it);
    if (!v) return std::nullopt;
    if (*v >= largest) {
      total += *v;
      largest = *v;
    } else {
      total -= *v;
    }
  }

  std::string lowered = lower_ascii(title);
  if (given.empty()) {
    for (std::string_view t : kNumberedTitles) {
      if (lowered == t) return std::string(title) + " " + number_to_words(total);
    }
  }
  // After a name a numeral of one letter is rather a letter ("Henry V", "Malcolm X", "Vitamin C").
  if (numeral.size() < 2 || !is_capitalised_word(title)) return std::nullopt;
  // A monarch, a pope or an heir takes the ordinal: "Henry the eighth", "John Smith the third".
  if (!given.empty() || is_regnal_name(title)) {
    std::string out = given.empty() ? std::string(title) : std::string(given) + " " + std::string(title);
    return out + " the " + ordinal::number_to_ordinal_words(total);
  }
  // Other titles count: "World War two", "Rocky three", "Super Bowl fifty five". Only numerals
  // written in capitals and in their usual form, and only small ones, which leaves "Washington
  // DC" and "Mix" alone.
  if (!all_upper(numeral) || total > 100 || !canonical_value(numeral, total)) return std::nullopt;
  return std::string(title) + " " + number_to_words(total);
}

}  // namespace text_processing::tn::en::roman
