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

std::optional<Clock> read_forms(std::string_view n, bool has_period_or_zone,
                               bool time_word) {
  if (n.size() >= 13 && n.starts_with("quarter past ")) {
    if (auto h = read_hour(text::strip_prefix_all(n, "quarter past "))) return Clock{*h, 15};
  } else if (n.size() >= 10 && n.starts_with("half past ")) {
    if (auto h = read_hour(text::strip_prefix_all(n, "half past "))) return Clock{*h, 30};
  }
  if (n.ends_with(" o'clock") || n.ends_with(" oclock")) {
    std::string_view rest = text::strip_suffix_all(text::strip_suffix_all(n, " o'clock"), " oclock");
    if (auto h = read_hour(rest)) return Clock{*h, 0};
  }
  if (n.size() >= 11 && n.starts_with("quarter to ")) {
    if (auto h = read_hour(text::strip_prefix_all(n, "quarter to "))) return Clock{hour_before(*h), 45};
  } else if (std::size_t at = n.find(" to "); at != std::string_view::npos &&
                                               n.find(" to ", at + 4) == std::string_view::npos) {
    std::string_view a = n.substr(0, at);
    std::string_view b = n.substr(at + 4);
    for (std::string_view unit : {" min", " mins", " minute", " minutes"}) a = text::strip_suffix_all(a, unit);
    auto h = read_hour(b);
    auto m = words_to_i64(a);
    // The minutes are the whole phrase before "to": no words of the sentence ride along.
    if (h && m && *m >= 1 && *m <= 59) return Clock{hour_before(*h), 60 - *m};
    return std::nullopt;
  }
  if (std::size_t at = n.find(" past "); at != std::string_view::npos && n.find(" past ", at + 6) == std::string_view::npos) {
    std::string_view a = n.substr(0, at);
    for (std::string_view unit : {" min", " mins", " minute", " minutes"}) a = text::strip_suffix_all(a, unit);
    auto h = read_hour(n.substr(at + 6));
    auto m = words_to_i64(a);
    if (h && m && *m >= 1 && *m <= 59) return Clock{*h, *m};
    return std::nullopt;
  }
  auto words = text::split_white_space(n);
  if (words.size() == 1) {
    if (!has_period_or_zone) return std::nullopt;
    if (auto h = read_hour(words[0])) return Clock{*h, 0};
    return std::nullopt;
  }
  if (words.size() < 2) return std::nullopt;
  auto h = hour_word(words[0]);
  if (!h) return std::nullopt;
  std::optional<std::int64_t> m;
  if (words.size() == 2) {
    auto v = words_to_i64(words[1]);
    if (v && *v >= 0 && *v < 60) m = v;
  } else if (words.size() == 3) {
    if (words[1] == "o" || words[1] == "oh") {
      auto v = words_to_i64(words[2]);
      if (v && *v >= 0 && *v < 10) m = v;
    } else {
      bool tens = false;
      for (auto t : kMinuteTens) tens = tens || t == words[1];
      auto d = cardinal::single_digit_char(words[2]);
      if (tens && d && *d != '0') m = words_to_i64(text::join(words, 1));
    }
  }
  if (!m) return std::nullopt;
  if (!has_period_or_zone && !time_word && *h >= 10 && *m > 9) return std::nullopt;
  return Clock{*h, *m};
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
  std::string_view t = text::trim(span);
  std::string lower = text::to_lower(t);
  std::string_view s = lower;
  // Byte positions found in the lower-case copy are used on the typed span; where lower-casing
  // changed lengths, the lower-case copy stands in for it.
  if (t.size() != s.size() || !text::same_layout_when_lowered(t)) t = s;

  std::string zone;
  std::size_t zone_len = 0;
  if (s.size() > 4) {
    for (const auto& [spaced, compact] : kZones) {
      if (s.ends_with(spaced)) {
        zone_len = spaced.size();
      } else if (s.ends_with(compact)) {
        zone_len = compact.size();
      }
      if (zone_len != 0) break;
    }
  } else if (s.size() >= 3) {
    for (const auto& zone_words : kZones)
      if (s.ends_with(zone_words.second)) {
        zone_len = zone_words.second.size();
        break;
      }
  }
  if (zone_len != 0) {
    zone = remove_spaces(t.substr(t.size() - zone_len));
    s = text::trim(s.substr(0, s.size() - zone_len));
    t = text::trim(t.substr(0, t.size() - zone_len));
  }

  std::string_view phrase;
  std::string period;
  for (std::string_view p : {" a m", " am", " p m", " pm"}) {
    if (s.size() > 3 && s.ends_with(p)) {
      phrase = p;
      break;
    }
  }
  if (phrase.empty()) {
    if (s.size() >= 15 && s.ends_with(" in the morning")) {
      phrase = " in the morning";
      period = "a.m.";
    } else if (s.size() > 16 && s.ends_with(" in the afternoon")) {
      phrase = " in the afternoon";
      period = "p.m.";
    } else if (s.ends_with(" in the evening")) {
      phrase = " in the evening";
      period = "p.m.";
    }
  }
  if (!phrase.empty() && period.empty()) {
    std::string typed_period = std::string(text::trim(t.substr(t.size() - phrase.size())));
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
  std::string_view n = phrase.empty() ? s : text::trim(s.substr(0, s.size() - phrase.size()));
  bool marked = !period.empty() || !zone.empty();
  auto clock = read_forms(n, marked, time_word);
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
