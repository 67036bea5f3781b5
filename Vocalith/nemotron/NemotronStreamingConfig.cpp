#include "nemotron/NemotronStreamingConfig.hpp"

#include "nemotron/NemotronMetadata.hpp"

namespace vocalith {

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& metadataFile) {
    const auto m = NemotronMetadata::read(metadataFile, "Invalid metadata.json format");
    sampleRate = m.integer("sample_rate", 16000);
    melFeatures = m.integer("mel_features", 128);
    chunkMelFrames = m.integer("chunk_mel_frames", 112);
    chunkMs = m.integer("chunk_ms", 1120);
    preEncodeCache = m.integer("pre_encode_cache", 9);
    totalMelFrames = m.integer("total_mel_frames", 121);
    vocabSize = m.integer("vocab_size", 1024);
    blankIdx = m.integer("blank_idx", 1024);
    encoderDim = m.integer("encoder_dim", 1024);
    decoderHidden = m.integer("decoder_hidden", 640);
    decoderLayers = m.integer("decoder_layers", 2);
    cacheChannelShape = m.integerArray("cache_channel_shape", {1, 24, 70, 1024});
    cacheTimeShape = m.integerArray("cache_time_shape", {1, 24, 1024, 8});
}

std::optional<std::string> NemotronStreamingConfig::validate() const {
    return validateNemotronGeometry({melFeatures, chunkMelFrames, chunkMs, preEncodeCache, totalMelFrames, vocabSize,
                                     blankIdx, encoderDim, decoderHidden, decoderLayers, cacheChannelShape,
                                     cacheTimeShape});
}

}  // namespace vocalith
