#pragma once
// Rewrites Arabic-digit expressions in Mandarin text as Han numerals: dates, clock times,
// currency, percentages, fractions, decimals and integers, by a fixed ordered list of rules.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vocalith {

struct MandarinNumberNormalizer {
    // Captures of one match: index 0 the whole match, then each group ("" when it took no part).
    using Transform = std::function<std::string(const std::vector<std::string>&)>;

    static std::string normalize(const std::string& text);
    static std::string cardinal(std::int64_t value);
    static std::string decimal(const std::string& text);
    static std::string digitString(const std::string& text);
    static std::string intToHanzi(const std::string& text);
    static std::string fourDigitChunk(int n, bool isHighest);
    static std::string apply(const std::string& pattern, const Transform& transform, const std::string& text);
};

}  // namespace vocalith
