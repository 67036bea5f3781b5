#include "itn/en/electronic.hpp"

#include <array>
#include <utility>
#include <vector>

#include "text.hpp"

namespace text_processing::itn::en::electronic {

namespace {

constexpr std::array<std::string_view, 39> kStopWords{
    "or",   "an",   "is",   "in",   "on",    "at",    "to",    "of",    "by",    "as",
    "it",   "be",   "do",   "and",  "the",   "for",   "but",   "not",   "are",   "was",
    "has",  "had",  "did",  "may",  "can",   "with",  "from",  "this",  "that",  "were",
    "been", "have", "does", "will", "would", "could", "might", "shall", "should"};

// A spoken address is read only from a bounded run of words: a longer name or domain is prose.
constexpr std::size_t kMaxAddressWords = 10;

bool is_stop_word(std::string_view lower) {
  for (auto w : kStopWords)
    if (w == lower) return true;
  return false;
}

std::optional<char> digit_of(std::string_view lower, bool in_name) {
  static constexpr std::array<std::string_view, 10> kDigits{"zero", "one", "two",   "three", "four",
                                                            "five", "six", "seven", "eight", "nine"};
  for (std::size_t i = 0; i < kDigits.size(); ++i)
    if (kDigits[i] == lower) return static_cast<char>('0' + i);
  if (lower == "oh" || (in_name && lower == "o")) return '0';
  return std::nullopt;
}

bool is_separator_word(std::string_view lower) {
  return lower == "dot" || lower == "dash" || lower == "slash" || lower == "colon" || lower == "hyphen";
}

}  // namespace

std::string local_part_with_case(std::string_view typed) {
  std::string out;
  bool dotted = false;
  auto words = text::split_white_space(typed);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    std::string lower = text::to_lower(w);
    if (auto d = digit_of(lower, true)) {
      if (dotted) out += ' ';
      out += *d;
      dotted = false;
    } else if (lower == "dot") {
      if (i == 0) {
        out += w;
        out += ' ';
      } else {
        out += '.';
      }
      dotted = false;
    } else if (lower == "dash" || lower == "hyphen") {
      out += '-';
      dotted = false;
    } else if (lower == "underscore") {
      out += '_';
      dotted = false;
    } else {
      std::size_t i0 = 0;
      text::next_code_point(w, i0);
      bool single = i0 == w.size();
      if (dotted) out += ' ';
      out += w;
      dotted = !single && text::contains(w, ".");
    }
  }
  return out;
}

namespace {

struct Domain {
  std::string text;
  bool stopped = false;  // the walk ended early and copied the rest as prose
};

Domain domain_part(std::string_view typed) {
  Domain domain;
  auto words = text::split_white_space(typed);
  auto stop_at = [&](std::size_t from) {
    if (!domain.text.empty()) domain.text += ' ';
    domain.text += text::join(words, from);
    domain.stopped = true;
  };
  for (std::size_t i = 0; i < words.size();) {
    std::string_view word = words[i];
    std::string lower = text::to_lower(word);
    std::optional<char> place;
    if (word.size() >= 2) {
      if (is_stop_word(lower)) {
        stop_at(i);
        return domain;
      }
      if (lower == "dot") {
        domain.text += '.';
        ++i;
        continue;
      }
      if (lower == "dash" || lower == "hyphen") {
        domain.text += '-';
        ++i;
        continue;
      }
      if (lower == "slash") {
        domain.text += '/';
        ++i;
        continue;
      }
      if (lower == "colon") {
        domain.text += ':';
        ++i;
        continue;
      }
    } else if (word.size() == 1 && (text::is_ascii_letter(word[0]) || text::is_ascii_digit(word[0]))) {
      place = word[0];
    }
    if (!place) {
      if (auto digit = digit_of(lower, false)) {
        place = digit;
      } else if (word.size() == 1 || !text::is_all_ascii_letters(word)) {
        stop_at(i);
        return domain;
      } else {
        domain.text += word;
        ++i;
        continue;
      }
    }
    char symbol = *place;
    if (text::is_ascii_letter(symbol) && i + 1 < words.size()) {
      std::string_view next = words[i + 1];
      if (next.size() >= 2 && text::is_all_ascii_letters(next) && !is_separator_word(text::ascii_lower(next))) {
        domain.text += text::ascii_lower(std::string_view(&symbol, 1));
        domain.text += next;
        i += 2;
        continue;
      }
    }
    domain.text += symbol;
    ++i;
  }
  return domain;
}

// A domain read to its end, without prose copied in and not starting with a separator.
bool is_whole(const Domain& d) {
  return !d.stopped && !d.text.empty() && d.text.front() != '.' && d.text.front() != '-' && text::contains(d.text, ".");
}

// The spoken name before "at" and the domain after it must look like an address: a few words, no
// stop words (so "look at the dot product" stays prose).
bool plausible_address(std::string_view name_words, std::string_view domain_words, const Domain& domain) {
  auto name = text::split_white_space(name_words);
  if (name.empty() || name.size() > kMaxAddressWords) return false;
  for (auto w : name)
    if (is_stop_word(text::to_lower(w))) return false;
  if (text::count_words(domain_words) > kMaxAddressWords) return false;
  return !domain.stopped && text::contains(domain.text, ".");
}

}  // namespace

std::string parse_domain_part_with_case(std::string_view text) { return domain_part(text).text; }

std::optional<std::string> whole_domain(std::string_view text) {
  Domain d = domain_part(text);
  if (!is_whole(d)) return std::nullopt;
  return std::move(d.text);
}

std::optional<std::string> parse(std::string_view span) {
  auto r = read(span);
  if (!r) return std::nullopt;
  return std::move(r->text);
}

bool might_read(std::string_view span) {
  std::string_view t = text::trim(span);
  if (text::find_ignore_ascii_case(t, kDot) != std::string_view::npos) return true;
  for (const auto& scheme : kSchemes)
    if (text::starts_with_ignore_ascii_case(t, scheme.first)) return true;
  return false;
}

std::optional<Reading> read(std::string_view span) {
  std::string_view t = text::trim(span);
  std::size_t at = text::find_ignore_ascii_case(t, " at ");
  if (at != std::string_view::npos) {
    std::string_view after = t.substr(at + 4);
    if (text::find_ignore_ascii_case(after, " dot ") != std::string_view::npos) {
      std::string_view name_words = t.substr(0, at);
      Domain domain = domain_part(after);
      if (plausible_address(name_words, after, domain))
        return Reading{local_part_with_case(name_words) + "@" + domain.text, true};
    }
  }
  for (const auto& [spoken, written] : kSchemes) {
    if (text::starts_with_ignore_ascii_case(t, spoken)) {
      Domain domain = domain_part(t.substr(spoken.size()));
      return Reading{std::string(written) + domain.text, !domain.stopped};
    }
  }
  if (text::find_ignore_ascii_case(t, " dot ") != std::string_view::npos) {
    Domain domain = domain_part(t);
    if (text::contains(domain.text, ".")) {
      const bool complete = is_whole(domain);
      return Reading{std::move(domain.text), complete, true};
    }
  }
  return std::nullopt;
}

}  // namespace text_processing::itn::en::electronic
