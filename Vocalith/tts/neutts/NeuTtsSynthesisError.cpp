#include "tts/neutts/NeuTtsSynthesisError.hpp"

namespace vocalith {

NeuTtsSynthesisError NeuTtsSynthesisError::missingOutput(const std::string& payload) {
    return {Case::missingOutput, payload, "Model output '" + payload + "' missing or has unexpected type"};
}

NeuTtsSynthesisError NeuTtsSynthesisError::noSpeechGenerated() {
    return {Case::noSpeechGenerated, "", "The language model produced no speech tokens"};
}

NeuTtsSynthesisError NeuTtsSynthesisError::noCandidateToken() {
    return {Case::noCandidateToken, "", "The language model gave no token that can be sampled"};
}

}  // namespace vocalith
