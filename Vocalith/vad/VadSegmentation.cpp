#include "vad/VadSegmentation.hpp"

#include <algorithm>
#include <cmath>

namespace vocalith {

namespace {

constexpr std::int64_t kChunkSamples = 4096;
constexpr double kRate = 16000.0;

std::int64_t samplesOf(double seconds) { return static_cast<std::int64_t>(std::trunc(seconds * kRate)); }

bool finiteNonNegative(double v) { return std::isfinite(v) && v >= 0.0; }

struct CandidateSilence {
    std::int64_t start;
    std::int64_t duration;
    float minProbability;
};

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeech, double minSilence, double maxSpeech, double padding,
                                             float splitThreshold, std::optional<float> negative, float negativeOffset,
                                             double minSilenceAtMax, bool useMaxPossible)
    : minSpeechDuration(minSpeech),
      minSilenceDuration(minSilence),
      maxSpeechDuration(maxSpeech),
      speechPadding(padding),
      silenceThresholdForSplit(splitThreshold),
      negativeThreshold(negative),
      negativeThresholdOffset(negativeOffset),
      minSilenceAtMaxSpeech(minSilenceAtMax),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossible) {
    if (auto problem = validate()) throw VadSegmentationConfigError(*problem);
}

std::optional<std::string> VadSegmentationConfig::validate() const {
    if (!(silenceThresholdForSplit >= 0.0f && silenceThresholdForSplit <= 1.0f)) {
        return "silenceThresholdForSplit must be between 0 and 1";
    }
    if (!finiteNonNegative(minSpeechDuration)) return "minSpeechDuration must be a finite value of at least 0";
    if (!finiteNonNegative(minSilenceDuration)) return "minSilenceDuration must be a finite value of at least 0";
    if (!finiteNonNegative(speechPadding)) return "speechPadding must be a finite value of at least 0";
    if (!(std::isfinite(negativeThresholdOffset) && negativeThresholdOffset >= 0.0f)) {
        return "negativeThresholdOffset must be a finite value of at least 0";
    }
    if (!finiteNonNegative(minSilenceAtMaxSpeech)) return "minSilenceAtMaxSpeech must be a finite value of at least 0";
    if (!(maxSpeechDuration > 0.0)) return "maxSpeechDuration must be greater than 0";
    if (negativeThreshold && !(*negativeThreshold >= 0.0f && *negativeThreshold <= 1.0f)) {
        return "negativeThreshold must be between 0 and 1";
    }
    return std::nullopt;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    return std::max(baseThreshold - negativeThresholdOffset, 0.01f);
}

float VadSegmentationConfig::onsetThreshold(float detectorThreshold) const {
    if (negativeThreshold) return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
    return detectorThreshold;
}

std::int64_t secondsToSample(double seconds, int sampleRate) {
    // Times made as k / rate come back as k - tiny; a millionth of a sample absorbs that and
    // changes nothing else.
    return static_cast<std::int64_t>(std::trunc(seconds * sampleRate + (seconds >= 0 ? 1e-6 : -1e-6)));
}

std::int64_t VadSegment::startSample(int sampleRate) const { return secondsToSample(startTime, sampleRate); }
std::int64_t VadSegment::endSample(int sampleRate) const { return secondsToSample(endTime, sampleRate); }

VadSampleQuantities VadSampleQuantities::of(const VadSegmentationConfig& config) {
    VadSampleQuantities q{};
    q.minSpeech = samplesOf(config.minSpeechDuration);
    q.padding = samplesOf(config.speechPadding);
    if (std::isfinite(config.maxSpeechDuration)) {
        q.maxSpeech = std::max<std::int64_t>(samplesOf(config.maxSpeechDuration) - kChunkSamples - 2 * q.padding, 0);
    }
    q.minSilence = samplesOf(config.minSilenceDuration);
    q.candidateSilence = samplesOf(config.minSilenceAtMaxSpeech);
    return q;
}

