// Where the windows of long audio lie: window and stride arithmetic, the end of speech, window
// starts on a regular grid or moved into nearby silence, and the decode of one window.
#include <algorithm>
#include <cmath>
#include <limits>

#include "asr/ASRConstants.hpp"
#include "asr/AsrManager.hpp"
#include "asr/ChunkProcessor.hpp"

namespace vocalith {

namespace {
constexpr std::int64_t kWindowLimit = 240000;
constexpr std::int64_t kHeadroom = 160;
constexpr std::int64_t kCoverageMargin = 7680;
constexpr std::int64_t kEnergyHalfWindow = 1280;
constexpr float kClearSilenceRatio = 0.05f;
constexpr float kNarrowAcceptanceRatio = 0.35f;
constexpr float kLoudnessRatio = 0.8f;
constexpr float kSpeechThreshold = 0.0005f;
constexpr float kWarmupSilenceThreshold = 0.003f;
constexpr std::int64_t kWarmupSilenceLength = 3200;
constexpr std::int64_t kWarmupScanCap = 8000;

float meanSquare(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    float sum = 0;
    for (float s : samples) sum += s * s;
    return sum / static_cast<float>(samples.size());
}
}  // namespace

std::vector<float> ChunkProcessor::readSamples(std::int64_t offset, std::int64_t count) const {
    std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    if (!buffer.empty()) sampleSource->copySamples(buffer.data(), offset, count);
    return buffer;
}

float ChunkProcessor::rangeEnergy(std::int64_t from, std::int64_t to) const {
    if (to <= from) return 0;
    return meanSquare(readSamples(from, to - from));
}

std::int64_t ChunkProcessor::overlapSamples(std::int64_t chunkSamples) const {
    const auto wanted = static_cast<std::int64_t>(overlapSeconds * 16000.0);
    return std::min(chunkSamples / 2, wanted) / frameSamples * frameSamples;
}

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    ChunkLayout layout;
    const std::int64_t context = melChunkContext ? melContextSamples : 0;
    layout.chunkSamples = std::max(kWindowLimit - kHeadroom - context, frameSamples) / frameSamples * frameSamples;
    layout.strideSamples =
        std::max(layout.chunkSamples - overlapSamples(layout.chunkSamples), frameSamples) / frameSamples * frameSamples;
    layout.melContextSamples = context;
    layout.warmupPrefixSamples = (!melChunkContext && modelVersion == AsrModelVersion::v3)
                                     ? static_cast<std::int64_t>(noMelWarmupPrefixFrames) * frameSamples
                                     : 0;
    return layout;
}

std::int64_t ChunkProcessor::speechEndSamples() const {
    // Blocks are aligned to the end of the recording; the earliest may be short.
    std::int64_t end = totalSamples;
    while (end >= 1) {
        const std::int64_t blockStart = std::max<std::int64_t>(end - frameSamples, 0);
        if (std::sqrt(rangeEnergy(blockStart, end)) >= kSpeechThreshold) return end;
        end = blockStart;
    }
    return totalSamples;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    for (std::int64_t k = 1; strideSamples > 0 && k * strideSamples < totalSamples; ++k) {
        starts.push_back({k * strideSamples, false});
    }
    return starts;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
    return rangeEnergy(std::max<std::int64_t>(centeredAt - halfWindowSamples, 0),
                       std::min(centeredAt + halfWindowSamples, totalSamples));
}

