#pragma once
// The NeuTTS-2E prompt: reference transcript and new text, then the reference recording's codes
// as speech already spoken, so the model continues in the reference voice. Also turns generated
// tokens back into codec codes.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tts/neutts/NeuTtsPromptError.hpp"

namespace vocalith {

class NeuTtsBpeTokenizer;

namespace NeuTtsPrompt {

using PromptError = NeuTtsPromptError;

// One speaker preset's reference: "samples/<speaker>.json" in the bundle folder.
struct SpeakerReference {
    std::vector<std::int64_t> codes;  // each in 0 ... codebookSize - 1
    std::string text;

    // A document that is not a reference (bad JSON, a missing key, a code that is not an integer
    // in the codebook).
    class DecodingError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Other keys are ignored. Throws the JSON parser's error or DecodingError.
    static SpeakerReference decode(const std::string& json);
    // "codes" then "text".
    std::string encode() const;

    bool operator==(const SpeakerReference&) const = default;
};

inline constexpr const char* textPromptStart = "<|TEXT_PROMPT_START|>";
inline constexpr const char* textPromptEnd = "<|TEXT_PROMPT_END|>";
inline constexpr const char* speechGenerationStart = "<|SPEECH_GENERATION_START|>";
inline constexpr const char* speechGenerationEnd = "<|SPEECH_GENERATION_END|>";
inline constexpr const char* speechZero = "<|speech_0|>";

// Curly quotes made straight, then NFKC.
std::string normalizedText(const std::string& text);

// The id of a special token (added tokens first, then the vocabulary); missingSpecialToken when
// neither has it.
std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token);

// Throws unknownEmotion, missingSpecialToken or promptTooLong.
std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, const std::string& text,
                                   const SpeakerReference& reference, const std::string& emotion);

// Ids in the speech range, as codes, in order; every other id is dropped.
std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids);

}  // namespace NeuTtsPrompt
}  // namespace vocalith
