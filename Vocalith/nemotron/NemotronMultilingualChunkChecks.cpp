#include "nemotron/NemotronMultilingualChunkChecks.hpp"

#include <string>

#include "asr/ASRError.hpp"
#include "nemotron/NemotronModelCheck.hpp"
#include "nemotron/NemotronMultilingualStreamState.hpp"
#include "nemotron/NemotronTensorHelpers.hpp"

namespace vocalith {

using H = NemotronTensorHelpers;
using platform::coreml::OutputName;

void NemotronMultilingualChunkChecks::requireReady(const NemotronMultilingualStreamState& stream) {
    const auto& models = stream.models;
    const auto& decode = stream.decode;
    if (!models.melExtractor || !models.encoder || !decode.cacheChannel || !decode.cacheTime || !decode.cacheLen ||
        !decode.hState || !decode.cState || !models.tokenizer) {
        throw ASRError::notInitialized();
    }
    // A prompt id picks one of the encoder's prompts; a caller may have set any.
    if (stream.currentPromptId < 0 || stream.currentPromptId >= stream.config.numPrompts) {
        throw ASRError::processingFailed("Prompt id " + std::to_string(stream.currentPromptId) + " is outside the " +
                                         std::to_string(stream.config.numPrompts) + " prompts of the model");
    }
}

NemotronMultilingualChunkChecks::EncoderFrames NemotronMultilingualChunkChecks::encoderFrames(
    const NemotronMultilingualStreamingConfig& config, const platform::coreml::MLMultiArrayPtr& encoded,
    const platform::coreml::MLMultiArrayPtr& encoderProj, bool readProjection) {
    static const OutputName encodedName("Nemotron encoder", "encoded");
    static const OutputName projName("Nemotron encoder", "encoder_proj");
    NemotronModelCheck::requireChunkFrames(*encoded, config.chunkMelFrames, config.encoderFramesPerChunk());
    EncoderFrames checked{H::checkedFloats(encoded, encodedName, {1, config.encoderDim, platform::coreml::anyOrEmpty}),
                          std::nullopt, 0};
    checked.frames = checked.encoded.dim(2);
    // The projection is read only by the paths that take it, and then for every frame.
    if (encoderProj && readProjection) {
        checked.projection =
            H::checkedFloats(encoderProj, projName, {1, platform::coreml::atLeast(checked.frames), kProjWidth});
    }
    return checked;
}

}  // namespace vocalith
