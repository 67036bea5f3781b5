#include "itn_driver.hpp"

#include "custom_rules.hpp"
#include "itn/en/cardinal.hpp"
#include "itn/en/date.hpp"
#include "itn/en/decimal.hpp"
#include "itn/en/electronic.hpp"
#include "itn/en/fraction.hpp"
#include "itn/en/measure.hpp"
#include "itn/en/money.hpp"
#include "itn/en/ordinal.hpp"
#include "itn/en/punctuation.hpp"
#include "itn/en/telephone.hpp"
#include "itn/en/time.hpp"
#include "itn/en/whitelist.hpp"
#include "itn/en/word.hpp"
#include "sentence.hpp"
#include "text.hpp"

namespace text_processing {

namespace en = itn::en;

std::string normalize_inner(std::string_view span) {
  std::string_view s = text::trim(span);
  using Parse = std::optional<std::string> (*)(std::string_view);
  static constexpr Parse kChain[] = {
      custom_rules::parse, en::whitelist::parse, en::punctuation::parse, en::word::parse,
      en::time::parse,     en::date::parse,      en::money::parse,       en::measure::parse,
      en::decimal::parse,  en::telephone::parse, en::electronic::parse,  en::fraction::parse,
      en::ordinal::parse,
  };
  for (Parse parse : kChain)
    if (auto r = parse(s)) return std::move(*r);
  if (auto r = en::cardinal::parse_with_reading(s, en::cardinal::words_to_number)) return std::move(*r);
  return std::string(s);
}

namespace {

// A whitelist answer stands for exactly the tokens it rewrote: from the first token of the span to
// the last, so one hit never swallows the untouched rest of the window.
bool covers_span_exactly(const sentence::Span& span, const en::whitelist::Rewrite& r) {
  if (r.begin >= r.end || span.tokens.empty()) return false;
  const auto& first = span.tokens.front();
  const auto& last = span.tokens.back();
  return r.begin < first.second && r.end > last.first;
}

bool might_hold_words(std::string_view s) {
  for (char c : s)
    if (text::is_ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// In a sentence an address is spoken as pieces joined by separator words, so each end of its span
// is either a spelled character or stands next to a separator. A span that also takes in the prose
// word before or after an address ("visit", "today") would glue that word onto it.
bool address_edges_hold(std::string_view s) {
  static constexpr std::string_view kSeparators[] = {"dot", "at", "dash", "hyphen", "underscore", "slash", "colon"};
  auto separator = [](std::string_view w) {
    for (auto sep : kSeparators)
      if (text::eq_ignore_ascii_case(w, sep)) return true;
    return false;
  };
  auto spelled = [](std::string_view w) {
    std::size_t i = 0;
    return !w.empty() && text::next_code_point(w, i) != 0 && i == w.size();
  };
  const auto words = text::split_white_space(s);
  if (words.size() < 2) return false;
  const bool head = spelled(words.front()) || separator(words.front()) || separator(words[1]);
  const bool tail = spelled(words.back()) || separator(words.back()) || separator(words[words.size() - 2]);
  return head && tail;
}

}  // namespace

std::string normalize_sentence_inner(std::string_view input, std::uint32_t span_limit, bool aviation_numbers,
                                     bool keep_second) {
  using sentence::Answer;
  auto chain = [&](const sentence::Span& span) -> std::optional<Answer> {
    std::string_view s = span.text;
    auto answer = [](std::optional<std::string> r, std::uint8_t priority) -> std::optional<Answer> {
      if (!r) return std::nullopt;
      return Answer{std::move(*r), priority};
    };
    if (auto r = answer(custom_rules::parse(s), itn_priority::custom_rules)) return r;
    // Every built-in class reads words; a span of marks and digits alone is declined by all.
    if (!might_hold_words(s)) return std::nullopt;
    if (auto w = en::whitelist::rewrite(s); w && covers_span_exactly(span, *w))
      return Answer{std::move(w->text), itn_priority::whitelist};
    if (auto r = answer(en::punctuation::parse(s), itn_priority::punctuation)) return r;
    if (auto r = answer(en::money::parse(s), itn_priority::money)) return r;
    if (auto r = answer(en::measure::parse(s), itn_priority::measure)) return r;
    if (aviation_numbers) {
      if (auto r = answer(en::cardinal::parse_with_reading(s, en::cardinal::words_to_number_aviation),
                          itn_priority::aviation_cardinal))
        return r;
    }
    if (auto r = answer(en::date::parse(s), itn_priority::date)) return r;
    if (auto r = answer(en::time::parse(s), itn_priority::time)) return r;
    // Inside a sentence an address reading must be the whole span and end where the address
    // ends, so that it cannot carry the prose around an address along with it.
    if (auto e = en::electronic::read(s); e && e->complete && address_edges_hold(s)) return Answer{std::move(e->text), itn_priority::electronic};
    if (auto r = answer(en::decimal::parse(s), itn_priority::decimal)) return r;
    if (auto r = answer(en::fraction::parse(s), itn_priority::fraction)) return r;
    std::size_t words = text::count_words(s);
    bool lone_second = keep_second && words == 1 && text::eq_ignore_ascii_case(text::trim(s), "second");
    if (!lone_second) {
      if (auto r = answer(en::ordinal::parse(s), itn_priority::ordinal)) return r;
    }
    if (!aviation_numbers && words <= 4) {
      if (auto r = answer(en::cardinal::parse_with_reading(s, en::cardinal::words_to_number),
                          itn_priority::cardinal))
        return r;
    }
    return std::nullopt;
  };
  return sentence::run(input, span_limit, chain);
}

}  // namespace text_processing
