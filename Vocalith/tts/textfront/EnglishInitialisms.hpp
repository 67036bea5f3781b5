#pragma once
// Words the English phonemizers read letter by letter (exact, case-sensitive membership).
#include <string>
#include <unordered_set>

namespace vocalith {

struct EnglishInitialisms {
    static inline const std::unordered_set<std::string> letterNameOverrides{"AI", "US"};
};

}  // namespace vocalith
