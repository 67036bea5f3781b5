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
    {en::address::parse, tn_priority::address},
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
  return sentence::run(quoted, span_limit, [](const sentence::Span& span) -> std::optional<sentence::Answer> {
    auto out = tn_parse_span(span.text);
    if (!out) return std::nullopt;
    return sentence::Answer{std::move(out->first), out->second};
  });
}

}  // namespace text_processing
