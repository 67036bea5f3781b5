#include "text.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "tavro/Trim.hpp"

namespace text_processing::text {

namespace {

// Well-formed UTF-8 as a machine read byte by byte, with no branch per byte and a short chain from
// one byte's step to the next: the states (0: between characters; 1: one more continuation byte; 2:
// two more; 3 to 7: after E0, ED, F0, F1 to F3 and F4, whose next byte is narrower; 8: ill-formed,
// for good) are kept as six times their number, and each byte's row holds, at each state's place,
// six times the next state; a step is a shift.
constexpr int kUtf8Reject = 8;
constexpr std::array<std::uint64_t, 256> kUtf8Rows = [] {
  // The next state from each state, for each kind of byte.
  auto row = [](std::initializer_list<std::pair<int, int>> moves) {
    std::uint64_t r = 0;
    for (int state = 0; state <= kUtf8Reject; ++state) r |= std::uint64_t{kUtf8Reject * 6} << (state * 6);
    for (const auto& [from, to] : moves) {
      r &= ~(std::uint64_t{63} << (from * 6));
      r |= std::uint64_t(to * 6) << (from * 6);
    }
    return r;
  };
  std::array<std::uint64_t, 256> rows{};
  for (int b = 0; b < 256; ++b) {
    std::uint64_t r = row({});
    if (b < 0x80) r = row({{0, 0}});
    else if (b <= 0x8F) r = row({{1, 0}, {2, 1}, {4, 1}, {6, 2}, {7, 2}});
    else if (b <= 0x9F) r = row({{1, 0}, {2, 1}, {4, 1}, {5, 2}, {6, 2}});
    else if (b <= 0xBF) r = row({{1, 0}, {2, 1}, {3, 1}, {5, 2}, {6, 2}});
    else if (b >= 0xC2 && b <= 0xDF) r = row({{0, 1}});
    else if (b == 0xE0) r = row({{0, 3}});
    else if (b == 0xED) r = row({{0, 4}});
    else if (b >= 0xE1 && b <= 0xEF) r = row({{0, 2}});
    else if (b == 0xF0) r = row({{0, 5}});
    else if (b >= 0xF1 && b <= 0xF3) r = row({{0, 6}});
    else if (b == 0xF4) r = row({{0, 7}});
    rows[static_cast<std::size_t>(b)] = r;
  }
  return rows;
}();

bool valid_by_rows(const std::uint8_t* bytes, std::size_t length) {
  std::size_t at = 0;
  std::uint64_t state = 0;
  while (at < length) {
    // Sixteen ASCII bytes at a time between characters.
    if (state == 0) {
      while (at + 16 <= length) {
        std::uint64_t first_eight, next_eight;
        std::memcpy(&first_eight, bytes + at, 8);
        std::memcpy(&next_eight, bytes + at + 8, 8);
        if (((first_eight | next_eight) & 0x8080808080808080u) != 0) break;
        at += 16;
      }
    }
    // Then up to sixteen bytes by the rows.
    for (const std::size_t end = std::min(length, at + 16); at < end; ++at)
      state = (kUtf8Rows[bytes[at]] >> state) & 63;
    if (state == kUtf8Reject * 6) return false;
  }
  return state == 0;
}

#if defined(__x86_64__)
// Thirty-two bytes at a time: each byte is judged with the one, two and three before it. What a
// pair of bytes may be wrong in is found from three small tables (the first byte's high and low
// half, the second's high half), each giving a bit for each way it can be wrong; a pair is wrong
// where all three agree. A third or fourth byte must follow a lead byte two or three back, and no
// text may end inside a character.
namespace blocks {

constexpr std::uint8_t kTooShort = 1 << 0;  // a lead byte not followed by a continuation
constexpr std::uint8_t kTooLong = 1 << 1;   // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;
constexpr std::uint8_t kTooLarge = 1 << 3;
constexpr std::uint8_t kSurrogate = 1 << 4;
constexpr std::uint8_t kOverlong2 = 1 << 5;
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;
constexpr std::uint8_t kTwoConts = 1 << 7;  // a continuation after one: right only as a third or fourth byte
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;
constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr std::uint8_t kSecond = kTooLong | kOverlong2 | kTwoConts;

alignas(16) constexpr std::uint8_t kFirstHigh[16] = {kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTooLong,
                                                     kTwoConts,
                                                     kTwoConts,
                                                     kTwoConts,
                                                     kTwoConts,
                                                     kTooShort | kOverlong2,
                                                     kTooShort,
                                                     kTooShort | kOverlong3 | kSurrogate,
                                                     kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr std::uint8_t kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                                    kCarry | kOverlong2,
                                                    kCarry,
                                                    kCarry,
                                                    kCarry | kTooLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge,
                                                    kLarge | kSurrogate,
                                                    kLarge,
                                                    kLarge};
alignas(16) constexpr std::uint8_t kSecondHigh[16] = {kTooShort,
                                                      kTooShort,
                                                      kTooShort,
                                                      kTooShort,
                                                      kTooShort,
                                                      kTooShort,
                                                      kTooShort,
                                                      kTooShort,
                                                      kSecond | kOverlong3 | kTooLarge1000 | kOverlong4,
                                                      kSecond | kOverlong3 | kTooLarge,
                                                      kSecond | kSurrogate | kTooLarge,
                                                      kSecond | kSurrogate | kTooLarge,
                                                      kTooShort,
                                                      kTooShort,
                                                      kTooShort,
                                                      kTooShort};
// The last three bytes of a block may not begin a character that goes on past it: each byte above
// its limit is left over.
alignas(32) constexpr std::uint8_t kLastAllowed[32] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,      255,      255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};

struct State {
  __m256i error, previous, previous_incomplete;
};

__attribute__((target("avx2"))) inline __m256i table(const std::uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

__attribute__((target("avx2"))) inline void step(State& st, __m256i in) {
  if (_mm256_movemask_epi8(in) == 0) {
    st.error = _mm256_or_si256(st.error, st.previous_incomplete);
    st.previous = in;
    st.previous_incomplete = _mm256_setzero_si256();
    return;
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // The bytes one, two and three places back, across the two halves and from the block before.
  const __m256i carried = _mm256_permute2x128_si256(st.previous, in, 0x21);
  const __m256i back1 = _mm256_alignr_epi8(in, carried, 15);
  const __m256i back2 = _mm256_alignr_epi8(in, carried, 14);
  const __m256i back3 = _mm256_alignr_epi8(in, carried, 13);
  const __m256i wrong = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(table(kFirstHigh), _mm256_and_si256(_mm256_srli_epi16(back1, 4), nibble)),
                       _mm256_shuffle_epi8(table(kFirstLow), _mm256_and_si256(back1, nibble))),
      _mm256_shuffle_epi8(table(kSecondHigh), _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
  const __m256i third = _mm256_subs_epu8(back2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(back3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  st.error = _mm256_or_si256(st.error, _mm256_xor_si256(must_continue, wrong));
  st.previous_incomplete = _mm256_subs_epu8(in, _mm256_load_si256(reinterpret_cast<const __m256i*>(kLastAllowed)));
  st.previous = in;
}

__attribute__((target("avx2"))) bool valid(const std::uint8_t* p, std::size_t n) {
  State st{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    step(st, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    // A long text is judged by its first fault.
    if ((i & 1023) == 992 && !_mm256_testz_si256(st.error, st.error)) return false;
  }
  if (i < n) {
    // The tail padded with ASCII, which ends no character and begins none.
    alignas(32) std::uint8_t tail[32] = {};
    std::memcpy(tail, p + i, n - i);
    step(st, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  st.error = _mm256_or_si256(st.error, st.previous_incomplete);
  return _mm256_testz_si256(st.error, st.error) != 0;
}

// The end of the run of bytes of the set from `from`: a byte's row is found by its low half (a row of
// the second table for a byte from 0x80, none for the other), its bit by its high half.
__attribute__((target("avx2"))) std::size_t span(const ByteSet& set, const std::uint8_t* bytes, std::size_t from,
                                                 std::size_t length) {
  const __m256i low = table(set.rows.data());
  const __m256i high = table(set.rows.data() + 16);
  const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32,
                                        64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  auto outside = [&](__m256i in) __attribute__((target("avx2"))) {
    const __m256i at = _mm256_and_si256(in, _mm256_set1_epi8(static_cast<char>(0x8F)));
    const __m256i row =
        _mm256_or_si256(_mm256_shuffle_epi8(low, at),
                        _mm256_shuffle_epi8(high, _mm256_xor_si256(at, _mm256_set1_epi8(static_cast<char>(0x80)))));
    const __m256i bit = _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(in, 4), _mm256_set1_epi8(0x0F)));
    return static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(row, bit), _mm256_setzero_si256())));
  };
  for (; from + 32 <= length; from += 32) {
    if (const unsigned stops = outside(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from)));
        stops != 0) {
      return from + static_cast<std::size_t>(__builtin_ctz(stops));
    }
  }
  if (from == length) return length;
  // The last bytes, padded with zeros: where zero is outside the set a run into the padding stops
  // at its first byte, the end of the text, and where it is inside, nothing in the padding stops one.
  alignas(32) std::uint8_t tail[32] = {};
  std::memcpy(tail, bytes + from, length - from);
  const unsigned stops = outside(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  return stops == 0 ? length : from + static_cast<std::size_t>(__builtin_ctz(stops));
}

bool available() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace blocks
#endif

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
#if defined(__x86_64__)
  if (s.size() >= 32 && blocks::available()) return blocks::valid(p, s.size());
#endif
  return valid_by_rows(p, s.size());
}

std::size_t span_of(const ByteSet& set, std::string_view s, std::size_t from) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
#if defined(__x86_64__)
  if (from < s.size() && s.size() - from >= 16 && blocks::available()) return blocks::span(set, p, from, s.size());
#endif
  while (from < s.size() && set.has(p[from])) ++from;
  return from;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size() + 8);
  std::int32_t position = 0;
  while (position < length) {
    const std::int32_t from = position;
    UChar32 code_point;
    U8_NEXT(data, position, length, code_point);
    if (code_point < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(position - from)));
    }
  }
  return out;
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

