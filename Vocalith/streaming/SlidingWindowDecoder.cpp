#include "streaming/SlidingWindowDecoder.hpp"

#include <algorithm>
#include <limits>

#include "asr/AsrManager.hpp"

namespace vocalith {
namespace {

class AsrManagerWindowDecoder final : public SlidingWindowDecoder {
public:
    explicit AsrManagerWindowDecoder(std::shared_ptr<AsrManager> manager) : manager_(std::move(manager)) {}

    SlidingWindowChunkResult transcribeChunk(const std::vector<float>& samples, TdtDecoderState& state,
                                             const std::vector<int>& previousTokens,
                                             const std::vector<std::int64_t>& previousTokenTimestamps,
                                             int globalFrameOffset, bool isLastChunk,
                                             std::optional<Language> language) override {
        // Unknown frames (-1) and frames beyond the integer range stay as the recognizer's ints.
        std::vector<int> frames;
        frames.reserve(previousTokenTimestamps.size());
        for (auto f : previousTokenTimestamps) {
            frames.push_back(f < std::numeric_limits<int>::min() || f > std::numeric_limits<int>::max()
                                 ? -1
                                 : static_cast<int>(f));
        }
        auto chunk = manager_->transcribeChunk(samples, state, previousTokens, frames, globalFrameOffset, isLastChunk,
                                               language);
        return {std::move(chunk.tokens), std::move(chunk.timestamps), std::move(chunk.confidences),
                chunk.encoderSequenceLength, chunk.droppedPreviousTokens};
    }

    ASRResult processTranscriptionResult(const std::vector<int>& tokenIds, const std::vector<int>& frames,
                                         const std::vector<float>& confidences, int encoderSequenceLength,
                                         std::int64_t audioSampleCount, double processingTime) const override {
        return manager_->processTranscriptionResult(tokenIds, frames, confidences, {}, encoderSequenceLength,
                                                    audioSampleCount, processingTime);
    }

    std::size_t unneededPreviousTokens(const std::vector<int>& previousTokens, const std::vector<std::int64_t>& latestFrames,
                                       int globalFrameOffset) const override {
        // A window near the stream's start can reach a token whose frame is unknown (-1).
        if (globalFrameOffset < AsrManager::seamFrameTolerance) return 0;
        const auto reach = std::lower_bound(latestFrames.begin(), latestFrames.end(),
                                            std::int64_t{globalFrameOffset} - AsrManager::seamFrameTolerance);
        return manager_->seamContextStart(previousTokens, static_cast<std::size_t>(reach - latestFrames.begin()));
    }

    std::string convertTokensToText(const std::vector<int>& tokenIds) const override {
        return manager_->convertTokensToText(tokenIds);
    }

    int decoderLayers() const override {
        const auto version = manager_->modelVersion();
        return version && *version == AsrModelVersion::tdtCtc110m ? 1 : 2;
    }

    void cleanup() override { manager_->cleanup(); }

private:
    std::shared_ptr<AsrManager> manager_;
};

}  // namespace

std::shared_ptr<SlidingWindowDecoder> makeAsrManagerWindowDecoder(std::shared_ptr<AsrManager> manager) {
    return std::make_shared<AsrManagerWindowDecoder>(std::move(manager));
}

}  // namespace vocalith
