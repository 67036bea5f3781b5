#include "tn/en/address.hpp"

#include <map>
#include <vector>

#include "text.hpp"
#include "tn/en/date.hpp"
#include "tn/en/mod.hpp"
#include "tn/en/ordinal.hpp"

namespace text_processing::tn::en::address {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

const Table& SUFFIX() {
  static const Table t = {{"st", "Street"},   {"ave", "Avenue"},      {"blvd", "Boulevard"}, {"rd", "Road"},
                          {"dr", "Drive"},    {"ln", "Lane"},         {"ct", "Court"},       {"pl", "Place"},
                          {"ter", "Terrace"}, {"cir", "Circle"},      {"way", "Way"},        {"pkwy", "Parkway"},
                          {"hwy", "Highway"}, {"expy", "Expressway"}, {"sq", "Square"},      {"trl", "Trail"}};
  return t;
}

const Table& DIRECTIONAL() {
  static const Table t = {{"N", "North"},      {"S", "South"},      {"E", "East"},       {"W", "West"},
                          {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};
  return t;
}

const Table& STATE() {
  static const Table t = {
      {"AL", "Alabama"},        {"AK", "Alaska"},       {"AZ", "Arizona"},      {"AR", "Arkansas"},
      {"CA", "California"},     {"CO", "Colorado"},     {"CT", "Connecticut"},  {"DE", "Delaware"},
      {"FL", "Florida"},        {"GA", "Georgia"},      {"HI", "Hawaii"},       {"ID", "Idaho"},
      {"IL", "Illinois"},       {"IN", "Indiana"},      {"IA", "Iowa"},         {"KS", "Kansas"},
      {"KY", "Kentucky"},       {"LA", "Louisiana"},    {"ME", "Maine"},        {"MD", "Maryland"},
      {"MA", "Massachusetts"},  {"MI", "Michigan"},     {"MN", "Minnesota"},    {"MS", "Mississippi"},
      {"MO", "Missouri"},       {"MT", "Montana"},      {"NE", "Nebraska"},     {"NV", "Nevada"},
      {"NH", "New Hampshire"},  {"NJ", "New Jersey"},   {"NM", "New Mexico"},   {"NY", "New York"},
      {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},         {"OK", "Oklahoma"},
      {"OR", "Oregon"},         {"PA", "Pennsylvania"}, {"RI", "Rhode Island"}, {"SC", "South Carolina"},
      {"SD", "South Dakota"},   {"TN", "Tennessee"},    {"TX", "Texas"},        {"UT", "Utah"},
      {"VT", "Vermont"},        {"VA", "Virginia"},     {"WA", "Washington"},   {"WV", "West Virginia"},
      {"WI", "Wisconsin"},      {"WY", "Wyoming"}};
  return t;
}

// The words of a text apart at white space, each comma a word of its own, read in place and only
// as far as they are asked for: most spans are no address by their first few words.
class Words {
 public:
  Words(std::string_view s, std::vector<std::string_view>& held) : s_(s), held_(held) { held_.clear(); }

  // Whether the text has a word numbered `k`.
  bool has(std::size_t k) {
    while (held_.size() <= k && read()) {
    }
    return k < held_.size();
  }
  std::string_view operator[](std::size_t k) const { return held_[k]; }

 private:
  bool read() {
    const std::string_view word = text::next_word_or_comma(s_, at_);
    if (word.empty()) return false;
    held_.push_back(word);
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::vector<std::string_view>& held_;
};

const std::string* lookup(const Table& t, std::string_view key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> read_house_number(std::string_view token) {
  auto v = parse_u32(token);
  if (!v) return std::nullopt;
  const std::string year = date::verbalize_year(*v);
  auto words = text::split_white_space(year);
  std::string out;
  for (auto w : words) {
    if (!out.empty()) out += ' ';
    out += w == "oh" ? std::string_view("zero") : w;
  }
  return out;
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view trimmed = text::trim(span);
  if (trimmed.empty() || !(is_digit(trimmed.back()) || is_letter(trimmed.back()))) return std::nullopt;
  thread_local std::vector<std::string_view> held;
  Words tokens(trimmed, held);
  if (!tokens.has(1)) return std::nullopt;

  // The number, the street and its suffix are checked before anything is read aloud: most spans
  // that begin with a number are no address.
  if (!parse_u32(tokens[0])) return std::nullopt;
  const std::string* dir = lookup(DIRECTIONAL(), tokens[1]);
  const std::size_t street = dir ? 2 : 1;
  const std::string* suffix = nullptr;
  std::size_t i = street;
  for (; tokens.has(i); ++i) {
    std::string_view token = tokens[i];
    if (token == ",") return std::nullopt;
    if ((suffix = lookup(SUFFIX(), lower_ascii(token)))) break;
    // The name of the street is words ("Baker", "5th", "O'Farrell"): a full stop or another mark in
    // it means the span reaches past the address into the sentence.
    for (char character : token) {
      if (!is_letter(character) && !is_digit(character) && character != '\'' && character != '-') return std::nullopt;
    }
  }
  if (!suffix) return std::nullopt;
  const std::size_t suffix_at = i++;
  if (tokens.has(i) && tokens[i] != ",") return std::nullopt;

  auto house = read_house_number(tokens[0]);
  if (!house) return std::nullopt;
  std::vector<std::string> pieces{std::move(*house)};
  if (dir) pieces.push_back(*dir);
  for (std::size_t k = street; k < suffix_at; ++k) {
    auto ord = ordinal::parse(tokens[k]);
    pieces.push_back(ord ? *ord : std::string(tokens[k]));
  }
  pieces.push_back(*suffix);

  for (; tokens.has(i); ++i) {
    std::string_view token = tokens[i];
    if (token == ",") {
      pieces.emplace_back(",");
    } else if (const auto* state = lookup(STATE(), token)) {
      pieces.push_back(*state);
    } else if (token.size() == 5 && all_digits(token)) {
      pieces.push_back(spell_digits(token));
    } else {
      pieces.emplace_back(token);
    }
  }

  std::string out;
  for (const auto& p : pieces) {
    if (p == ",") {
      out += ',';
      continue;
    }
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace text_processing::tn::en::address