std::vector<SampleRange> detectUnpaddedSpeechRanges(const std::vector<float>& probabilities, std::int64_t length,
                                                    float detectorThreshold, const VadSegmentationConfig& config) {
    std::vector<SampleRange> ranges;
    if (probabilities.empty()) return ranges;
    const float onset = config.onsetThreshold(detectorThreshold);
    const float offset = config.effectiveNegativeThreshold(onset);
    const auto q = VadSampleQuantities::of(config);

    bool triggered = false;
    std::int64_t start = 0;
    std::optional<std::int64_t> silenceStart;
    float lowest = 0.0f;
    std::vector<CandidateSilence> candidates;

    auto endRunAt = [&](std::int64_t end) {
        if (end > start && end - start >= q.minSpeech) ranges.emplace_back(start, std::min(end, length));
    };
    auto stopRun = [&] {
        triggered = false;
        silenceStart.reset();
        lowest = 0.0f;
        candidates.clear();
    };
    // A silent window inside a run: the run ends once the silence reaches the minimum.
    auto silentWindow = [&](std::int64_t x, float p) {
        if (!silenceStart) {
            silenceStart = x;
            lowest = p;
        } else {
            lowest = std::min(lowest, p);
        }
        if (x - *silenceStart >= q.minSilence) {
            endRunAt(*silenceStart);
            stopRun();
        }
    };
    auto chooseCut = [&]() -> std::optional<CandidateSilence> {
        if (candidates.empty()) return std::nullopt;
        std::optional<CandidateSilence> best;
        for (const auto& c : candidates) {
            if (c.minProbability <= config.silenceThresholdForSplit && (!best || c.duration > best->duration)) best = c;
        }
        if (best) return best;
        if (!config.useMaxPossibleSilenceAtMaxSpeech) return candidates.back();
        for (const auto& c : candidates) {
            if (!best || c.duration > best->duration) best = c;
        }
        return best;
    };

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        const std::int64_t x = kChunkSamples * static_cast<std::int64_t>(i);
        if (p >= onset) {
            if (silenceStart && x - *silenceStart > q.candidateSilence) {
                candidates.push_back({*silenceStart, x - *silenceStart, lowest});
            }
            silenceStart.reset();
            lowest = 0.0f;
            if (!triggered) {
                triggered = true;
                start = x;
                continue;
            }
        } else if (!triggered) {
            continue;
        }

        if (q.maxSpeech && x - start > *q.maxSpeech) {
            const auto chosen = chooseCut();
            endRunAt(chosen ? chosen->start : x);
            if (chosen && chosen->start + chosen->duration < x) {
                start = chosen->start + chosen->duration;
                candidates.clear();
                silenceStart.reset();
                lowest = 0.0f;
                if (p < offset) silentWindow(x, p);
            } else {
                stopRun();
            }
            continue;
        }
        if (p >= offset) continue;
        silentWindow(x, p);
    }
    // A run still open at the last window ends at the true audio length.
    if (triggered && start < length && length - start >= q.minSpeech) ranges.emplace_back(start, length);
    return ranges;
}

std::vector<SampleRange> padSpeechRanges(std::vector<SampleRange> ranges, std::int64_t padding, std::int64_t length) {
    if (ranges.empty()) return ranges;
    ranges.front().first = std::max<std::int64_t>(ranges.front().first - padding, 0);
    for (std::size_t j = 0; j + 1 < ranges.size(); ++j) {
        const std::int64_t gap = ranges[j + 1].first - ranges[j].second;
        const std::int64_t share = gap < 2 * padding ? gap / 2 : padding;
        ranges[j].second = std::min(ranges[j].second + share, length);
        ranges[j + 1].first = std::max<std::int64_t>(ranges[j + 1].first - share, 0);
    }
    ranges.back().second = std::min(ranges.back().second + padding, length);
    std::vector<SampleRange> kept;
    kept.reserve(ranges.size());
    for (auto [s, e] : ranges) {
        s = std::clamp<std::int64_t>(s, 0, std::max<std::int64_t>(length, 0));
        e = std::clamp<std::int64_t>(e, s, std::max<std::int64_t>(length, s));
        if (s < e) kept.emplace_back(s, e);
    }
    return kept;
}

std::vector<SampleRange> detectSpeechSampleRanges(const std::vector<float>& probabilities, std::int64_t length,
                                                  float detectorThreshold, const VadSegmentationConfig& config) {
    auto ranges = detectUnpaddedSpeechRanges(probabilities, length, detectorThreshold, config);
    return padSpeechRanges(std::move(ranges), VadSampleQuantities::of(config).padding, length);
}

}  // namespace vocalith
