#include "tts/g2p/MandarinToneSandhiPOS.hpp"

#include <optional>

namespace vocalith {

namespace {
void check(std::size_t count, const std::vector<MandarinToneSandhiPOS::WordRange>& words,
           const std::vector<std::string>& tags) {
    if (words.size() != tags.size()) throw std::invalid_argument("MandarinToneSandhiPOS: one tag per word is required");
    for (const auto& w : words)
        if (w.lower > w.upper || w.upper > count)
            throw std::invalid_argument("MandarinToneSandhiPOS: word range outside the syllables");
}
}  // namespace

void MandarinToneSandhiPOS::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                  const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    check(syllables.size(), words, tags);
    if (syllables.size() <= 1) return;
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

void MandarinToneSandhiPOS::applyBuYiSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& s,
                                            const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    check(s.size(), words, tags);
    const std::size_t n = s.size();
    std::vector<std::optional<std::size_t>> wordOf(n);
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t i = words[w].lower; i < words[w].upper && i < n; ++i) wordOf[i] = w;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const int next = s[i + 1].tone;
        if (s[i].base == "bu" && s[i].tone == 4 && next == 4) {
            const bool aNotA = i > 0 && s[i - 1].base == s[i + 1].base;
            if (!aNotA) s[i].tone = 2;
        } else if (s[i].base == "yi" && s[i].tone == 1) {
            if (wordOf[i]) {
                const auto& w = words[*wordOf[i]];
                if (w.upper - w.lower == 1 && tags[*wordOf[i]] == "m") continue;
            }
            if (next == 1 || next == 2 || next == 3) s[i].tone = 4;
            else if (next == 4) s[i].tone = 2;
        }
    }
}

void MandarinToneSandhiPOS::applyThirdToneSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                                 const std::vector<WordRange>& words) {
    for (const auto& word : words)
        if (word.lower > word.upper || word.upper > syllables.size())
            throw std::invalid_argument("MandarinToneSandhiPOS: word range outside the syllables");
    for (const auto& word : words) {
        for (std::size_t i = word.lower; i < word.upper;) {
            if (syllables[i].tone != 3) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < word.upper && syllables[end].tone == 3) ++end;
            for (std::size_t k = i; k + 1 < end; ++k) syllables[k].tone = 2;
            i = end;
        }
    }
    for (std::size_t wordIndex = 0; wordIndex + 1 < words.size(); ++wordIndex) {
        const auto& left = words[wordIndex];
        const auto& right = words[wordIndex + 1];
        if (left.upper == left.lower || right.upper == right.lower) continue;
        if (syllables[left.upper - 1].tone == 3 && syllables[right.lower].tone == 3) syllables[left.upper - 1].tone = 2;
    }
}

}  // namespace vocalith
