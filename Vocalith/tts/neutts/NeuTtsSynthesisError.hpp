#pragma once
// What a NeuTTS synthesis run can fail with besides prompt errors (also
// NeuTtsSynthesizer::SynthesisError).
#include <stdexcept>
#include <string>

namespace vocalith {

class NeuTtsSynthesisError : public std::runtime_error {
public:
    enum class Case { missingOutput, noSpeechGenerated, noCandidateToken };

    // `payload` is an output name, or a note on what was wrong with it.
    static NeuTtsSynthesisError missingOutput(const std::string& payload);
    static NeuTtsSynthesisError noSpeechGenerated();
    // Every logit was NaN, negative infinity or the excluded token: nothing can be drawn.
    static NeuTtsSynthesisError noCandidateToken();

    Case errorCase() const { return case_; }
    const std::string& payload() const { return payload_; }
    std::string errorDescription() const { return what(); }

private:
    NeuTtsSynthesisError(Case errorCase, std::string payload, const std::string& description)
        : std::runtime_error(description), case_(errorCase), payload_(std::move(payload)) {}
    Case case_;
    std::string payload_;
};

}  // namespace vocalith
