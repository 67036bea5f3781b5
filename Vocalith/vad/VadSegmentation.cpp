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

namespace {

// The runs of speech over the windows' probabilities, one window at a time: a run opens at the
// onset, closes after enough silence, and one past the longest allowed is cut at its best silence.
class SpeechRuns {
public:
    SpeechRuns(std::int64_t length, float onset, float offset, const VadSegmentationConfig& config)
        : length_(length), onset_(onset), offset_(offset), config_(config), q_(VadSampleQuantities::of(config)) {}

    // The window starting at sample `x`, with speech probability `p`.
    void window(std::int64_t x, float p) {
        if (p >= onset_) {
            if (silenceStart_ && x - *silenceStart_ > q_.candidateSilence)
                candidates_.push_back({*silenceStart_, x - *silenceStart_, lowest_});
            silenceStart_.reset();
            lowest_ = 0.0f;
            if (!triggered_) {
                triggered_ = true;
                start_ = x;
                return;
            }
        } else if (!triggered_) {
            return;
        }
        if (q_.maxSpeech && x - start_ > *q_.maxSpeech) {
            cutLongRun(x, p);
            return;
        }
        if (p >= offset_) return;
        silentWindow(x, p);
    }

    // The ranges found; a run still open at the last window ends at the true audio length.
    std::vector<SampleRange> finish() && {
        if (triggered_ && start_ < length_ && length_ - start_ >= q_.minSpeech) ranges_.emplace_back(start_, length_);
        return std::move(ranges_);
    }

private:
    void endRunAt(std::int64_t end) {
        if (end > start_ && end - start_ >= q_.minSpeech) ranges_.emplace_back(start_, std::min(end, length_));
    }

    void stopRun() {
        triggered_ = false;
        silenceStart_.reset();
        lowest_ = 0.0f;
        candidates_.clear();
    }

    // A silent window inside a run: the run ends once the silence reaches the minimum.
    void silentWindow(std::int64_t x, float p) {
        if (!silenceStart_) {
            silenceStart_ = x;
            lowest_ = p;
        } else {
            lowest_ = std::min(lowest_, p);
        }
        if (x - *silenceStart_ >= q_.minSilence) {
            endRunAt(*silenceStart_);
            stopRun();
        }
    }

    // The run has grown past the longest allowed at window `x`: it ends at its chosen silence and
    // the speech after that silence goes on as a new run; without one it ends here.
    void cutLongRun(std::int64_t x, float p) {
        const auto chosen = chooseCut();
        endRunAt(chosen ? chosen->start : x);
        if (chosen && chosen->start + chosen->duration < x) {
            start_ = chosen->start + chosen->duration;
            candidates_.clear();
            silenceStart_.reset();
            lowest_ = 0.0f;
            if (p < offset_) silentWindow(x, p);
        } else {
            stopRun();
        }
    }

    // The longest silence quiet enough to split at; else the last one, or the longest where the
    // configuration asks for it.
    std::optional<CandidateSilence> chooseCut() const {
        if (candidates_.empty()) return std::nullopt;
        std::optional<CandidateSilence> best;
        for (const auto& c : candidates_) {
            if (c.minProbability <= config_.silenceThresholdForSplit && (!best || c.duration > best->duration)) best = c;
        }
        if (best) return best;
        if (!config_.useMaxPossibleSilenceAtMaxSpeech) return candidates_.back();
        for (const auto& c : candidates_) {
            if (!best || c.duration > best->duration) best = c;
        }
        return best;
    }

    const std::int64_t length_;
    const float onset_, offset_;
    const VadSegmentationConfig& config_;
    const VadSampleQuantities q_;
    std::vector<SampleRange> ranges_;
    bool triggered_ = false;
    std::int64_t start_ = 0;
    std::optional<std::int64_t> silenceStart_;
    float lowest_ = 0.0f;
    std::vector<CandidateSilence> candidates_;
};

}  // namespace

std::vector<SampleRange> detectUnpaddedSpeechRanges(const std::vector<float>& probabilities, std::int64_t length,
                                                    float detectorThreshold, const VadSegmentationConfig& config) {
    if (probabilities.empty()) return {};
    const float onset = config.onsetThreshold(detectorThreshold);
    SpeechRuns runs(length, onset, config.effectiveNegativeThreshold(onset), config);
    for (std::size_t i = 0; i < probabilities.size(); ++i)
        runs.window(kChunkSamples * static_cast<std::int64_t>(i), probabilities[i]);
    return std::move(runs).finish();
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
