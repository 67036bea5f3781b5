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
#include "itn_context.hpp"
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

// A run of digit words read whole ("one zero zero one seven" -> 10017, leading zeros kept):
// seven, ten or eleven digits, or a "plus" and a country code, are a telephone number. Two digits
// side by side ("two three") are left as spoken, as is a run that opens with "oh" or "o".
std::optional<std::string> digit_run(std::string_view s) {
  std::string lower = text::to_lower(s);
  auto words = text::split_white_space(lower);
  const bool plus = !words.empty() && words[0] == "plus";
  std::size_t digits = 0;
  for (std::size_t i = plus ? 1 : 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    if ((w == "double" || w == "triple") && i + 1 < words.size() && itn_context::is_digit_word(words[i + 1])) {
      digits += w == "double" ? 2 : 3;
      ++i;
    } else if (itn_context::is_digit_word(w)) {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits < 3 || words[plus ? 1 : 0] == "oh" || words[plus ? 1 : 0] == "o") return std::nullopt;
  if (plus || digits == 7 || digits == 10 || digits == 11) return en::telephone::parse_phone_number(lower);
  return en::telephone::parse_digit_sequence_with_double(lower);
}

// Every token of the span is a digit word, and there are two or more.
bool all_digit_words(const itn_context::Near& span) {
  if (span.size() < 2) return false;
  for (std::ptrdiff_t k = 0; k < span.size(); ++k)
    if (!span.at_is(k, itn_words::digit)) return false;
  return true;
}

// What the screens know of an ASCII sentence: for each token what it may end or open, and where
// the phrases that some classes need occur.
enum TokenMay : std::uint16_t {
  end_number = 1 << 0, end_time = 1 << 1, end_measure = 1 << 2, end_fraction = 1 << 3, end_ordinal = 1 << 4,
  open_date = 1 << 5, close_date = 1 << 6, end_quantity = 1 << 7, end_currency = 1 << 8,
};

using Places = std::vector<std::pair<std::size_t, std::size_t>>;

struct ItnScreens {
  std::string_view lowered;
  std::vector<std::uint16_t> token;
  Places phrase, money, point, address;

  explicit ItnScreens(const itn_words::SentenceWords& words) : lowered(words.lowered()) {
    token.reserve(words.size());
    for (std::size_t k = 0; k < words.size(); ++k) {
      const std::string_view w = words.lower(static_cast<std::ptrdiff_t>(k));
      const std::uint64_t facts = words.facts(static_cast<std::ptrdiff_t>(k));
      std::uint16_t f = 0;
      if (facts & itn_words::end_number) f |= end_number;
      if (en::time::could_end_a_time(w)) f |= end_time;
      if (facts & itn_words::unit) f |= end_measure;
      if (en::fraction::could_end_a_fraction(w)) f |= end_fraction;
      if (facts & itn_words::ordinal) f |= end_ordinal;
      if (en::date::might_open(w)) f |= open_date;
      if (en::date::might_close(w)) f |= close_date;
      if (w.ends_with("thousand") || w.ends_with("million") || w.ends_with("billion") || w.ends_with("trillion"))
        f |= end_quantity;
      if (w == "won" || w == "yen" || w == "yuan") f |= end_currency;
      token.push_back(f);
    }
    for (auto p : en::whitelist::spoken_phrases()) find_all(p, phrase);
    find_all("dollar", money);
    find_all("cent", money);
    find_all("point ", point);
    for (auto p : en::electronic::kAddressMarks) find_all(p, address);
  }

  void find_all(std::string_view needle, Places& places) const {
    for (std::size_t at = lowered.find(needle); at != std::string::npos; at = lowered.find(needle, at + 1))
      places.emplace_back(at, at + needle.size());
  }

  static bool within(const Places& places, std::size_t begin, std::size_t end) {
    for (const auto& [b, e] : places)
      if (b >= begin && e <= end) return true;
    return false;
  }
};

std::string run_sentence(std::string_view input, std::uint32_t span_limit, bool aviation_numbers, bool keep_second,
                         bool screens) {
  using sentence::Answer;
  namespace cx = itn_context;
  std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) return {};
  const sentence::Tokens tokens = sentence::tokenize(trimmed);
  const itn_words::SentenceWords words(tokens);
  // Each class reads only spans that hold what its forms need (a number word at the end, a
  // currency, a "dot"): a class whose screen fails would decline, so it is not asked. The screens
  // compare ASCII words, so they are used on ASCII sentences, which lower-case byte for byte.
  std::optional<ItnScreens> screen;
  if (screens && words.ascii()) screen.emplace(words);
  std::string lower_holder;
  auto chain = [&](const sentence::Span& span) -> std::optional<Answer> {
    std::string_view s = span.text;
    auto answer = [](std::optional<std::string> r, std::uint8_t priority) -> std::optional<Answer> {
      if (!r) return std::nullopt;
      return Answer{std::move(*r), priority};
    };
    if (auto r = answer(custom_rules::parse(s), itn_priority::custom_rules)) return r;
    // Every built-in class reads words; a span of marks and digits alone is declined by all.
    if (!might_hold_words(s)) return std::nullopt;
    const std::size_t first_token = span.before.size(), end_token = tokens.list.size() - span.after.size();
    const cx::Near near{words, static_cast<std::ptrdiff_t>(first_token), static_cast<std::ptrdiff_t>(end_token)};
    // A class is asked unless its screen shows that it would decline.
    std::size_t begin = 0, end = 0;
    std::uint16_t first = 0xFFFF, last = 0xFFFF;
    if (screen) {
      begin = static_cast<std::size_t>(s.data() - tokens.joined.data());
      end = begin + s.size();
      first = screen->token[first_token];
      last = screen->token[end_token - 1];
    }
    auto within = [&](Places ItnScreens::*places) { return !screen || ItnScreens::within((*screen).*places, begin, end); };
    std::size_t word_count = 1;
    for (std::size_t k = first_token + 1; k < end_token; ++k)
      if (words.starts_word(static_cast<std::ptrdiff_t>(k))) ++word_count;
    const std::string_view lower = words.span_lower(first_token, end_token, lower_holder);
    if (within(&ItnScreens::phrase)) {
      if (auto w = en::whitelist::rewrite(s); w && covers_span_exactly(span, *w)) {
        // A title is abbreviated only before a name ("doctor Smith", not "the doctor said").
        if (word_count != 1 || !near.at_is(0, itn_words::title) || near.size() != 1)
          return Answer{std::move(w->text), itn_priority::whitelist};
        // A reading that the words around the span rule out is no answer: the later classes
        // are asked instead.
        if (cx::title_reads_here(s, near)) {
          // Before a capitalised name the abbreviation is capitalised too: "Mrs. Johnson".
          if (text::is_upper_letter(text::first_code_point(near.next_typed())) && text::is_ascii_letter(w->text[0]))
            w->text[0] = static_cast<char>(w->text[0] & ~0x20);
          return Answer{std::move(w->text), itn_priority::whitelist};
        }
      }
    }
    if (auto r = en::punctuation::parse(s)) {
      if (auto use = cx::mark_use(lower, *r, near))
        return Answer{std::move(*r), itn_priority::punctuation, use->join_before, use->join_after};
    }
    // One number, and a number before any scale word: the quantity classes read nothing else.
    const bool one_quantity = !cx::joins_separate_numbers(near) && !cx::opens_with_bare_scale(near);
    if (one_quantity && ((last & end_currency) || within(&ItnScreens::money))) {
      if (auto r = en::money::parse(s)) return Answer{std::move(*r), itn_priority::money};
    }
    if (one_quantity && (last & end_measure)) {
      if (auto r = en::measure::parse(s); r && !cx::is_duration(*r)) {
        // "ten percent" is written "10%".
        if (r->ends_with(" %")) r->erase(r->size() - 2, 1);
        return Answer{std::move(*r), itn_priority::measure};
      }
    }
    const bool number_at_end = (last & end_number) != 0;
    if (aviation_numbers && number_at_end) {
      if (auto r = answer(en::cardinal::parse_with_reading(s, en::cardinal::words_to_number_aviation),
                          itn_priority::aviation_cardinal))
        return r;
    }
    // A clock reading is a whole time phrase: not the tail of a longer run of number words, and
    // not after an article ("a quarter to five" stays as spoken).
    const bool time_at_end = (last & end_time) != 0 && !near.prev_is(itn_words::number_word) && near.prev() != "a" &&
                             near.prev() != "an" && near.prev() != "the" && !cx::ends_a_time_phrase(near);
    // After "at", "until" and the like a clock reading comes first: "at eleven thirty" is no year.
    if (time_at_end && cx::after_time_word(near)) {
      if (auto r = en::time::parse_after_time_word(s); r && r->find(' ') == std::string::npos) {
        if (cx::plain_time_reads_here(lower, near)) return Answer{std::move(*r), itn_priority::time};
      }
    }
    if ((first & open_date) || (last & close_date)) {
      if (auto r = answer(en::date::parse(s), itn_priority::date)) return r;
    }
    if (time_at_end) {
      if (auto r = en::time::parse(s)) {
        if (r->ends_with('.') && near.next() == ".") r->pop_back();  // "p.m." ends the sentence
        // Without a.m., p.m. or a zone, a clock reading needs its context.
        const bool marked = r->find(' ') != std::string::npos;
        if (marked || cx::plain_time_reads_here(lower, near)) return Answer{std::move(*r), itn_priority::time};
      }
    }
    // Inside a sentence an address reading must be the whole span and end where the address
    // ends, so that it cannot carry the prose around an address along with it.
    const bool dotted = screen ? ItnScreens::within(screen->address, begin, end) : en::electronic::might_read(s);
    if (dotted) {
      // Groups of number words joined by "dot" are a network address or a version, read whole.
      if (auto r = cx::dotted_groups(lower)) {
        if (cx::whole_number_run(near)) return Answer{std::move(*r), itn_priority::electronic};
        return std::nullopt;
      }
      if (auto e = en::electronic::read(s); e && e->complete && address_edges_hold(s))
        return Answer{std::move(e->text), itn_priority::electronic};
    }
    if (one_quantity && ((last & end_quantity) || within(&ItnScreens::point))) {
      if (auto r = answer(en::decimal::parse(s), itn_priority::decimal)) return r;
    }
    if (last & end_fraction) {
      if (auto r = answer(en::fraction::parse(s), itn_priority::fraction)) return r;
    }
    if (last & end_ordinal) {
      if (auto r = en::ordinal::parse(s)) {
        bool word = false;
        if (word_count == 1) {
          // First to ninth stay words in prose ("the second time", "I came third").
          const bool small = r->size() == 3 && text::is_ascii_digit((*r)[0]);
          word = small || (keep_second && lower == "second") || cx::ordinal_stays_a_word(lower, near);
        }
        if (!word) return Answer{std::move(*r), itn_priority::ordinal};
      }
    }
    if (aviation_numbers || !number_at_end) return std::nullopt;
    // Digit words are read whole, as a digit string or a telephone number, and never as a sum.
    if (all_digit_words(near) || text::starts_with_ignore_ascii_case(s, "plus ")) {
      auto r = digit_run(s);
      if (!r || !cx::whole_number_run(near)) return std::nullopt;
      return Answer{std::move(*r), itn_priority::cardinal};
    }
    if (!one_quantity) return std::nullopt;
    if (auto r = en::cardinal::parse_with_reading(s, en::cardinal::words_to_number)) {
      if (!cx::whole_number_run(near)) return std::nullopt;
      if (cx::number_pair(near) == cx::NumberPair::spoken) return std::nullopt;
      if (word_count == 1 && lower == "one" && cx::one_stays_a_word(near)) return std::nullopt;
      // Zero to nine stay words in prose, unless they label, score or sum.
      if (word_count == 1 && r->size() == 1 && cx::small_number_stays_a_word(near)) return std::nullopt;
      return Answer{std::move(*r), itn_priority::cardinal};
    }
    return std::nullopt;
  };
  return sentence::run(tokens, span_limit, chain);
}

}  // namespace

std::string normalize_sentence_inner(std::string_view input, std::uint32_t span_limit, bool aviation_numbers,
                                     bool keep_second) {
  return run_sentence(input, span_limit, aviation_numbers, keep_second, true);
}

std::string normalize_sentence_unscreened(std::string_view input, std::uint32_t span_limit, bool aviation_numbers,
                                          bool keep_second) {
  return run_sentence(input, span_limit, aviation_numbers, keep_second, false);
}

}  // namespace text_processing
