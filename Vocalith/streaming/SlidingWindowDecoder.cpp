#include "streaming/SlidingWindowDecoder.hpp"

#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"

namespace vocalith {
namespace {

class AsrManagerWindowDecoder final : public SlidingWindowDecoder {
public:
    explicit AsrManagerWindowDecoder(std::shared_ptr<AsrManager> manager) : manager_(std::move(manager)) {}

    SlidingWindowChunkResult transcribeChunk(const std::vector<float>&, TdtDecoderState&, const std::vector<int>&,
                                             const std::vector<std::int64_t>&, int, bool,
                                             std::optional<Language>) override {
        // The batch recognizer does not offer its seam-reconciling window entry point yet.
        throw ASRError::processingFailed("the batch recognizer has no window entry point");
    }

    ASRResult processTranscriptionResult(const std::vector<int>& tokenIds, const std::vector<int>& frames,
                                         const std::vector<float>& confidences, int encoderSequenceLength,
                                         std::int64_t audioSampleCount, double processingTime) const override {
        return manager_->processTranscriptionResult(tokenIds, frames, confidences, {}, encoderSequenceLength,
                                                    audioSampleCount, processingTime);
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
