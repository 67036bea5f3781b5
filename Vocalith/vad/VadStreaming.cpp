#include "vad/VadStreaming.hpp"

#include <algorithm>
#include <cmath>

namespace vocalith {

double vadEventTime(std::int64_t sampleIndex, int timeResolution) {
    const double scale = std::pow(10.0, timeResolution);
    return std::round(scale * static_cast<double>(sampleIndex) / 16000.0) / scale;
}

VadStreamResult advanceVadStream(const VadStreamState& state, float p, std::int64_t n, const VadState& modelState,
                                 float detectorThreshold, const VadSegmentationConfig& config, bool returnSeconds,
                                 int timeResolution) {
    const float onset = config.onsetThreshold(detectorThreshold);
    const float offset = config.effectiveNegativeThreshold(onset);
    const auto q = VadSampleQuantities::of(config);
    const std::int64_t processed = state.processedSamples + n;

    VadStreamResult result;
    result.probability = p;
    result.state = state;
    result.state.modelState = modelState;
    result.state.processedSamples = processed;
    auto& next = result.state;

    auto emit = [&](VadStreamEvent::Kind kind, std::int64_t index) {
        VadStreamEvent event;
        event.kind = kind;
        event.sampleIndex = std::max<std::int64_t>(index, 0);
        if (returnSeconds) event.time = vadEventTime(event.sampleIndex, timeResolution);
        result.event = event;
    };

    if (p >= onset) {
        next.tempEndSample.reset();
        if (!state.triggered) {
            next.triggered = true;
            emit(VadStreamEvent::Kind::speechStart, processed - q.padding - n);
        }
    } else if (p < offset && state.triggered) {
        if (!next.tempEndSample) next.tempEndSample = processed;
        if (processed - *next.tempEndSample >= q.minSilence) {
            const std::int64_t end = *next.tempEndSample + q.padding - n;
            next.triggered = false;
            next.tempEndSample.reset();
            emit(VadStreamEvent::Kind::speechEnd, end);
        }
    }
    return result;
}

}  // namespace vocalith
