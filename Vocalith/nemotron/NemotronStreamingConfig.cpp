#include "nemotron/NemotronStreamingConfig.hpp"

#include "nemotron/NemotronMetadata.hpp"

namespace vocalith {

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& metadataFile) {
    const auto m = NemotronMetadata::read(metadataFile, "Invalid metadata.json format");
    sampleRate = m.integer("sample_rate", 16000, nemotron_field::positive);
    melFeatures = m.integer("mel_features", 128, nemotron_field::width);
    chunkMelFrames = m.integer("chunk_mel_frames", 112, nemotron_field::frames);
    chunkMs = m.integer("chunk_ms", 1120, nemotron_field::positive);
    preEncodeCache = m.integer("pre_encode_cache", 9, nemotron_field::cacheFrames);
    totalMelFrames = m.integer("total_mel_frames", 121, nemotron_field::frames);
    vocabSize = m.integer("vocab_size", 1024, nemotron_field::count32);
    blankIdx = m.integer("blank_idx", 1024, nemotron_field::id);
    encoderDim = m.integer("encoder_dim", 1024, nemotron_field::width);
    decoderHidden = m.integer("decoder_hidden", 640, nemotron_field::width);
    decoderLayers = m.integer("decoder_layers", 2, nemotron_field::layers);
    cacheChannelShape = m.integerArray("cache_channel_shape", {1, 24, 70, 1024}, nemotron_field::dimension);
    cacheTimeShape = m.integerArray("cache_time_shape", {1, 24, 1024, 8}, nemotron_field::dimension);
}

std::optional<std::string> NemotronStreamingConfig::validate() const {
    return validateNemotronGeometry({melFeatures, chunkMelFrames, chunkMs, preEncodeCache, totalMelFrames, vocabSize,
                                     blankIdx, encoderDim, decoderHidden, decoderLayers, cacheChannelShape,
                                     cacheTimeShape});
}

}  // namespace vocalith
