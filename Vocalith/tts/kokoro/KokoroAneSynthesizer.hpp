#pragma once
// Feeds token ids and a voice style through the seven Kokoro stages in order and returns 24 kHz
// mono samples. Stateless; between stages it only repacks tensors, turns predicted durations into
// frame counts and enforces the frame cap.
#include <cstdint>
#include <vector>

#include "tts/kokoro/KokoroAneSynthesisResult.hpp"

namespace vocalith {

class KokoroAneModelStore;

struct KokoroAneSynthesizer {
    // Throws KokoroAneError (invalidVoicePack, predictionFailed, unexpectedOutputShape,
    // nonFiniteModelOutput, acousticFramesExceedCap), the store's errors, and the platform's
    // CancellationError when the current task is cancelled between stages.
    static KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds,
                                               const std::vector<float>& styleS, const std::vector<float>& styleTimbre,
                                               float speed, KokoroAneModelStore& store);

    // Rounded half away from zero, clamped to 1...2000. Throws nonFiniteModelOutput.
    static std::vector<std::int32_t> predictedDurations(const std::vector<float>& values);
};

}  // namespace vocalith
