#pragma once
// Live voice activity: a caller-held state per stream and a hysteresis machine that turns one
// window's probability at a time into at most one speech start or end event.
#include <cstdint>
#include <optional>

#include "vad/VadSegmentation.hpp"
#include "vad/VadTypes.hpp"

namespace vocalith {

struct VadStreamState {
    VadState modelState;
    bool triggered = false;                    // inside speech
    std::optional<std::int64_t> tempEndSample;  // where the current silence inside speech began
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return {}; }
    bool operator==(const VadStreamState&) const = default;
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;  // from the start of the stream, never negative
    std::optional<double> time;    // seconds, only when asked for

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
    bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0.0f;
};

// One step of the machine for a window of `chunkLength` samples with probability `probability`;
// `modelState` is the detector's output state for that window.
VadStreamResult advanceVadStream(const VadStreamState& state, float probability, std::int64_t chunkLength,
                                 const VadState& modelState, float detectorThreshold,
                                 const VadSegmentationConfig& config, bool returnSeconds, int timeResolution);

// round(10^r * sampleIndex / 16000) / 10^r, halves away from zero.
double vadEventTime(std::int64_t sampleIndex, int timeResolution);

}  // namespace vocalith
