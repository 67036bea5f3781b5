#pragma once
// The multilingual recognizer's chunk decoding: the energy gate, the mel and cache-aware encoder
// (the next chunk's computed ahead on a second thread when its samples are at hand), the checks of
// its output, and the token search (NemotronMultilingualSpeculativeDecode where its models are
// loaded, else NemotronMultilingualTokenLoop), then the blank-span rescue.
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
#include "nemotron/NemotronMultilingualEnergyGate.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct NemotronMelExtractor;
struct NemotronMultilingualStreamState;

class NemotronMultilingualChunkProcessor : public NemotronMultilingualChunkDecoder {
public:
    using Gate = NemotronMultilingualEnergyGate;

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
        const std::vector<int>& liveIds, const std::vector<TokenTiming>& liveTimings,
        const std::vector<int>& rescuedIds, const std::vector<TokenTiming>& rescuedTimings,
        const std::set<std::int64_t>& langTagTokenIds, double spanStartSec);

private:
    void rescueDecode(StreamingNemotronMultilingualAsrManager& manager, const std::vector<float>& span,
                      std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    // The span from fresh model state (the forced prefix applied), padded to whole chunks and one
    // chunk more; the tokens it finds are appended to the transcript.
    void decodeSpanFresh(StreamingNemotronMultilingualAsrManager& manager, const std::vector<float>& span,
                         std::int64_t spanStartFrame);

    Gate gate_;
};

}  // namespace vocalith
