#pragma once
// Words the English phonemizers read letter by letter (exact, case-sensitive membership).
#include <string>
#include <string_view>
#include <unordered_set>

namespace vocalith {

struct EnglishInitialisms {
    static inline const std::unordered_set<std::string> letterNameOverrides{"AI", "US"};

    // Two to five ASCII capitals: short enough to be read letter by letter.
    static bool isCandidate(std::string_view word) {
        if (word.size() < 2 || word.size() > 5) return false;
        for (unsigned char c : word) {
            if (c < 'A' || c > 'Z') return false;
        }
        return true;
    }
};

}  // namespace vocalith
