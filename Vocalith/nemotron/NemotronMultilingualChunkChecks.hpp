#pragma once
// What the multilingual recognizer checks of a chunk before it decodes a frame of it: that the
// stream is ready (its models and states loaded, its prompt one of the model's), and that the
// encoder gave the chunk's frames at the model's width and, where a decode path reads it, their
// projection. A model that gives anything else is refused with an error naming the output.
#include <cstdint>
#include <optional>

#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

struct NemotronMultilingualStreamState;
struct NemotronMultilingualStreamingConfig;

struct NemotronMultilingualChunkChecks {
    NemotronMultilingualChunkChecks() = delete;

    // Values a frame of "encoder_proj" holds, as the fused and batched joints take them.
    static constexpr std::int64_t kProjWidth = 640;

    // The encoder's output for one chunk, checked; its values lie in the arrays they were read from.
    struct EncoderFrames {
        platform::coreml::OutputValues<float> encoded;                    // [1, D, T]
        std::optional<platform::coreml::OutputValues<float>> projection;  // [1, >= T, 640], when asked for
        std::int64_t frames = 0;                                          // T
    };

    // Throws ASRError::notInitialized without the models and states a chunk needs, and
    // processingFailed for a prompt id the model does not have.
    static void requireReady(const NemotronMultilingualStreamState& stream);
    // `encoded` as the chunk's frames of `config`, and `encoderProj` (when present and
    // `readProjection`) as their projection. Throws ASRError::processingFailed.
    static EncoderFrames encoderFrames(const NemotronMultilingualStreamingConfig& config,
                                       const platform::coreml::MLMultiArrayPtr& encoded,
                                       const platform::coreml::MLMultiArrayPtr& encoderProj, bool readProjection);
};

}  // namespace vocalith
