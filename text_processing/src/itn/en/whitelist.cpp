#include "itn/en/whitelist.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "text.hpp"

namespace text_processing::itn::en::whitelist {

namespace {

enum class Kind { whole, inside };

struct Replacement {
  std::string_view spoken;
  std::string_view written;
  Kind kind;
};

constexpr std::array<Replacement, 8> kPhrases{{
    {"l g a eleven fifty", "LGA 1150", Kind::inside},
    {"p c i e x eight", "PCIe x8", Kind::whole},
    {"s and p five hundred", "S&P 500", Kind::inside},
    {"seven eleven", "7-eleven", Kind::inside},
    {"cat five e", "CAT5e", Kind::whole},
    {"c u d n n", "cuDNN", Kind::whole},
    {"r t x", "RTX", Kind::whole},
    {"for example", "e.g.", Kind::inside},
}};

// The titles, replaced after the phrases (as inside pairs), in this order. "Miss" has no shorter
// form: it is written as it is, and only before a name.
constexpr std::array<Title, 6> kTitles{{
    {"doctor", "dr.", TitleVerb::seldom_of_a_name},
    {"misses", "mrs.", TitleVerb::third_person},
    {"mister", "mr.", TitleVerb::none},
    {"saint", "st.", TitleVerb::none},
    {"missus", "mrs.", TitleVerb::none},
    {"miss", "miss", TitleVerb::base_form},
}};

constexpr std::size_t kReplacementCount = kPhrases.size() + kTitles.size();

constexpr std::array<Replacement, kReplacementCount> kReplacements = [] {
  std::array<Replacement, kReplacementCount> all{};
  std::size_t k = 0;
  for (const auto& p : kPhrases) all[k++] = p;
  for (const auto& t : kTitles) all[k++] = {t.spoken, t.written, Kind::inside};
  return all;
}();

// A phrase matches only as whole words: no letter or digit right before or after it, so
// "saints" and "doctors" are left alone.
bool whole_word_at(std::string_view s, std::size_t at, std::size_t len) {
  if (at > 0 && text::is_alnum(text::last_code_point(s.substr(0, at)))) return false;
  if (at + len < s.size() && text::is_alnum(text::first_code_point(s.substr(at + len)))) return false;
  return true;
}

std::size_t find_whole_word(std::string_view s, std::string_view phrase, bool ignore_case) {
  std::size_t from = 0;
  while (true) {
    std::size_t at = ignore_case ? text::find_ignore_ascii_case(s, phrase, from) : s.find(phrase, from);
    if (at == std::string_view::npos) return at;
    if (whole_word_at(s, at, phrase.size())) return at;
    from = at + 1;
  }
}

}  // namespace

std::span<const Title> titles() { return kTitles; }

const Title* find_title(std::string_view lower) {
  for (const auto& t : kTitles)
    if (t.spoken == lower) return &t;
  return nullptr;
}

const std::vector<std::string_view>& spoken_phrases() {
  static const std::vector<std::string_view> phrases = [] {
    std::vector<std::string_view> out;
    for (const auto& r : kReplacements) out.push_back(r.spoken);
    return out;
  }();
  return phrases;
}

bool might_read(std::string_view lower) {
  for (const auto& r : kReplacements)
    if (text::contains(lower, r.spoken)) return true;
  return false;
}

std::optional<Rewrite> rewrite(std::string_view span) {
  std::string lower = text::to_lower(span);
  std::string_view trimmed = text::trim(lower);
  std::string w(span);
  bool changed = false;
  // Replaced ranges, as (position in w, length in w, position in span, length in span).
  struct Done {
    std::size_t w_at, w_len, at, len;
  };
  std::vector<Done> done;
  for (const auto& r : kReplacements) {
    if (r.kind == Kind::whole) {
      if (trimmed == r.spoken) {
        std::string_view typed = text::trim(span);
        std::size_t begin = static_cast<std::size_t>(typed.data() - span.data());
        return Rewrite{std::string(r.written), begin, begin + typed.size()};
      }
      continue;
    }
    if (find_whole_word(lower, r.spoken, false) == std::string_view::npos) continue;
    changed = true;
    std::size_t at = find_whole_word(w, r.spoken, true);
    if (at == std::string_view::npos) continue;
    std::string written(r.written);
    if (w[at] >= 'A' && w[at] <= 'Z' && !written.empty() && written[0] >= 'a' && written[0] <= 'z')
      written[0] = static_cast<char>(written[0] - 'a' + 'A');
    // Where this match lies in the span: undo the length changes of earlier replacements before it.
    std::size_t original = at;
    for (const auto& d : done) {
      if (d.w_at + d.w_len <= at) original = original + d.len - d.w_len;
    }
    for (auto& d : done)
      if (d.w_at > at) d.w_at = d.w_at + written.size() - r.spoken.size();
    w.replace(at, r.spoken.size(), written);
    done.push_back({at, written.size(), original, r.spoken.size()});
  }
  if (!changed) return std::nullopt;
  Rewrite out{std::move(w), span.size(), 0};
  for (const auto& d : done) {
    out.begin = std::min(out.begin, d.at);
    out.end = std::max(out.end, d.at + d.len);
  }
  if (done.empty()) out.begin = out.end = 0;
  return out;
}

std::optional<std::string> parse(std::string_view span) {
  auto r = rewrite(span);
  if (!r) return std::nullopt;
  return std::move(r->text);
}

}  // namespace text_processing::itn::en::whitelist
