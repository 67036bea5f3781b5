#pragma once
// Numbers, clock times with a.m./p.m., decades, ordinals and years of English text as words, ahead
// of phonemization: the library's English grammar first, a fixed rule chain where it changes nothing.
#include <string>

namespace vocalith {

struct EnglishTextNormalizer {
    // The entry point of the synthesis front ends.
    static std::string normalizeForFrontend(const std::string& text);
    // The rule chain alone.
    static std::string normalize(const std::string& text);
};

}  // namespace vocalith
