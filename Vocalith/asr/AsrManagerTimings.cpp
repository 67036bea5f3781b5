// Token timings, result confidence and the removal of tokens repeated across a window seam.
#include <algorithm>
#include <numeric>

#include "asr/ASRConstants.hpp"
#include "asr/AsrManager.hpp"
#include "asr/PieceText.hpp"
#include "asr/SequenceMatcher.hpp"
#include "asr/TdtEmissionDelay.hpp"

namespace vocalith {

namespace {

struct TimedToken {
    int id;
    int timestamp;  // -1 when unknown
};

std::vector<TimedToken> timed(const std::vector<int>& tokens, const std::optional<std::vector<int>>& timestamps) {
    std::vector<TimedToken> out;
    out.reserve(tokens.size());
    const bool paired = timestamps && timestamps->size() == tokens.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) out.push_back({tokens[i], paired ? (*timestamps)[i] : -1});
    return out;
}

}  // namespace

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& tokenIds,
                                                        const std::vector<int>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int>& tokenDurations) const {
    std::lock_guard lock(mutex_);
    const std::size_t tokenCount = tokenIds.size();
    if (tokenCount == 0 || timestamps.size() != tokenCount || confidences.size() != tokenCount) return {};
    const bool durationsGiven = !tokenDurations.empty();
    const std::size_t count = durationsGiven ? std::min(tokenCount, tokenDurations.size()) : tokenCount;

    struct Entry {
        int id;
        int frame;
        float confidence;
        int duration;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({tokenIds[i], timestamps[i], confidences[i], durationsGiven ? tokenDurations[i] : 0});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.frame < b.frame; });

    const std::int64_t delay = TdtEmissionDelay::currentFrames();
    constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    const auto startOf = [&](int frame) {
        return frameSeconds * static_cast<double>(std::max<std::int64_t>(0, frame - delay));
    };

    std::vector<TokenTiming> timings;
    timings.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const double start = startOf(entry.frame);
        double end;
        if (durationsGiven && entry.duration > 0) {
            end = start + std::max(frameSeconds, frameSeconds * entry.duration);
        } else if (i + 1 < entries.size()) {
            end = std::max(startOf(entries[i + 1].frame), start + frameSeconds);
        } else {
            end = start + frameSeconds;
        }
        end = std::max(end, start + 0.001);
        auto it = vocabulary_.find(entry.id);
        std::string text = it != vocabulary_.end() ? it->second : "token_" + std::to_string(entry.id);
        timings.emplace_back(PieceText::replacingWordMarks(text), entry.id, start, end, entry.confidence);
    }
    return timings;
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const {
    if (isEmpty) return ASRConstants::minConfidence;
    if (tokenConfidences.empty() || static_cast<int>(tokenConfidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    const float sum = std::accumulate(tokenConfidences.begin(), tokenConfidences.end(), 0.0f);
    const float mean = sum / static_cast<float>(tokenCount);
    return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

AsrManager::DeduplicationResult AsrManager::removeDuplicateTokenSequence(
    const std::vector<int>& previous, const std::vector<int>& current, int maxOverlap,
    const std::optional<std::vector<int>>& previousTimestamps, const std::optional<std::vector<int>>& currentTimestamps,
    int frameTolerance, const std::optional<std::set<int>>& punctuationTokens) const {
    std::lock_guard lock(mutex_);
    const std::set<int> punctuation =
        punctuationTokens ? *punctuationTokens
                          : std::set<int>(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());

    std::vector<int> trimmed = current;
    std::optional<std::vector<int>> trimmedTimestamps = currentTimestamps;
    int seamRemoved = 0;
    if (!previous.empty() && !trimmed.empty() && previous.back() == trimmed.front() &&
        punctuation.contains(trimmed.front())) {
        trimmed.erase(trimmed.begin());
        if (trimmedTimestamps && !trimmedTimestamps->empty()) trimmedTimestamps->erase(trimmedTimestamps->begin());
        seamRemoved = 1;
    }

    const auto previousTimed = timed(previous, previousTimestamps);
    const auto currentTimed = timed(trimmed, trimmedTimestamps);
    const auto matcher = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        if (a.id != b.id) return false;
        if (a.timestamp < 0 || b.timestamp < 0) return true;
        return std::abs(a.timestamp - b.timestamp) <= frameTolerance;
    };

    if (auto match = SequenceMatcher::findSuffixPrefixMatch(previousTimed, currentTimed,
                                                            static_cast<std::size_t>(std::max(maxOverlap, 0)), matcher)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(match->length));
        return {std::vector<int>(trimmed.begin() + static_cast<std::ptrdiff_t>(match->length), trimmed.end()),
                static_cast<int>(match->length) + seamRemoved};
    }
    const int boundary = config_.tdtConfig.boundarySearchFrames;
    const std::size_t searchLength = std::min<std::size_t>(previous.size(), 15);
    if (auto match = SequenceMatcher::findBoundedSubstringMatch(
            previousTimed, currentTimed, searchLength, static_cast<std::size_t>(std::max(boundary, 0)), matcher)) {
        const std::size_t drop = match->rightStartIndex + match->length;
        logger_.debug("Found duplicate sequence length=" + std::to_string(match->length) +
                      " at currStart=" + std::to_string(match->rightStartIndex) +
                      " (boundarySearch=" + std::to_string(boundary) + ")");
        return {std::vector<int>(trimmed.begin() + static_cast<std::ptrdiff_t>(drop), trimmed.end()),
                static_cast<int>(drop) + seamRemoved};
    }
    return {trimmed, seamRemoved};
}

}  // namespace vocalith
