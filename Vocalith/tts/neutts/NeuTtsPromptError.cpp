#include "tts/neutts/NeuTtsPromptError.hpp"

#include "tts/neutts/NeuTtsConstants.hpp"

namespace vocalith {

namespace {
template <typename List>
std::string joined(const List& list) {
    std::string out;
    for (const auto& item : list) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}
}  // namespace

NeuTtsPromptError NeuTtsPromptError::unknownSpeaker(const std::string& speaker) {
    return {Case::unknownSpeaker, speaker,
            "Unknown speaker '" + speaker + "'. Available: " + joined(NeuTtsConstants::speakers)};
}

NeuTtsPromptError NeuTtsPromptError::unknownEmotion(const std::string& emotion) {
    return {Case::unknownEmotion, emotion,
            "Unknown emotion '" + emotion + "'. Available: " + joined(NeuTtsConstants::emotions)};
}

NeuTtsPromptError NeuTtsPromptError::missingSpecialToken(const std::string& token) {
    return {Case::missingSpecialToken, token, "Special token " + token + " missing from tokenizer vocabulary"};
}

NeuTtsPromptError NeuTtsPromptError::promptTooLong(long long ids, long long window) {
    return {Case::promptTooLong, "",
            "Prompt is " + std::to_string(ids) + " tokens; prefill window is " + std::to_string(window) +
                ". Use shorter text."};
}

}  // namespace vocalith
