#include "itn/en/time.hpp"

#include <array>
#include <utility>

#include "itn/en/cardinal.hpp"
#include "text.hpp"

namespace text_processing::itn::en::time {

namespace {

using cardinal::words_to_i64;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kZones{{
    {"g m t", "gmt"}, {"e s t", "est"}, {"p s t", "pst"}, {"c s t", "cst"}, {"m s t", "mst"},
}};

constexpr std::array<std::string_view, 12> kHourWords{"one", "two",   "three", "four",
                                                      "five", "six",  "seven", "eight",
                                                      "nine", "ten",  "eleven", "twelve"};
constexpr std::array<std::string_view, 4> kMinuteTens{"twenty", "thirty", "forty", "fifty"};

std::optional<std::int64_t> hour_word(std::string_view w) {
  for (std::size_t i = 0; i < kHourWords.size(); ++i)
    if (kHourWords[i] == w) return static_cast<std::int64_t>(i + 1);
  return std::nullopt;
}

std::string remove_spaces(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

std::int64_t hour_before(std::int64_t h) { return h == 1 ? 12 : h - 1; }

// An hour that a clock phrase may name.
std::optional<std::int64_t> read_hour(std::string_view words) {
  auto h = words_to_i64(words);
  if (!h || *h < 1 || *h > 24) return std::nullopt;
  return h;
}

struct Clock {
  std::int64_t hour;
  std::int64_t minute;
};

std::optional<Clock> read_forms(std::string_view spoken, bool has_period_or_zone,
                               bool time_word) {
  if (spoken.size() >= 13 && spoken.starts_with("quarter past ")) {
    if (auto hour = read_hour(text::strip_prefix_all(spoken, "quarter past "))) return Clock{*hour, 15};
  } else if (spoken.size() >= 10 && spoken.starts_with("half past ")) {
    if (auto hour = read_hour(text::strip_prefix_all(spoken, "half past "))) return Clock{*hour, 30};
  }
  if (spoken.ends_with(" o'clock") || spoken.ends_with(" oclock")) {
    std::string_view rest = text::strip_suffix_all(text::strip_suffix_all(spoken, " o'clock"), " oclock");
    if (auto hour = read_hour(rest)) return Clock{*hour, 0};
  }
  if (spoken.size() >= 11 && spoken.starts_with("quarter to ")) {
    if (auto hour = read_hour(text::strip_prefix_all(spoken, "quarter to "))) return Clock{hour_before(*hour), 45};
  } else if (std::size_t at = spoken.find(" to "); at != std::string_view::npos &&
                                               spoken.find(" to ", at + 4) == std::string_view::npos) {
    std::string_view minute_words = spoken.substr(0, at);
    std::string_view hour_words = spoken.substr(at + 4);
    for (std::string_view unit : {" min", " mins", " minute", " minutes"})
      minute_words = text::strip_suffix_all(minute_words, unit);
    auto hour = read_hour(hour_words);
    auto minute = words_to_i64(minute_words);
    // The minutes are the whole phrase before "to": no words of the sentence ride along.
    if (hour && minute && *minute >= 1 && *minute <= 59) return Clock{hour_before(*hour), 60 - *minute};
    return std::nullopt;
  }
  if (std::size_t at = spoken.find(" past ");
      at != std::string_view::npos && spoken.find(" past ", at + 6) == std::string_view::npos) {
    std::string_view minute_words = spoken.substr(0, at);
    for (std::string_view unit : {" min", " mins", " minute", " minutes"})
      minute_words = text::strip_suffix_all(minute_words, unit);
    auto hour = read_hour(spoken.substr(at + 6));
    auto minute = words_to_i64(minute_words);
    if (hour && minute && *minute >= 1 && *minute <= 59) return Clock{*hour, *minute};
    return std::nullopt;
  }
  auto words = text::split_white_space(spoken);
  if (words.size() == 1) {
    if (!has_period_or_zone) return std::nullopt;
    if (auto hour = read_hour(words[0])) return Clock{*hour, 0};
    return std::nullopt;
  }
  if (words.size() < 2) return std::nullopt;
  auto hour = hour_word(words[0]);
  if (!hour) return std::nullopt;
  std::optional<std::int64_t> minute;
  if (words.size() == 2) {
    auto value = words_to_i64(words[1]);
    if (value && *value >= 0 && *value < 60) minute = value;
  } else if (words.size() == 3) {
    if (words[1] == "o" || words[1] == "oh") {
      auto value = words_to_i64(words[2]);
      if (value && *value >= 0 && *value < 10) minute = value;
    } else {
      bool tens = false;
      for (auto tens_word : kMinuteTens) tens = tens || tens_word == words[1];
      auto digit = cardinal::single_digit_char(words[2]);
      if (tens && digit && *digit != '0') minute = words_to_i64(text::join(words, 1));
    }
  }
  if (!minute) return std::nullopt;
  if (!has_period_or_zone && !time_word && *hour >= 10 && *minute > 9) return std::nullopt;
  return Clock{*hour, *minute};
}

}  // namespace

std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period,
                        std::string_view zone) {
  std::string out = num::two_digits(hour) + ":" + num::two_digits(minute);
  if (!period.empty()) out += " " + std::string(period);
  if (!zone.empty()) out += " " + std::string(zone);
  return out;
}

namespace {

std::optional<std::string> parse_time(std::string_view span, bool time_word) {
  std::string_view typed = text::trim(span);
  std::string lower = text::to_lower(typed);
  std::string_view lowered = lower;
  // Byte positions found in the lower-case copy are used on the typed span; where lower-casing
  // changed lengths, the lower-case copy stands in for it.
  if (typed.size() != lowered.size() || !text::same_layout_when_lowered(typed)) typed = lowered;

  std::string zone;
  std::size_t zone_len = 0;
  if (lowered.size() > 4) {
    for (const auto& [spaced, compact] : kZones) {
      if (lowered.ends_with(spaced)) {
        zone_len = spaced.size();
      } else if (lowered.ends_with(compact)) {
        zone_len = compact.size();
      }
      if (zone_len != 0) break;
    }
  } else if (lowered.size() >= 3) {
    for (const auto& zone_words : kZones)
      if (lowered.ends_with(zone_words.second)) {
        zone_len = zone_words.second.size();
        break;
      }
  }
  if (zone_len != 0) {
    zone = remove_spaces(typed.substr(typed.size() - zone_len));
    lowered = text::trim(lowered.substr(0, lowered.size() - zone_len));
    typed = text::trim(typed.substr(0, typed.size() - zone_len));
  }

  std::string_view phrase;
  std::string period;
  for (std::string_view suffix : {" a m", " am", " p m", " pm"}) {
    if (lowered.size() > 3 && lowered.ends_with(suffix)) {
      phrase = suffix;
      break;
    }
  }
  if (phrase.empty()) {
    if (lowered.size() >= 15 && lowered.ends_with(" in the morning")) {
      phrase = " in the morning";
      period = "a.m.";
    } else if (lowered.size() > 16 && lowered.ends_with(" in the afternoon")) {
      phrase = " in the afternoon";
      period = "p.m.";
    } else if (lowered.ends_with(" in the evening")) {
      phrase = " in the evening";
      period = "p.m.";
    }
  }
  if (!phrase.empty() && period.empty()) {
    std::string typed_period = std::string(text::trim(typed.substr(typed.size() - phrase.size())));
    bool has_lower_letter = false;
    for (std::size_t i = 0; i < typed_period.size();) {
      char32_t cp = text::next_code_point(typed_period, i);
      if (text::is_letter(cp) && !text::is_upper_letter(cp)) has_lower_letter = true;
    }
    bool am = phrase.find('a') != std::string_view::npos;
    if (has_lower_letter) {
      period = am ? "a.m." : "p.m.";
    } else {
      period = text::ascii_upper(typed_period).find('A') != std::string::npos ? "A.M." : "P.M.";
    }
  }
  std::string_view clock_words =
      phrase.empty() ? lowered : text::trim(lowered.substr(0, lowered.size() - phrase.size()));
  bool marked = !period.empty() || !zone.empty();
  auto clock = read_forms(clock_words, marked, time_word);
  if (!clock) return std::nullopt;
  return format_time(clock->hour, clock->minute, period, zone);
}

}  // namespace

std::optional<std::string> parse(std::string_view span) { return parse_time(span, false); }

bool could_end_a_time(std::string_view w) {
  if (cardinal::could_end_a_number(w)) return true;
  if (w == "m" || w == "am" || w == "pm" || w == "morning" || w == "afternoon" || w == "evening" ||
      w == "clock" || w == "oclock" || w == "t")
    return true;
  for (const auto& zone : kZones)
    if (w.ends_with(zone.second)) return true;
  return false;
}
bool could_open_with_an_hour(std::string_view w) { return w == "quarter" || w == "half" || hour_word(w); }

bool joins_a_time(std::string_view w) { return w == "to" || w == "past" || w == "clock" || w == "oclock"; }

bool could_end_a_marked_time(std::string_view w) {
  if (w == "m" || w == "am" || w == "pm" || w == "morning" || w == "afternoon" || w == "evening" || w == "t")
    return true;
  for (const auto& zone : kZones)
    if (w.ends_with(zone.second)) return true;
  return false;
}

bool could_open_a_time(std::string_view w) {
  auto opens = [](std::string_view v) { return v == "quarter" || v == "half" || cardinal::could_open_a_number(v); };
  if (opens(w)) return true;
  for (const auto& [spaced, compact] : kZones)
    for (std::string_view z : {compact, spaced.substr(0, 1)})
      if (w.ends_with(z) && opens(w.substr(0, w.size() - z.size()))) return true;
  return false;
}

std::optional<std::string> parse_after_time_word(std::string_view span) { return parse_time(span, true); }

}  // namespace text_processing::itn::en::time
