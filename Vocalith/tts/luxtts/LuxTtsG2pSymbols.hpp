#pragma once
// Phone classes of the LuxTTS lexicon alphabet, tested one user-perceived character at a time.
#include <algorithm>
#include <array>
#include <string_view>

namespace vocalith::luxtts_symbols {

inline constexpr std::array<std::string_view, 2> kStressMarks{"\u02C8", "\u02CC"};
inline constexpr std::array<std::string_view, 19> kVowels{
    "a", "e", "i", "o", "u", "\u00E6", "\u0251", "\u0250", "\u0254", "\u0259",
    "\u025B", "\u025C", "\u026A", "\u028A", "\u028C", "\u0289", "\u0252", "\u025A", "\u1D7B"};
inline constexpr std::array<std::string_view, 4> kSibilants{"s", "z", "\u0283", "\u0292"};
inline constexpr std::array<std::string_view, 7> kVoiceless{"p", "t", "k", "f", "\u03B8", "s", "\u0283"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view ch) {
    return std::find(set.begin(), set.end(), ch) != set.end();
}

inline bool isStressMark(std::string_view ch) { return contains(kStressMarks, ch); }
inline bool isVowel(std::string_view ch) { return contains(kVowels, ch); }
inline bool isSibilant(std::string_view ch) { return contains(kSibilants, ch); }
inline bool isVoiceless(std::string_view ch) { return contains(kVoiceless, ch); }

}  // namespace vocalith::luxtts_symbols
