#include "fst/pieces.hpp"

#include <algorithm>
#include <array>

#include "text.hpp"

namespace text_processing::fst::pieces {

namespace {

struct Char {
  std::size_t at;
  char32_t cp;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    out.push_back({at, text::next_code_point(s, i)});
  }
  return out;
}

bool is_digit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= 0xFF10 && c <= 0xFF19); }

// What a number, an amount or a measure is written with: a rule only ever starts near one.
bool is_anchor(char32_t c) {
  if (is_digit(c)) return true;
  switch (c) {
    case U'$': case U'%': case U'+': case U'#': case 0xA2: case 0xA3: case 0xA5: case 0xB0: case 0x2030:
    case 0xFFE5: case 0xFF04: case 0xFF05:
      return true;
    default:
      return c >= 0x20A0 && c <= 0x20CF;  // currency signs
  }
}

// The marks that group a number's digits or join two numbers ("1,000", "3.5", "10:30", "3-1").
bool joins_digits(char32_t c) {
  constexpr std::u32string_view kJoiners = U".,:/-'\u2013\u2019";
  return kJoiners.find(c) != std::u32string_view::npos;
}

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_word_character(char32_t c) {
  return c < 0x80 && (text::is_ascii_letter(static_cast<char>(c)) || is_digit(c) || c == U'\'' || c == U'_');
}

// A word, or where words are not spaced a character or a run of Latin letters and digits.
struct Unit {
  std::size_t begin, end;  // bytes
  bool anchor;
  bool line_break_before;  // the white space before it holds a line break
  bool digit_at_start, digit_at_end, ends_sentence;
  bool digit_group;  // three digits alone: maybe the next group of a number spaced apart ("1 000")
};

// Decoded as it goes: a text's characters are never all held at once.
std::vector<Unit> units_of(std::string_view s, bool by_character) {
  std::vector<Unit> units;
  bool line_break = false;
  auto decode_at = [&](std::size_t at, std::size_t& next) {
    next = at;
    return text::next_code_point(s, next);
  };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t e = 0;  // past the unit's last character
    const char32_t first = decode_at(i, e);
    if (text::is_white_space(first)) {
      line_break = line_break || is_line_break(first);
      i = e;
      continue;
    }
    bool anchor = is_anchor(first);
    char32_t last = first;
    std::size_t count = 1;
    bool digits_only = is_digit(first);  // so far
    if (!by_character || is_word_character(first)) {
      while (e < s.size()) {
        std::size_t after = 0;
        const char32_t c = decode_at(e, after);
        if (text::is_white_space(c)) break;
        bool joins = !by_character || is_word_character(c);
        if (!joins && joins_digits(c) && is_digit(last) && after < s.size()) {
          std::size_t beyond = 0;
          joins = is_digit(decode_at(after, beyond));
        }
        if (!joins) break;
        anchor = anchor || is_anchor(c);
        digits_only = digits_only && is_digit(c);
        last = c;
        ++count;
        e = after;
      }
    }
    const bool ends_sentence = last == U'.' || last == U'!' || last == U'?' || last == 0x3002 || last == 0xFF01 ||
                               last == 0xFF1F || last == 0x0964 || last == 0x0965;
    units.push_back({i, e, anchor, line_break, is_digit(first), is_digit(last), ends_sentence, count == 3 && digits_only});
    line_break = false;
    i = e;
  }
  return units;
}

}  // namespace

namespace {

// The ASCII marks and signs that stand apart from the words beside them.
constexpr std::array<bool, 0x80> kAsciiMarks = [] {
  std::array<bool, 0x80> marks{};
  for (const char c : std::string_view("!\"$%()*+,-./:;<=>?[]^`{|}~")) marks[static_cast<unsigned char>(c)] = true;
  return marks;
}();

}  // namespace

