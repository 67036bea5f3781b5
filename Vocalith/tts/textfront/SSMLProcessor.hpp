#pragma once
// Plain text from text with a little SSML (phoneme, sub, say-as), plus the phoneme overrides the
// markup asks for. Everything else passes through as literal text.
#include <string>
#include <vector>

namespace vocalith {

struct TtsPhoneticOverride {
    int wordIndex = 0;                      // words of the plain text before the element
    std::vector<std::string> tokens;        // the phoneme string split on spaces
    std::vector<std::string> scalarTokens;  // one entry per Unicode scalar of the phoneme string
    std::string raw;                        // the ph attribute exactly as written
    std::string word;                       // the element's content, trimmed

    bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending by wordIndex
};

struct SSMLProcessor {
    static SSMLProcessingResult process(const std::string& text);
};

}  // namespace vocalith
