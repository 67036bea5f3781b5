#pragma once
// What the sliding-window recognizer needs of the batch recognizer: one window decoded against
// everything kept so far, results built from tokens, and token text.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "asr/ASRResult.hpp"
#include "asr/Language.hpp"
#include "asr/TdtDecoderState.hpp"

namespace vocalith {

class AsrManager;
struct AsrModels;

struct SlidingWindowChunkResult {
    std::vector<int> tokens;           // the window's new tokens
    std::vector<int> frames;           // their encoder frames from the window start
    std::vector<float> confidences;
    int encoderSequenceLength = 0;
    int droppedPreviousCount = 0;      // trailing previous tokens this window decodes anew
};

class SlidingWindowDecoder {
public:
    virtual ~SlidingWindowDecoder() = default;
    // Updates `state` on success.
    virtual SlidingWindowChunkResult transcribeChunk(const std::vector<float>& samples, TdtDecoderState& state,
                                                     const std::vector<int>& previousTokens,
                                                     const std::vector<std::int64_t>& previousTokenTimestamps,
                                                     int globalFrameOffset, bool isLastChunk,
                                                     std::optional<Language> language) = 0;
    virtual ASRResult processTranscriptionResult(const std::vector<int>& tokenIds, const std::vector<int>& frames,
                                                 const std::vector<float>& confidences,
                                                 int encoderSequenceLength, std::int64_t audioSampleCount,
                                                 double processingTime) const = 0;
    virtual std::string convertTokensToText(const std::vector<int>& tokenIds) const = 0;
    // How many of the oldest previous tokens a window that starts at `globalFrameOffset` does not
    // need: transcribeChunk gives the same result without them. `latestFrames` holds the running
    // maximum of the previous tokens' frames. By default the window is given all of them.
    virtual std::size_t unneededPreviousTokens(const std::vector<int>& previousTokens,
                                               const std::vector<std::int64_t>& latestFrames,
                                               int globalFrameOffset) const {
        (void)previousTokens, (void)latestFrames, (void)globalFrameOffset;
        return 0;
    }
    virtual int decoderLayers() const = 0;
    virtual void cleanup() = 0;
};

// The batch recognizer behind the window interface.
std::shared_ptr<SlidingWindowDecoder> makeAsrManagerWindowDecoder(std::shared_ptr<AsrManager> manager);

}  // namespace vocalith
