#pragma once
// The LuxTTS core: a voice prompt (token ids and 24 kHz audio) and the text's token ids become
// 48 kHz speech in the prompt's voice. The text encoder runs once, the flow decoder four times in
// a fixed-step solver, then one of two fixed-length vocoders. Models are read from the store at
// the moment each stage needs them, so a synthesis never holds the store's lock while predicting.
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/AppLogger.hpp"

namespace vocalith {

class LuxTtsModelStore;

struct LuxTtsSynthesisResult {
    std::vector<float> samples;  // mono, 48 kHz, within [-1, 1]
    int sampleRate = 48000;
    std::int64_t promptFrames = 0;     // P: log-mel frames of the (cut) prompt
    std::int64_t generatedFrames = 0;  // G = L - P
    std::int64_t featuresLength = 0;   // L: frames handed to the decoder
};

class LuxTtsSynthesizer {
public:
    LuxTtsSynthesizer(AppLogger logger, std::shared_ptr<LuxTtsModelStore> store);

    // Every failure is a LuxTtsError; nothing is kept between calls except a vocoder the store
    // loaded on the way.
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                     const std::vector<std::int64_t>& textTokenIds,
                                     const std::vector<float>& promptAudio24k, float speed, std::uint64_t seed) const;

    const std::shared_ptr<LuxTtsModelStore>& store() const { return store_; }

private:
    AppLogger logger_;
    std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace vocalith
