#pragma once
// Settings of the Sortformer streaming diarizer: the model to load, chunk geometry, FIFO and
// speaker-cache sizes, feature parameters and cache-compression tuning. Lengths are in encoder
// frames (subsamplingFactor mel frames, 80 ms with the defaults).
#include <cstdint>
#include <optional>

#include "models/DiarizationModelNames.hpp"

namespace vocalith {

struct SortformerConfig {
    using Variant = ModelNames::Sortformer::Variant;
    using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

    // Clamps chunkLen to at least 1, spkcacheLen to hold the silence slots of all four speakers,
    // and spkcacheUpdatePeriod into [chunkLen, fifoLen + chunkLen].
    SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision, std::int64_t chunkLen = 6,
                     std::int64_t chunkLeftContext = 1, std::int64_t chunkRightContext = 7, std::int64_t fifoLen = 40,
                     std::int64_t spkcacheLen = 188, std::int64_t spkcacheUpdatePeriod = 31,
                     float silenceThreshold = 0.2f, std::int64_t spkcacheSilFramesPerSpk = 3,
                     float predScoreThreshold = 0.25f, float scoresBoostLatest = 0.05f, float strongBoostRate = 0.75f,
                     float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f, bool debugMode = false);

    // Presets, one per model variant; defaultConfig() equals fastV2_1().
    static SortformerConfig defaultConfig();
    static SortformerConfig fastV2();
    static SortformerConfig fastV2_1();
    static SortformerConfig balancedV2();
    static SortformerConfig balancedV2_1();
    static SortformerConfig highContextV2();
    static SortformerConfig highContextV2_1();
    static SortformerConfig efficientV2_1();

    // subsamplingFactor * melStride / sampleRate in single precision: 0.08 with the defaults.
    float frameDurationSeconds() const;
    // (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor: 112 with the defaults.
    std::int64_t chunkMelFrames() const;
    // chunkLen * subsamplingFactor: 48 with the defaults.
    std::int64_t coreFrames() const;
    // Same sizes baked into a model file: chunk mel frames, FIFO and speaker-cache lengths.
    bool isCompatible(const SortformerConfig& other) const;

    bool operator==(const SortformerConfig&) const = default;

    std::optional<Variant> modelVariant;
    ModelPrecision precision;
    std::int64_t numSpeakers = 4;
    std::int64_t preEncoderDims = 512;
    std::int64_t subsamplingFactor = 8;
    std::int64_t chunkLen;
    std::int64_t chunkLeftContext;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheLen;
    std::int64_t spkcacheUpdatePeriod;
    std::int64_t spkcacheSilFramesPerSpk;
    bool debugMode;
    std::int64_t sampleRate = 16000;
    std::int64_t melWindow = 400;
    std::int64_t melStride = 160;
    std::int64_t melFeatures = 128;
    float silenceThreshold;
    float predScoreThreshold;
    float scoresBoostLatest;
    float strongBoostRate;
    float weakBoostRate;
    float minPosScoresRate;
    std::int64_t maxIndex = 99999;
};

}  // namespace vocalith
