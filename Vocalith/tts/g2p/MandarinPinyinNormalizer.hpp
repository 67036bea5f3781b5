#pragma once
// One pinyin syllable, written with a tone mark (zhōng) or a tone digit (zhong1), read into its
// toneless letters, tone and erhua flag.
#include <optional>
#include <string>

namespace vocalith {

struct MandarinPinyinNormalizer {
    struct Syllable {
        std::string base;  // letters without tone marks, ü written v
        int tone = 5;      // 1 to 4, 5 for the neutral tone
        bool erhua = false;
        bool operator==(const Syllable&) const = default;
    };

    // Never fails: characters without a tone mark are kept as they are.
    static Syllable normalize(const std::string& pinyin);
    // Letters a-z (ü as v, case folded) followed by one tone digit 1-5; anything else is absent.
    static std::optional<Syllable> parseDigitForm(const std::string& token);
};

}  // namespace vocalith
