#pragma once
// Turns one text into audio with the store's four models: chunking, duration prediction, text
// encoding, the flow-matching loop of the vector estimator and the vocoder, chunks joined with
// fixed silences.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/AppLogger.hpp"
#include "tts/supertonic3/Supertonic3LatentSampler.hpp"
#include "tts/supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "tts/supertonic3/Supertonic3VoiceStyle.hpp"

namespace vocalith {

class Supertonic3ModelStore;

struct Supertonic3Synthesis {
    std::vector<float> samples;  // mono, at the configuration's sample rate
    float duration = 0;          // seconds
};

struct Supertonic3Synthesizer {
    AppLogger logger{"Supertonic3Synthesizer"};
    std::shared_ptr<Supertonic3ModelStore> store;
    Supertonic3UnicodeProcessor processor;
    // The starting noise's source; the system's random source unless a caller sets one.
    Supertonic3LatentSampler::Rng rng = Supertonic3LatentSampler::systemRng();

    // Throws Supertonic3Error; a failing chunk ends the whole call.
    Supertonic3Synthesis synthesize(const std::string& text, const std::string& language,
                                    const Supertonic3VoiceStyle& style, std::int64_t totalSteps, float speed,
                                    float silenceDuration) const;

    static std::vector<float> padRows(const std::vector<float>& values, std::int64_t channels, std::int64_t fromLen,
                                      std::int64_t toLen);
    static std::vector<float> trimRows(const std::vector<float>& values, std::int64_t channels, std::int64_t fromLen,
                                       std::int64_t toLen);

private:
    Supertonic3Synthesis infer(const std::string& text, const std::string& language,
                               const Supertonic3VoiceStyle& style, std::int64_t totalSteps, float speed) const;
};

}  // namespace vocalith
