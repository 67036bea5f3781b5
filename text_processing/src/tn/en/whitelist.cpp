#include "tn/en/whitelist.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::whitelist {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 56> kEntries = {{
    {"Dr.", "doctor"},
    {"Dr", "doctor"},
    {"Mrs.", "misses"},
    {"Mrs", "misses"},
    {"Mr.", "mister"},
    {"Mr", "mister"},
    {"Ms.", "miss"},
    {"Ms", "miss"},
    {"St.", "saint"},
    {"St", "saint"},
    {"Prof.", "professor"},
    {"Jr.", "junior"},
    {"Sr.", "senior"},
    {"Gen.", "general"},
    {"Gov.", "governor"},
    {"Sgt.", "sergeant"},
    {"Capt.", "captain"},
    {"Lt.", "lieutenant"},
    {"Rev.", "reverend"},
    {"e.g.", "for example"},
    {"i.e.", "that is"},
    {"etc.", "et cetera"},
    {"vs.", "versus"},
    {"vs", "versus"},
    {"ft.", "feet"},
    {"in.", "inches"},
    {"oz.", "ounces"},
    {"lb.", "pounds"},
    {"lbs.", "pounds"},
    {"Ave.", "avenue"},
    {"Blvd.", "boulevard"},
    {"Dept.", "department"},
    {"Inc.", "incorporated"},
    {"Corp.", "corporation"},
    {"Ltd.", "limited"},
    {"Co.", "company"},
    {"No.", "number"},
    {"approx.", "approximately"},
    {"tv", "TV"},
    {"ssn", "SSN"},
    {"401(k)", "four oh one k"},
    // Abbreviations whose full stop no word of prose ends in: offices, years and the days of the week.
    {"dept.", "department"},
    {"ext.", "extension"},
    {"Ext.", "extension"},
    {"yr.", "year"},
    {"yrs.", "years"},
    {"Mon.", "Monday"},
    {"Tue.", "Tuesday"},
    {"Tues.", "Tuesday"},
    {"Wed.", "Wednesday"},
    {"Thu.", "Thursday"},
    {"Thur.", "Thursday"},
    {"Thurs.", "Thursday"},
    {"Fri.", "Friday"},
    {"Sat.", "Saturday"},
    {"Sun.", "Sunday"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kNumbering = {{
    {"#", "number"},
    {"No.", "number"},
    {"no.", "number"},
    {"Nos.", "numbers"},
    {"p.", "page"},
    {"pp.", "pages"},
    {"Vol.", "volume"},
    {"vol.", "volume"},
    {"Ch.", "chapter"},
    {"ch.", "chapter"},
    {"Fig.", "figure"},
    {"fig.", "figure"},
    {"Sec.", "section"},
    {"Art.", "article"},
    {"Ex.", "exhibit"},
}};

}  // namespace

std::optional<std::string_view> numbering_word(std::string_view abbreviation) {
  for (const auto& [written, word] : kNumbering) {
    if (written == abbreviation) return word;
  }
  return std::nullopt;
}

std::optional<std::string_view> phrase_of_sign(std::string_view sign) {
  if (sign == "24/7") return std::string_view("twenty four seven");
  return std::nullopt;
}

const std::map<std::string, std::string, std::less<>>& WHITELIST() {
  static const std::map<std::string, std::string, std::less<>> table = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const auto& [written, spoken] : kEntries) m.emplace(written, spoken);
    return m;
  }();
  return table;
}

std::optional<std::string> merge_initials(std::string_view s) {
  // Initials begin with a capital, or with the stop or the space before one.
  if (s.empty() || !(is_upper(s[0]) || s[0] == '.' || s[0] == ' ')) return std::nullopt;
  if (s.find('.') == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t pieces = 0, start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.' && s[i] != ' ') continue;
    std::string_view piece = s.substr(start, i - start);
    start = i + 1;
    if (piece.empty()) continue;
    if (piece.size() != 1 || !is_upper(piece[0])) return std::nullopt;
    out += piece;
    ++pieces;
  }
  if (pieces < 2) return std::nullopt;
  return out;
}

const std::string* spoken_form(std::string_view written) {
  struct ByHash {
    std::unordered_map<std::string_view, const std::string*> spoken;
    std::size_t longest = 0;
  };
  static const ByHash table = [] {
    ByHash out;
    for (const auto& [form, spoken] : WHITELIST()) {
      out.spoken.emplace(form, &spoken);
      out.longest = std::max(out.longest, form.size());
    }
    return out;
  }();
  // Most spans the sentence driver shows are longer than any written form.
  if (written.size() > table.longest) return nullptr;
  const auto it = table.spoken.find(written);
  return it == table.spoken.end() ? nullptr : it->second;
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view s = text::trim(span);
  if (const std::string* spoken = spoken_form(s)) return *spoken;
  return merge_initials(s);
}

}  // namespace text_processing::tn::en::whitelist
