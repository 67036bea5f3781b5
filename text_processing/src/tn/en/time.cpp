#include "tn/en/time.hpp"

#include <array>
#include <utility>
#include <vector>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace text_processing::tn::en::time {

namespace {

using Suffix = std::pair<std::string_view, std::string_view>;

constexpr std::array<Suffix, 12> kZones = {{{"e.s.t", "EST"},
                                            {"est", "EST"},
                                            {"p.s.t", "PST"},
                                            {"pst", "PST"},
                                            {"c.s.t", "CST"},
                                            {"cst", "CST"},
                                            {"m.s.t", "MST"},
                                            {"mst", "MST"},
                                            {"g.m.t", "GMT"},
                                            {"gmt", "GMT"},
                                            {"u.t.c", "UTC"},
                                            {"utc", "UTC"}}};

constexpr std::array<Suffix, 6> kMeridiems = {
    {{"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"}}};

template <std::size_t N>
std::string_view take_suffix(std::string_view& s, const std::array<Suffix, N>& table) {
  for (const auto& [written, spoken] : table) {
    if (s.ends_with(written)) {
      s.remove_suffix(written.size());
      return spoken;
    }
  }
  return {};
}

std::string words(std::uint32_t n) { return number_to_words(n); }

std::string unit(std::uint32_t n, std::string_view name) {
  return words(n) + " " + std::string(name) + (n == 1 ? "" : "s");
}

std::optional<std::string> spell_colon_time(std::string_view core, bool meridiem) {
  std::vector<std::uint32_t> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = core.find(':', start);
    auto v = parse_u32(core.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (!v) return std::nullopt;
    fields.push_back(*v);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() == 2) {
    if (fields[0] > 23 || fields[1] > 59) return std::nullopt;
    return spell_hour_minute(fields[0], fields[1], !meridiem);
  }
  if (fields.size() == 3) {
    if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
    return unit(fields[0], "hour") + " " + unit(fields[1], "minute") + " and " + unit(fields[2], "second");
  }
  return std::nullopt;
}

}  // namespace

std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock) {
  if (minute == 0) return oclock ? words(hour) + " o'clock" : words(hour);
  if (minute <= 9) return words(hour) + " oh " + words(minute);
  return words(hour) + " " + words(minute);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) { return en::parse_u32(text::trim(text)); }

std::optional<std::string> parse(std::string_view span) {
  std::string lowered = lower_ascii(text::trim(span));
  std::string_view rest = lowered;
  std::string_view zone = take_suffix(rest, kZones);
  rest = trim_end(rest);
  std::string_view meridiem = take_suffix(rest, kMeridiems);
  std::string_view core = text::trim(rest);

  std::string out;
  if (core.find(':') != std::string_view::npos) {
    auto clock = spell_colon_time(core, !meridiem.empty());
    if (!clock) return std::nullopt;
    out = *clock;
  } else {
    if (meridiem.empty()) return std::nullopt;
    std::size_t point = core.find('.');
    if (point != std::string_view::npos) {
      auto hour = parse_u32(core.substr(0, point));
      auto minute = parse_u32(core.substr(point + 1));
      if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
      out = spell_hour_minute(*hour, *minute, false);
    } else {
      auto hour = parse_u32(core);
      if (!hour || *hour > 23) return std::nullopt;
      out = words(*hour);
    }
  }
  if (!meridiem.empty()) out += " " + std::string(meridiem);
  if (!zone.empty()) out += " " + std::string(zone);
  return out;
}

}  // namespace text_processing::tn::en::time
