#include "tts/g2p/MandarinErhua.hpp"

namespace vocalith {

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::vector<bool>& isSuffix) {
    if (syllables.size() < 2 || isSuffix.size() != syllables.size()) return;
    for (std::size_t i = syllables.size() - 1; i >= 1;) {
        const auto& previous = syllables[i - 1];
        if (isSuffix[i] && syllables[i].base == "er" && !previous.base.empty() && previous.base != "er") {
            syllables[i - 1].erhua = true;
            syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
            isSuffix.erase(isSuffix.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < 2) break;
            i -= 2;
        } else {
            --i;
        }
    }
}

}  // namespace vocalith
