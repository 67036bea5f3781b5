#include "tn_driver.hpp"

#include <array>

#include "sentence.hpp"
#include "text.hpp"
#include "tn/en/address.hpp"
#include "tn/en/cardinal.hpp"
#include "tn/en/date.hpp"
#include "tn/en/decimal.hpp"
#include "tn/en/electronic.hpp"
#include "tn/en/fraction.hpp"
#include "tn/en/math.hpp"
#include "tn/en/measure.hpp"
#include "tn/en/money.hpp"
#include "tn/en/mod.hpp"
#include "tn/en/ordinal.hpp"
#include "tn/en/range.hpp"
#include "tn/en/roman.hpp"
#include "tn/en/serial.hpp"
#include "tn/en/telephone.hpp"
#include "tn/en/time.hpp"
#include "tn/en/whitelist.hpp"
#include "tn/en/word.hpp"

namespace text_processing {

namespace {

using Parse = std::optional<std::string> (*)(std::string_view);

struct ChainEntry {
  Parse parse;
  std::uint8_t priority;
};

namespace en = tn::en;

// Edge punctuation other than the full stop, which also ends abbreviations ("a.m.", "Dr.").
bool is_separating_mark(std::string_view token) {
  return token.size() == 1 && std::string_view("!\"(),:;?[]`{}").find(token[0]) != std::string_view::npos;
}

// In a sentence an address ends with its city, state and ZIP code: a tail word that is none of
// these (prose such as "by", a date, an amount) ends the address, so the words after it are read
// by their own classes instead of being copied.
bool address_tail_holds(std::string_view span) {
  const std::string spaced = en::replace_all(span, ",", " , ");
  const auto tokens = text::split_white_space(spaced);
  std::size_t i = 0;
  while (i < tokens.size() && tokens[i] != ",") ++i;
  for (; i < tokens.size(); ++i) {
    std::string_view t = tokens[i];
    const bool zip = t.size() == 5 && en::all_digits(t);
    const bool zip4 = t.size() == 10 && t[5] == '-' && en::all_digits(t.substr(0, 5)) && en::all_digits(t.substr(6));
    if (t != "," && !zip && !zip4 && !en::is_upper(t[0])) return false;
  }
  return true;
}

std::optional<std::string> address_in_sentence(std::string_view span) {
  if (!address_tail_holds(span)) return std::nullopt;
  return en::address::parse(span);
}

// Order of the one-span driver; address, serial and word are sentence-only.
constexpr std::array<Parse, 14> kSpanChain = {
    en::whitelist::parse, en::math::parse,     en::roman::parse,     en::money::parse, en::measure::parse,
    en::date::parse,      en::time::parse,     en::fraction::parse,  en::electronic::parse,
    en::range::parse,     en::telephone::parse, en::ordinal::parse,  en::decimal::parse, en::cardinal::parse};

// Order of the sentence chain. The priorities do not follow the order everywhere (roman is tried
// before money, fraction before electronic); each class keeps its own.
constexpr std::array<ChainEntry, 17> kSentenceChain = {{
    {en::whitelist::parse, tn_priority::whitelist},
    {en::math::parse, tn_priority::math},
    {en::roman::parse, tn_priority::roman},
    {en::money::parse, tn_priority::money},
    {en::measure::parse, tn_priority::measure},
    {address_in_sentence, tn_priority::address},
    {en::date::parse, tn_priority::date},
    {en::time::parse, tn_priority::time},
    {en::fraction::parse, tn_priority::fraction},
    {en::electronic::parse, tn_priority::electronic},
    {en::range::parse, tn_priority::range},
    {en::telephone::parse, tn_priority::telephone},
    {en::ordinal::parse, tn_priority::ordinal},
    {en::decimal::parse, tn_priority::decimal},
    {en::cardinal::parse, tn_priority::cardinal},
    {en::serial::parse, tn_priority::serial},
    {en::word::parse, tn_priority::word},
}};

}  // namespace

std::string tn_normalize(std::string_view span) {
  std::string_view s = text::trim(span);
  for (Parse parse : kSpanChain) {
    if (auto out = parse(s)) return std::move(*out);
  }
  return std::string(s);
}

std::optional<std::pair<std::string, std::uint8_t>> tn_parse_span(std::string_view span) {
  if (span.empty()) return std::nullopt;
  for (const auto& entry : kSentenceChain) {
    if (auto out = entry.parse(span)) return std::make_pair(std::move(*out), entry.priority);
  }
  return std::nullopt;
}

std::string tn_normalize_sentence_with_max_span(std::string_view input, std::uint32_t span_limit) {
  std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return {};
  // Two backticks open a quotation in some plain-text conventions; speak them as one quote mark.
  std::string quoted = en::replace_all(trimmed, "``", "\"");

  // The full stop that ends the text belongs to the sentence, not to the amount, date or phone
  // number before it ("It costs $5."), unless the last word is an abbreviation of its own ("etc.").
  std::string_view body = quoted;
  std::string_view final_stop;
  if (body.size() > 1 && body.back() == '.') {
    auto words = text::split_white_space(body);
    const auto& table = en::whitelist::WHITELIST();
    if (table.find(words.back()) == table.end()) {
      body.remove_suffix(1);
      final_stop = text::trim(body).size() == body.size() ? "." : " .";
    }
  }

  std::string out = sentence::run(body, span_limit, [](const sentence::Span& span) -> std::optional<sentence::Answer> {
    // A comma, bracket or other mark after a number, amount or date belongs to the sentence: a span
    // that ends with one is left to the abbreviations ("401(k)"), so that no other class swallows
    // it ("$5," is read from "$5" and the comma stays).
    if (!span.tokens.empty()) {
      const auto [begin, end] = span.tokens.back();
      if (is_separating_mark(span.text.substr(begin, end - begin))) {
        auto out = en::whitelist::parse(span.text);
        if (!out) return std::nullopt;
        return sentence::Answer{std::move(*out), tn_priority::whitelist};
      }
    }
    auto out = tn_parse_span(span.text);
    if (!out) return std::nullopt;
    return sentence::Answer{std::move(out->first), out->second};
  });
  out += final_stop;
  return out;
}

}  // namespace text_processing
