#include "nemotron/NemotronMetadata.hpp"

#include "nemotron/NemotronGeometry.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "asr/ASRError.hpp"
#include "models/CacheFault.hpp"

namespace vocalith {

namespace {

// A field's refusal is the folder's fault; a file that cannot be read says nothing against it.
[[noreturn]] void refuse(const tavro::JsonFileError& e) {
    if (e.contentDamaged()) throwDamagedCacheFile(ASRError::processingFailed(e.what()));
    throw ASRError::processingFailed(e.what());
}

}  // namespace

NemotronMetadata NemotronMetadata::read(const std::filesystem::path& file, const std::string& invalidFormatMessage) {
    try {
        auto doc = tavro::JsonDocument::read(file, tavro::input_kind::metadata);
        if (!doc.root().is_object()) throwDamagedCacheFile(ASRError::processingFailed(invalidFormatMessage));
        return NemotronMetadata(std::move(doc));
    } catch (const tavro::JsonFileError& e) {
        refuse(e);
    }
}

std::int64_t NemotronMetadata::integer(const std::string& key, std::int64_t fallback, tavro::IntRange range) const {
    try {
        return doc_.fields().integerOr(key, fallback, range);
    } catch (const tavro::JsonFileError& e) {
        refuse(e);
    }
}

std::vector<std::int64_t> NemotronMetadata::integerArray(const std::string& key, std::vector<std::int64_t> fallback,
                                                         tavro::IntRange range) const {
    try {
        if (auto values = doc_.fields().integers(key, range, 4096)) return *values;
        return fallback;
    } catch (const tavro::JsonFileError& e) {
        refuse(e);
    }
}

std::optional<std::map<std::string, std::int64_t>> NemotronMetadata::table(const std::string& key,
                                                                          tavro::IntRange range) const {
    try {
        const auto object = doc_.fields().object(key);
        if (!object) return std::nullopt;
        std::map<std::string, std::int64_t> out;
        for (const auto& [name, value] : object->raw().items()) {
            out.emplace(name, object->integerValue(value, object->path(name), range));
        }
        return out;
    } catch (const tavro::JsonFileError& e) {
        refuse(e);
    }
}

namespace {

std::optional<std::string> checkShape(const char* name, const std::vector<std::int64_t>& shape) {
    if (shape.empty()) return std::string(name) + " is empty";
    std::int64_t count = 1;
    for (auto d : shape) {
        if (d <= 0) return std::string(name) + " has a dimension that is not positive";
        // Caches are made from the shape before any model is run with them: far above a real
        // model's (under 2 million values), far below what would exhaust memory.
        if (count > (std::int64_t(1) << 26) / d) return std::string(name) + " holds more than 67108864 values";
        count *= d;
    }
    return std::nullopt;
}

}  // namespace

void NemotronGeometry::readGeometry(const NemotronMetadata& m, const Fallbacks& f) {
    sampleRate = m.integer("sample_rate", 16000, nemotron_field::positive);
    melFeatures = m.integer("mel_features", 128, nemotron_field::width);
    chunkMelFrames = m.integer("chunk_mel_frames", f.chunkMelFrames, nemotron_field::frames);
    chunkMs = m.integer("chunk_ms", f.chunkMs.value_or(chunkMelFrames * 10), nemotron_field::positive);
    preEncodeCache = m.integer("pre_encode_cache", 9, nemotron_field::cacheFrames);
    totalMelFrames = m.integer("total_mel_frames", f.totalMelFrames.value_or(chunkMelFrames + 9), nemotron_field::frames);
    vocabSize = m.integer("vocab_size", f.vocabSize, nemotron_field::count32);
    blankIdx = m.integer("blank_idx", f.blankIdx.value_or(vocabSize), nemotron_field::id);
    encoderDim = m.integer("encoder_dim", 1024, nemotron_field::width);
    decoderHidden = m.integer("decoder_hidden", 640, nemotron_field::width);
    decoderLayers = m.integer("decoder_layers", 2, nemotron_field::layers);
    cacheChannelShape = m.integerArray("cache_channel_shape", f.cacheChannelShape, nemotron_field::dimension);
    cacheTimeShape = m.integerArray("cache_time_shape", {1, 24, 1024, 8}, nemotron_field::dimension);
}

std::optional<std::string> NemotronGeometry::validateGeometry() const {
    const NemotronGeometry& g = *this;
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    // Far beyond any real model; keeps chunkSamples and every buffer size well inside int range.
    constexpr std::int64_t maxFrames = 1 << 20;
    constexpr std::int64_t maxWidth = 1 << 16;
    constexpr std::int64_t maxWindow = 1 << 24;
    // The mel front end and every chunk run at 16 kHz; a model for another rate would hear the
    // audio at the wrong speed.
    if (g.sampleRate != 16000) return "sample_rate must be 16000, the rate the recognizer runs at";
    if (g.melFeatures <= 0 || g.melFeatures > maxWidth) return "mel_features must be between 1 and 65536";
    if (g.chunkMelFrames <= 0 || g.chunkMelFrames > maxFrames) return "chunk_mel_frames must be between 1 and 1048576";
    if (g.chunkMs <= 0) return "chunk_ms must be positive";
    if (g.totalMelFrames <= 0 || g.totalMelFrames > maxFrames) return "total_mel_frames must be between 1 and 1048576";
    // The encoder's mel window is made for every chunk.
    if (g.melFeatures * g.totalMelFrames > maxWindow) return "mel_features x total_mel_frames must be at most 16777216";
    if (g.preEncodeCache < 0 || g.preEncodeCache >= g.totalMelFrames) {
        return "pre_encode_cache must be at least 0 and smaller than total_mel_frames";
    }
    // The encoder's window is the carried frames followed by the chunk's: a chunk longer than its
    // place drops the audio past it, a shorter one leaves zeros the encoder takes for silence.
    if (g.totalMelFrames - g.preEncodeCache != g.chunkMelFrames) {
        return "chunk_mel_frames (" + std::to_string(g.chunkMelFrames) + ") must be total_mel_frames (" +
               std::to_string(g.totalMelFrames) + ") less pre_encode_cache (" + std::to_string(g.preEncodeCache) + ")";
    }
    if (g.vocabSize <= 0 || g.vocabSize > int32Max) return "vocab_size must be positive";
    if (g.blankIdx < 0 || g.blankIdx > int32Max) return "blank_idx must be a non-negative 32-bit id";
    // The joint scores the vocabulary and the blank after it: a blank past them never ends a frame.
    if (g.blankIdx > g.vocabSize) return "blank_idx must be at most vocab_size";
    if (g.encoderDim <= 0 || g.encoderDim > maxWidth) return "encoder_dim must be between 1 and 65536";
    if (g.decoderHidden <= 0 || g.decoderHidden > maxWidth) return "decoder_hidden must be between 1 and 65536";
    if (g.decoderLayers <= 0 || g.decoderLayers > 1024) return "decoder_layers must be between 1 and 1024";
    if (auto e = checkShape("cache_channel_shape", g.cacheChannelShape)) return e;
    if (auto e = checkShape("cache_time_shape", g.cacheTimeShape)) return e;
    return std::nullopt;
}

}  // namespace vocalith
