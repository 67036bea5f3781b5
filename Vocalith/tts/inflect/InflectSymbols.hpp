#pragma once
// The symbols the Inflect encoder knows, phoneme strings to token ids, and phoneme chunking in
// the same units the ids are made of (Unicode scalars).
#include <cstdint>
#include <string>
#include <vector>

namespace vocalith::InflectSymbols {

// 178 scalars: pad, 16 punctuation marks (space last), 52 letters, 109 IPA scalars. The apostrophe
// appears twice; its later position wins.
const std::vector<char32_t>& symbols();
// The same, each as its own UTF-8 text (177 distinct texts).
const std::vector<std::string>& symbolTexts();

// The id of every known scalar, in order; other scalars (and malformed bytes) are dropped.
std::vector<std::int32_t> sequence(const std::string& phonemes);
// 0, then each id followed by 0.
std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);

// Splits phonemes into trimmed, non-empty chunks of at most `maxScalars` Unicode scalars, cutting
// after the last white space or boundary mark of a window, else at the window's end, and never
// inside a character unless that character alone is longer than the limit. Throws
// std::invalid_argument for maxScalars < 1.
std::vector<std::string> chunk(const std::string& phonemes, int maxScalars);

// Scalars in UTF-8 text (bytes that start a sequence).
std::size_t scalarCount(const std::string& text);

}  // namespace vocalith::InflectSymbols
