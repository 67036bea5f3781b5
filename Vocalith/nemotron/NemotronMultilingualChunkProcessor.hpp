#pragma once
// The multilingual recognizer's chunk decoding: energy gate, mel and cache-aware encoder (the
// next chunk's computed ahead on a second thread when its samples are at hand), and the greedy
// token loop over whichever fused or bare decoder and joint models are loaded.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "asr/ASRResult.hpp"

#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"
#include "nemotron/NemotronMultilingualChunkDecoder.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct NemotronMelExtractor;
struct NemotronMultilingualStreamState;

class NemotronMultilingualChunkProcessor : public NemotronMultilingualChunkDecoder {
public:
    // The energy gate's settings; by default the recognizer's (read from the environment once).
    struct Gate {
        float vadRmsThreshold = 0;
        std::int64_t vadHangoverChunks = 2;
        float rescueRmsThreshold = 0.0025f;
        static Gate fromEnvironment();
    };

    // What the mel and encoder stage gives for one chunk.
    struct StageResult {
        platform::coreml::MLMultiArrayPtr encoded, encoderProj, cacheChannel, cacheTime, cacheLen, newMelCache;
    };

    explicit NemotronMultilingualChunkProcessor(Gate gate = Gate::fromEnvironment()) : gate_(gate) {}

    void processChunk(StreamingNemotronMultilingualAsrManager& manager, std::span<const float> chunk,
                      std::optional<std::span<const float>> nextChunk) override;
    void updateRescueSpans(StreamingNemotronMultilingualAsrManager& manager, std::span<const float> chunk,
                           std::int64_t chunkStartFrame) override;
    void closeSpanAndMaybeRescue(StreamingNemotronMultilingualAsrManager& manager) override;

    // The mel and encoder stage on captured inputs only, for the look-ahead: none when the chunk is
    // quiet under the gate or the encoder lacks an output the next chunk needs.
    static std::optional<StageResult> runPrepAndEncoderPure(
        std::span<const float> samples, const platform::coreml::MLMultiArrayPtr& melCacheForPrepend,
        const platform::coreml::MLMultiArrayPtr& cacheChannel, const platform::coreml::MLMultiArrayPtr& cacheTime,
        const platform::coreml::MLMultiArrayPtr& cacheLen, std::int32_t promptId, std::int64_t totalMelFrames,
        std::int64_t preEncodeCache, const NemotronMelExtractor& melExtractor, const platform::coreml::MLModel& encoder,
        float vadRmsThreshold);

    // Whether a token piece holds a letter, mark or digit of any script.
    static bool containsLexicalContent(const std::string& piece);
    // Splices a re-decoded block into the live lists at the rescued block's first start time.
    static std::pair<std::vector<int>, std::vector<TokenTiming>> mergeRescuedTokens(
        const std::vector<int>& liveIds, const std::vector<TokenTiming>& liveTimings, const std::vector<int>& rescuedIds,
        const std::vector<TokenTiming>& rescuedTimings, const std::set<std::int64_t>& langTagTokenIds,
        double spanStartSec);

    // Root mean square of the samples; 0 for none.
    static float rms(std::span<const float> samples);

    // One decode step on a frame with the per-frame models: the token and the states after it.
    struct Step {
        std::int64_t token;
        platform::coreml::MLMultiArrayPtr h, c;
        // The model's names of the states, for the check when they are taken.
        const platform::coreml::OutputName* hName = nullptr;
        const platform::coreml::OutputName* cName = nullptr;
    };

private:
    using Values = platform::coreml::OutputValues<float>;
    // `encoded` is the checked [1, D, T] encoder output, `encoderProj` the checked [1, >= T, 640]
    // projection when a path reads it.
    void decodeFrames(NemotronMultilingualStreamState& stream, const Values& encoded, const Values* encoderProj,
                      std::int64_t frames,
                      std::int32_t& currentToken, platform::coreml::MLMultiArrayPtr& currentH,
                      platform::coreml::MLMultiArrayPtr& currentC, std::vector<int>& newTokens);
    // Scores K frames at once against the current token's prediction; only frames that hold a
    // token are decoded one by one.
    void runSpeculativeBlankDecode(NemotronMultilingualStreamState& stream, const Values& encoded,
                                   const Values& encoderProj, std::int64_t frames,
                                   std::int32_t& currentToken, platform::coreml::MLMultiArrayPtr& currentH,
                                   platform::coreml::MLMultiArrayPtr& currentC, std::vector<int>& newTokens);
    Step decodeStep(NemotronMultilingualStreamState& stream, const platform::coreml::MLMultiArrayPtr& step,
                    const platform::coreml::MLMultiArrayPtr& projStep, std::int32_t currentToken,
                    const platform::coreml::MLMultiArrayPtr& currentH, const platform::coreml::MLMultiArrayPtr& currentC,
                    bool noPrealloc, bool drain);
    void emit(NemotronMultilingualStreamState& stream, int token, std::int64_t frameInChunk);
    void rescueDecode(StreamingNemotronMultilingualAsrManager& manager, const std::vector<float>& span,
                      std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    // The span from fresh model state (the forced prefix applied), padded to whole chunks and one
    // chunk more; the tokens it finds are appended to the transcript.
    void decodeSpanFresh(StreamingNemotronMultilingualAsrManager& manager, const std::vector<float>& span,
                         std::int64_t spanStartFrame);

    Gate gate_;
};

}  // namespace vocalith
