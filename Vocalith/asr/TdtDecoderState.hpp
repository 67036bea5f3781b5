#pragma once
// What the TDT decoder carries from one audio window to the next, what one window's decode
// returns, and how a duration class becomes frames.
#include <optional>
#include <vector>

#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLMultiArray.hpp"

namespace vocalith {

// A plain copy shares the arrays; `copying` makes an independent one.
struct TdtDecoderState {
    platform::coreml::MLMultiArrayPtr hiddenState;  // Float32 [layers, 1, 640]
    platform::coreml::MLMultiArrayPtr cellState;    // Float32 [layers, 1, 640]
    std::optional<int> lastToken;
    platform::coreml::MLMultiArrayPtr predictorOutput;  // null when it must be recomputed
    std::optional<int> timeJump;

    // Zeroed aligned arrays for the given number of layers; allocation errors propagate.
    explicit TdtDecoderState(int decoderLayers);
    // The same, but an allocation failure ends the program ("Failed to allocate decoder state: ").
    static TdtDecoderState make(int decoderLayers);
    // New arrays with the other state's values, its last token and time jump; no projection.
    static TdtDecoderState copying(const TdtDecoderState& other);

    // Takes "h_out" and "c_out" from a prediction network's output where present.
    void update(const platform::coreml::MLFeatureProvider& output);

    int layerCount() const;

private:
    TdtDecoderState() = default;
};

struct TdtHypothesis {
    float score = 0;  // sum of the emitted confidences
    std::vector<int> tokenIds;
    std::optional<TdtDecoderState> decoderState;
    std::vector<int> timestamps;  // global encoder frame of each emitted token
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    // Decoded but not emitted: they lay before the caller's first frame to emit.
    std::vector<int> withheldTokens;
    std::vector<int> withheldTimestamps;
    std::optional<int> lastToken;

    bool isEmpty() const { return tokenIds.empty(); }
};

struct TdtDurationMapping {
    TdtDurationMapping() = delete;
    // durationBins[index]; an index outside the bins is a processing failure.
    static int mapDurationBin(int index, const std::vector<int>& durationBins);
};

}  // namespace vocalith
