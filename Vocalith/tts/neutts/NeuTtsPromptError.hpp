#pragma once
// What building a NeuTTS prompt can fail with (also NeuTtsPrompt::PromptError).
#include <stdexcept>
#include <string>

namespace vocalith {

class NeuTtsPromptError : public std::runtime_error {
public:
    enum class Case { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

    static NeuTtsPromptError unknownSpeaker(const std::string& speaker);
    static NeuTtsPromptError unknownEmotion(const std::string& emotion);
    static NeuTtsPromptError missingSpecialToken(const std::string& token);
    static NeuTtsPromptError promptTooLong(long long ids, long long window);

    Case errorCase() const { return case_; }
    // The speaker, emotion or token text; empty for promptTooLong.
    const std::string& payload() const { return payload_; }
    std::string errorDescription() const { return what(); }

private:
    NeuTtsPromptError(Case errorCase, std::string payload, const std::string& description)
        : std::runtime_error(description), case_(errorCase), payload_(std::move(payload)) {}
    Case case_;
    std::string payload_;
};

}  // namespace vocalith