ChunkProcessor::BoundaryCandidate ChunkProcessor::bestBoundaryCandidate(std::int64_t targetFrame,
                                                                        std::int64_t searchRadiusFrames,
                                                                        std::int64_t previousStart,
                                                                        std::int64_t latestCoveredStart,
                                                                        std::int64_t halfEnergyWindowSamples) const {
    const std::int64_t defaultStart =
        std::min(std::max(targetFrame * frameSamples, previousStart + frameSamples), latestCoveredStart);
    const std::int64_t lo = std::max<std::int64_t>(targetFrame - searchRadiusFrames, 1);
    const std::int64_t hi = std::min(targetFrame + searchRadiusFrames, (totalSamples - 1) / frameSamples);
    std::vector<float> scores;
    std::optional<BoundaryCandidate> best;
    for (std::int64_t f = lo; f <= hi; ++f) {
        const std::int64_t candidate = f * frameSamples;
        if (candidate <= previousStart || candidate > latestCoveredStart) continue;
        const float score = boundaryEnergyScore(candidate, halfEnergyWindowSamples);
        scores.push_back(score);
        if (!best || score < best->score) best = BoundaryCandidate{candidate, score, 0};
    }
    if (!best) return {defaultStart, std::numeric_limits<float>::max(), 0};
    std::sort(scores.begin(), scores.end());
    best->medianScore = scores[scores.size() / 2];
    return *best;
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at) const {
    std::int64_t scanned = 0;
    while (true) {
        const std::int64_t left = totalSamples - (at + scanned);
        const std::int64_t block = std::min({std::int64_t{320}, kWarmupScanCap - scanned, left});
        if (block <= 0) return true;
        const std::int64_t from = at + scanned;
        if (std::sqrt(rangeEnergy(from, from + block)) >= kWarmupSilenceThreshold) return true;
        scanned += block;
        if (scanned >= kWarmupSilenceLength) return false;
    }
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(
    std::int64_t chunkSamples, std::int64_t strideSamples, bool canUseWarmupPrefix) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (strideSamples >= totalSamples || strideSamples <= 0) return starts;
    std::int64_t previous = 0;
    for (std::int64_t target = strideSamples; target < totalSamples; target += strideSamples) {
        const std::int64_t targetFrame = target / frameSamples;
        const std::int64_t latest = previous + chunkSamples - kCoverageMargin;
        const std::int64_t fallback = std::min(std::max(targetFrame * frameSamples, previous + frameSamples), latest);

        const BoundaryCandidate wide = bestBoundaryCandidate(targetFrame, 50, previous, latest, kEnergyHalfWindow);
        const bool clearSilence = wide.medianScore > 0 ? wide.score <= kClearSilenceRatio * wide.medianScore
                                                       : wide.score <= 0;
        std::int64_t start = 0;
        bool warmup = false;
        if (clearSilence) {
            start = wide.start;
            if (canUseWarmupPrefix) {
                warmup = shouldUseWarmupPrefix(wide.start);
                if (wide.medianScore > 0 && warmup && wide.start < fallback &&
                    wide.start + chunkSamples - kCoverageMargin < totalSamples) {
                    const float a = boundaryEnergyScore(fallback, kEnergyHalfWindow);
                    const float b = boundaryEnergyScore(wide.start + chunkSamples - kCoverageMargin, kEnergyHalfWindow);
                    // Loud on both sides: the silence gains nothing over the grid position.
                    if (a > kLoudnessRatio * wide.medianScore && b > kLoudnessRatio * wide.medianScore) {
                        start = fallback;
                        warmup = false;
                    }
                }
            }
        } else {
            const BoundaryCandidate narrow =
                bestBoundaryCandidate(targetFrame, 6, previous, latest, kEnergyHalfWindow);
            const bool accepted = narrow.medianScore > 0 ? narrow.score <= kNarrowAcceptanceRatio * narrow.medianScore
                                                         : narrow.score <= 0;
            start = accepted ? narrow.start : fallback;
        }
        if (start <= previous) start = std::min(totalSamples, previous + strideSamples);
        starts.push_back({start, warmup});
        previous = start;
    }
    return starts;
}

std::int64_t ChunkProcessor::lastChunkWarmupSamples(std::int64_t chunkStart, std::int64_t defaultWarmupSamples,
                                                    std::int64_t chunkSamples, std::int64_t totalSamples,
                                                    std::int64_t speechEndSamples) {
    const std::int64_t span = std::max(chunkSamples - defaultWarmupSamples, frameSamples);
    const std::int64_t remainingSpeech = std::min(totalSamples, speechEndSamples) - chunkStart;
    if (chunkStart + span < totalSamples || chunkStart <= 0 || remainingSpeech <= 0) return defaultWarmupSamples;
    const std::int64_t spareFrames = (chunkSamples - remainingSpeech) / frameSamples;
    if (spareFrames <= 0) return defaultWarmupSamples;
    return std::max(defaultWarmupSamples,
                    std::min(spareFrames * frameSamples, chunkStart / frameSamples * frameSamples));
}

ChunkProcessor::WindowTokens ChunkProcessor::transcribeChunk(const std::vector<float>& samples,
                                                             std::int64_t contextSamples, std::int64_t chunkStart,
                                                             bool isLastChunk, AsrManager& manager,
                                                             TdtDecoderState& decoderState, int maxModelSamples,
                                                             std::optional<Language> language,
                                                             std::optional<int> emitTokensAfterFrame,
                                                             std::optional<int> initialTimeIndexOverride) {
    if (samples.empty()) return {};
    std::vector<float> padded = samples;
    if (static_cast<std::int64_t>(padded.size()) < maxModelSamples) {
        padded.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
    }
    const auto original = static_cast<std::int64_t>(samples.size());
    const auto actualFrames = static_cast<int>((original - contextSamples + frameSamples - 1) / frameSamples);
    AsrManager::InferenceResult result = manager.executeMLInferenceWithTimings(
        padded, static_cast<int>(original), actualFrames, decoderState, static_cast<int>(contextSamples / frameSamples),
        isLastChunk, static_cast<int>(chunkStart / frameSamples), language, emitTokensAfterFrame,
        initialTimeIndexOverride);
    if (result.hypothesis.tokenIds.empty() || result.encoderSequenceLength == 0) return {};
    TdtHypothesis& h = result.hypothesis;
    return {std::move(h.tokenIds), std::move(h.timestamps), std::move(h.tokenConfidences),
            std::move(h.tokenDurations)};
}

}  // namespace vocalith
