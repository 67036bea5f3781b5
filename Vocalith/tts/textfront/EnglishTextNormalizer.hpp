#pragma once
// Numbers, clock times with a.m./p.m., decades, ordinals and years of English text as words, ahead
// of phonemization: the library's English grammar first, a fixed rule chain where it changes nothing.
#include <string>
#include <string_view>
#include <vector>

namespace vocalith {

struct EnglishTextNormalizer {
    // The entry point of the synthesis front ends.
    static std::string normalizeForFrontend(const std::string& text);
    // normalizeForFrontend of each text, with one call of the grammar for all the short ones.
    static std::vector<std::string> normalizeEachForFrontend(const std::vector<std::string_view>& texts);
    // The rule chain alone.
    static std::string normalize(const std::string& text);
};

}  // namespace vocalith
