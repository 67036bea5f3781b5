#include "tts/g2p/MandarinToneSandhi.hpp"

namespace vocalith {

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable>& s) {
    const std::size_t n = s.size();
    if (n < 2) return;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const int next = s[i + 1].tone;
        if (s[i].base == "bu" && s[i].tone == 4 && next == 4) {
            s[i].tone = 2;
        } else if (s[i].base == "yi" && s[i].tone == 1) {
            if (next == 1 || next == 2 || next == 3) s[i].tone = 4;
            else if (next == 4) s[i].tone = 2;
        }
    }
    for (std::size_t i = 0; i < n;) {
        if (s[i].tone != 3) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && s[end].tone == 3) ++end;
        for (std::size_t k = i; k + 1 < end; ++k) s[k].tone = 2;
        i = end;
    }
}

}  // namespace vocalith
