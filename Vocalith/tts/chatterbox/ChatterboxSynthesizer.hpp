#pragma once
// One synthesis of the multilingual Chatterbox engine: text to speech tokens with the T3 prefill
// and stateful decode models (guidance, alignment watch, seeded sampler), then tokens to 24 kHz
// samples with the flow decoder and the HiFT vocoder. A value per call; all state is local.
#include <cstdint>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "tts/SplitMix64.hpp"
#include "tts/chatterbox/ChatterboxModels.hpp"

namespace vocalith {

class ChatterboxSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        int speechTokenCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        int sampledTokenCount = 0;
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxSynthesizer(ChatterboxModels models) : models_(std::move(models)) {}

    Result synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                      float repetitionPenalty, float minP, float topP, std::uint64_t seed) const;
    // The two halves of synthesize: the text's ids with the start and stop tokens, refused when they
    // exceed the prefill window (no model runs, so callers need not hold a lock), then the models.
    std::vector<std::int64_t> textIds(const std::string& text, const std::string& language) const;
    Result synthesizeIds(const std::vector<std::int64_t>& ids, float cfgWeight, float temperature,
                         float repetitionPenalty, float minP, float topP, std::uint64_t seed) const;

    // Changes the logits in place and returns the drawn index.
    static int sample(std::vector<float>& logits, const std::vector<int>& generated, float temperature,
                      float repetitionPenalty, float minP, float topP, SplitMix64& rng);

    // The vocoder output cut to melFrames x 480 samples, its first 480 silenced and the next 480
    // faded in.
    static void finishAudio(std::vector<float>& audio, int melFrames);

private:
    struct Sampling {
        float cfgWeight, temperature, repetitionPenalty, minP, topP;
    };
    // The prefill's guided logits, alignment rows and key/value caches.
    struct Prefilled {
        std::vector<float> logits;
        std::vector<std::vector<float>> alignRows;
        platform::coreml::MLMultiArrayPtr kvK, kvV;
    };
    // The context length of the voice, the ids and their two framing slots; ids must index the table.
    int checkedContextLength(const std::vector<std::int64_t>& ids) const;
    Prefilled runPrefill(const std::vector<std::int64_t>& ids, int contextLength, Result& result) const;
    std::vector<int> decodeSpeechTokens(Prefilled prefilled, int contextLength, std::int64_t textCount,
                                        const Sampling& sampling, SplitMix64& rng, Result& result) const;
    platform::coreml::MLMultiArrayPtr buildPrefillEmbeds(const std::vector<std::int64_t>& textIds) const;
    static std::vector<std::vector<float>> prefillAlignRows(const std::vector<float>& align, int contextLen);
    void fillStepEmbeds(platform::coreml::MLMultiArray& array, int token, int step) const;
    static std::vector<float> decodeAlignRow(const std::vector<float>& align, int contextLen);

    platform::coreml::MLMultiArrayPtr runFlow(const std::vector<int>& speechTokens, SplitMix64& rng) const;
    std::vector<float> runVocoder(const platform::coreml::MLMultiArrayPtr& mel, int melFrames, SplitMix64& rng) const;

    ChatterboxModels models_;
};

}  // namespace vocalith
