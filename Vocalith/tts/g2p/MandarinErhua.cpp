#include "tts/g2p/MandarinErhua.hpp"

namespace vocalith {

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::vector<bool>& isSuffix) {
    if (syllables.size() < 2 || isSuffix.size() != syllables.size()) return;
    // Marked from the end and removed in one pass: the scan only reads syllables before the
    // ones it takes out, and erasing each at once was quadratic in the syllable count.
    std::vector<bool> absorbed(syllables.size(), false);
    for (std::size_t i = syllables.size() - 1; i >= 1;) {
        const auto& previous = syllables[i - 1];
        if (isSuffix[i] && syllables[i].base == "er" && !previous.base.empty() && previous.base != "er") {
            syllables[i - 1].erhua = true;
            absorbed[i] = true;
            if (i < 2) break;
            i -= 2;
        } else {
            --i;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < syllables.size(); ++i) {
        if (absorbed[i]) continue;
        if (kept != i) {
            syllables[kept] = std::move(syllables[i]);
            isSuffix[kept] = isSuffix[i];
        }
        ++kept;
    }
    syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(kept), syllables.end());
    isSuffix.resize(kept);
}

}  // namespace vocalith