char32_t next_code_point(std::string_view utf8, std::size_t& position) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
  UChar32 code_point;
  U8_NEXT_OR_FFFD(data, position, utf8.size(), code_point);
  return static_cast<char32_t>(code_point);
}

bool is_continuation_byte(char byte) { return U8_IS_TRAIL(static_cast<std::uint8_t>(byte)); }

void append_utf8(std::string& out, char32_t cp) {
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, cp);
  out.append(reinterpret_cast<const char*>(bytes), n);
}

char32_t first_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = 0;
  return next_code_point(s, i);
}

char32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && is_continuation_byte(s[i])) --i;
  return next_code_point(s, i);
}

namespace {
// Length of the white-space character at byte i, or 0.
std::size_t space_at(std::string_view s, std::size_t i) { return tavro::spaceLengthAt(s, i); }
}  // namespace

std::string_view trim_start(std::string_view s) { return tavro::trimmedStart(s); }

std::string_view trim_edges(std::string_view s) { return tavro::trimmedWhiteSpace(s); }

std::string_view next_word_or_comma(std::string_view s, std::size_t& at) {
  while (at < s.size()) {
    if (s[at] == ',') return s.substr(at++, 1);
    if (const std::size_t n = tavro::spaceLengthAt(s, at); n != 0) {
      at += n;
      continue;
    }
    const std::size_t start = at;
    while (at < s.size() && s[at] != ',' && tavro::spaceLengthAt(s, at) == 0) ++at;
    return s.substr(start, at - start);
  }
  return {};
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t n = space_at(s, i);
    if (n != 0) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      ++i;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::size_t count_words(std::string_view s) {
  std::size_t count = 0, i = 0;
  bool in_word = false;
  while (i < s.size()) {
    std::size_t n = space_at(s, i);
    if (n != 0) {
      in_word = false;
      i += n;
    } else {
      if (!in_word) ++count;
      in_word = true;
      ++i;
    }
  }
  return count;
}

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (space_at(s, i) != 0) return true;
  return false;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) return ascii_lower(s);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_upper_letter(char32_t cp) { return u_isupper(static_cast<UChar32>(cp)); }
