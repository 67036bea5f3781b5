#pragma once
// One synthesis of the Chatterbox Nano engine: text to speech tokens with the T3 prefill and
// stateful decode models and a seeded top-k / top-p sampler, then the tokens plus three silence
// tokens to 24 kHz samples with the flow model and the HiFT vocoder of the loaded capacity. A value
// per call; all state is local.
#include <cstdint>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "tts/SplitMix64.hpp"
#include "tts/chatterbox/ChatterboxNanoModels.hpp"

namespace vocalith {

class ChatterboxNanoSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        std::int64_t speechTokenCount = 0;  // handed to the flow after the prompt, silence included
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t sampledTokenCount = 0;  // drawn in the loop, a drawn stop token included
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxNanoSynthesizer(ChatterboxNanoModels models) : models_(std::move(models)) {}

    Result synthesize(const std::string& text, float temperature, std::int64_t topK, float topP,
                      float repetitionPenalty, std::uint64_t seed) const;
    // The two halves of synthesize: the text's ids, refused when they exceed the prefill window (no
    // model runs, so callers need not hold a lock), then the models.
    std::vector<std::int64_t> textIds(const std::string& text) const;
    Result synthesizeIds(const std::vector<std::int64_t>& ids, float temperature, std::int64_t topK, float topP,
                         float repetitionPenalty, std::uint64_t seed) const;

    // Filters and scales the logits in place and returns the drawn index.
    static std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                               float temperature, std::int64_t topK, float topP, float repetitionPenalty,
                               SplitMix64& rng);

private:
    platform::coreml::MLMultiArrayPtr buildPrefillEmbeds(const std::vector<std::int64_t>& textIds) const;
    void fillStepEmbeds(platform::coreml::MLMultiArray& array, std::int64_t token) const;
    platform::coreml::MLMultiArrayPtr runFlow(const std::vector<std::int32_t>& speechTokens, SplitMix64& rng) const;
    std::vector<float> runVocoder(const platform::coreml::MLMultiArrayPtr& mel, std::int64_t melFrames,
                                  SplitMix64& rng) const;

    ChatterboxNanoModels models_;
};

}  // namespace vocalith