bool separates(char32_t c) {
  if (c < 0x80) return kAsciiMarks[c];
  return c == 0xA1 || c == 0xA2 || c == 0xA3 || c == 0xA5 || c == 0xAB || c == 0xBB || c == 0xBF ||
         c == 0x0964 || c == 0x0965 ||  // Devanagari danda and double danda end a sentence
         (c >= 0x2010 && c <= 0x201F) || c == 0x2026 || c == 0x2039 || c == 0x203A ||
         (c >= 0x20A0 && c <= 0x20CF) || (c >= 0x3001 && c <= 0x3011) || (c >= 0x3014 && c <= 0x301F) ||
         (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
         (c >= 0xFF5B && c <= 0xFF65) || c == 0xFFE5;
}

bool holds_line_break(std::string_view gap) {
  for (std::size_t i = 0; i < gap.size();) {
    if (is_line_break(text::next_code_point(gap, i))) return true;
  }
  return false;
}

namespace {

bool is_currency_sign(char32_t c) { return c == U'$' || c == 0xA3 || c == 0xA5 || (c >= 0x20A0 && c <= 0x20CF); }

// A run without white space longer than any rule reads, at `at` in the text: cut into pieces of
// about kTargetBytes before the signs of amounts that follow a digit or a mark that ends a token
// ("$1$1", "$5.$3."), where a token of its own begins and no rule reaches back. A stretch without
// such a place that is still too long is copied as it is.
void cut_glued(std::string_view run, std::size_t at, std::vector<Piece>& out) {
  std::size_t begin = 0;
  auto emit = [&](std::size_t end) {
    out.push_back({at + begin, at + end, end - begin > kLongestBytes, begin > 0});
    begin = end;
  };
  char32_t before = 0;
  for (std::size_t i = 0; i < run.size();) {
    const std::size_t here = i;
    const char32_t c = text::next_code_point(run, i);
    const bool token_ended =
        is_digit(before) || before == U'.' || before == U',' || before == U';' || before == U'!' || before == U'?' || before == U')';
    if (here > begin && is_currency_sign(c) && token_ended && here - begin >= kTargetBytes) emit(here);
    before = c;
  }
  emit(run.size());
}

}  // namespace

std::vector<Piece> cut(std::string_view text, bool by_character) {
  const std::vector<Unit> units = units_of(text, by_character);
  const std::size_t reach = by_character ? kReachCharacters : kReachWords;
  // Anchors among the units before k, for the test "no anchor within reach of the gap before k".
  std::vector<std::size_t> anchors_before(units.size() + 1, 0);
  for (std::size_t k = 0; k < units.size(); ++k) anchors_before[k + 1] = anchors_before[k] + units[k].anchor;
  auto safe = [&](std::size_t k) {  // the gap before unit k
    const std::size_t from = k >= reach ? k - reach : 0;
    const std::size_t to = std::min(units.size(), k + reach);
    return anchors_before[to] == anchors_before[from];
  };
  auto inside_number = [&](std::size_t k) { return units[k - 1].digit_at_end && units[k].digit_group; };

  std::vector<Piece> out;
  std::size_t start = 0;
  auto close = [&](std::size_t end_unit, bool verbatim) {  // the units [start, end_unit)
    out.push_back({units[start].begin, units[end_unit - 1].end, verbatim, false});
    start = end_unit;
  };
  for (std::size_t k = 0; k < units.size(); ++k) {
    if (units[k].end - units[k].begin > kLongestBytes) {  // no rule reads a word this long
      if (k > start) close(k, false);
      cut_glued(text.substr(units[k].begin, units[k].end - units[k].begin), units[k].begin, out);
      start = k + 1;
      continue;
    }
    if (k == start) continue;
    const std::size_t length = units[k - 1].end - units[start].begin;
    if (units[k].line_break_before || (length >= kTargetBytes && safe(k))) {
      close(k, false);
      continue;
    }
    if (units[k].end - units[start].begin <= kLongestBytes) continue;
    // Too long: the last gap no rule reaches across, else one after a sentence, else one outside a
    // number, else this one.
    std::size_t best = 0;
    for (int pass = 0; pass < 3 && best == 0; ++pass) {
      for (std::size_t j = k; j > start && best == 0; --j) {
        if ((pass == 0 && safe(j)) || (pass == 1 && units[j - 1].ends_sentence) || (pass == 2 && !inside_number(j))) {
          best = j;
        }
      }
    }
    close(best == 0 ? k : best, false);
    k = start;  // go on from the new piece's first unit
  }
  if (start < units.size()) close(units.size(), false);
  return out;
}

namespace {

bool is_hyphen(char32_t c) { return c == U'-' || c == 0x2010 || c == 0x2011; }
bool is_letter_or_digit(char32_t c) { return is_digit(c) || text::is_letter(c); }
// What may follow a hyphen that joins a number to a word: a word, a number, an amount ("5-$10").
bool may_be_joined(char32_t c) { return is_letter_or_digit(c) || c == U'$' || c == U'#' || (c >= 0x20A0 && c <= 0x20CF); }

enum class Hyphen { none, in_word, joins };

}  // namespace

std::string mark_boundaries(std::string_view piece, bool by_character) {
  // Spaced ASCII words without a mark, a sign or a hyphen have no place where a token may start
  // inside them.
  if (!by_character && std::none_of(piece.begin(), piece.end(), [](char character) {
        const auto byte = static_cast<unsigned char>(character);
        return byte >= 0x80 || kAsciiMarks[byte];
      })) {
    return std::string(piece);
  }
  const std::vector<Char> cs = decode(piece);
  std::string out;
  out.reserve(piece.size() + piece.size() / 4);
  auto in_number = [&](std::size_t k) {  // a mark between two digits
    return joins_digits(cs[k].cp) && k > 0 && k + 1 < cs.size() && is_digit(cs[k - 1].cp) && is_digit(cs[k + 1].cp);
  };
  // A hyphen right after a letter or digit is never a sign: between two letters it is part of the
  // word, between a number and a word it joins them.
  // Where words are not spaced only a Latin word or a number is glued to a hyphen ("COVID-19"); after
  // any other character the hyphen is a sign ("降至-5").
  auto word_like = [&](char32_t code_point) { return by_character ? is_word_character(code_point) && code_point != U'\'' : is_letter_or_digit(code_point); };
  // Whether the run of letters and digits that ends (starts) at each character holds a digit.
  std::vector<bool> digit_up_to(cs.size()), digit_from(cs.size());
  for (std::size_t k = 0; k < cs.size(); ++k) {
    digit_up_to[k] = word_like(cs[k].cp) && (is_digit(cs[k].cp) || (k > 0 && digit_up_to[k - 1]));
  }
  for (std::size_t k = cs.size(); k-- > 0;) {
    digit_from[k] = word_like(cs[k].cp) && (is_digit(cs[k].cp) || (k + 1 < cs.size() && digit_from[k + 1]));
  }
  auto hyphen = [&](std::size_t k) {
    if (k == 0 || k + 1 >= cs.size() || !is_hyphen(cs[k].cp) || !word_like(cs[k - 1].cp)) return Hyphen::none;
    const char32_t before = cs[k - 1].cp;
    const char32_t after = cs[k + 1].cp;
    if (!may_be_joined(after)) return Hyphen::none;
    if (is_digit(before) && is_digit(after)) return Hyphen::none;  // a range or a score: in_number
    // Between two words the hyphen is part of the word, unless either holds a number ("3rd-place").
    if (text::is_letter(after) && !digit_up_to[k - 1] && !digit_from[k + 1]) return Hyphen::in_word;
    return Hyphen::joins;
  };
  for (std::size_t k = 0; k < cs.size(); ++k) {
    if (k > 0) {
      const char32_t previous = cs[k - 1].cp;
      const char32_t current = cs[k].cp;
      const Hyphen here = hyphen(k);
      const Hyphen before = hyphen(k - 1);
      // ".5" starts a number only where nothing is glued before the point.
      const bool point_in_word = current == U'.' && word_like(previous) && k + 1 < cs.size() && is_digit(cs[k + 1].cp);
      if (here == Hyphen::joins) {
        out.push_back(kJoin);
      } else if (here == Hyphen::none && before == Hyphen::none && !point_in_word) {
        const bool apart = !text::is_white_space(previous) && !text::is_white_space(current) && !in_number(k - 1) && !in_number(k);
        const bool boundary = by_character ? !(is_word_character(previous) && is_word_character(current)) : separates(previous) || separates(current);
        // A currency sign before digits begins an amount: no token starts between them.
        const bool amount = is_currency_sign(previous) && is_digit(current);
        if (apart && boundary && !amount) out.push_back(kBoundary);
      }
    }
    const std::size_t end = k + 1 < cs.size() ? cs[k + 1].at : piece.size();
    out.append(piece.substr(cs[k].at, end - cs[k].at));
  }
  return out;
}

}  // namespace text_processing::fst::pieces