bool is_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)); }
bool is_alnum(char32_t cp) {
  if (cp < 0x80) return is_ascii_letter(static_cast<char>(cp)) || is_ascii_digit(static_cast<char>(cp));
  return u_isalnum(static_cast<UChar32>(cp));
}

bool is_all_ascii_letters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_letter(c)) return false;
  return true;
}

namespace {
inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

std::size_t find_ignore_ascii_case(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower_ascii(hay[i + k]) == lower_ascii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to, std::string_view sep) {
  std::string out;
  for (std::size_t i = from; i < to && i < words.size(); ++i) {
    if (i > from) out += sep;
    out += words[i];
  }
  return out;
}

std::string_view strip_suffix_all(std::string_view s, std::string_view suffix) {
  if (suffix.empty()) return s;
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

std::string_view strip_prefix_all(std::string_view s, std::string_view prefix) {
  if (prefix.empty()) return s;
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

bool same_layout_when_lowered(std::string_view s) {
  if (is_ascii(s)) return true;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    next_code_point(s, i);
    if (i - start == 1) continue;
    if (to_lower(s.substr(start, i - start)).size() != i - start) return false;
  }
  return true;
}

std::string typed_tail(std::string_view typed, std::string_view lower, std::size_t from_end_begin,
                       std::size_t from_end_end) {
  std::string_view lower_part;
  if (from_end_begin <= lower.size() && from_end_end <= from_end_begin)
    lower_part = lower.substr(lower.size() - from_end_begin, from_end_begin - from_end_end);
  if (from_end_begin <= typed.size() && from_end_end <= from_end_begin) {
    std::string_view part = typed.substr(typed.size() - from_end_begin, from_end_begin - from_end_end);
    bool boundary = part.empty() || !is_continuation_byte(part[0]);
    std::size_t after = typed.size() - from_end_end;
    if (after < typed.size() && is_continuation_byte(typed[after])) boundary = false;
    if (boundary && is_valid_utf8(part) && to_lower(part) == lower_part) return std::string(part);
  }
  return std::string(lower_part);
}

}  // namespace text_processing::text
