#pragma once
// A long-lived speaker in one voice: texts are fed in one after another and come out as one
// stream of frames. Every chunk starts from the voice prompt; the Mimi decoder state and the
// random state run on across chunks and texts so the audio has no seam. Runs on the IO path
// (cache tensors) or the state path (cache inside a stateful model).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tts/pockettts/PocketTtsConstantsBundle.hpp"
#include "tts/pockettts/PocketTtsFrameStream.hpp"
#include "tts/pockettts/PocketTtsKVCache.hpp"
#include "tts/pockettts/PocketTtsLanguage.hpp"
#include "tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "tts/pockettts/PocketTtsStateEngine.hpp"
#include "tts/pockettts/PocketTtsVoiceData.hpp"
#include "tts/pockettts/SeededRNG.hpp"

namespace vocalith {

class PocketTtsSession {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    struct IoSetup {
        PocketTtsSynthesizer::KVCacheState voiceKVSnapshot;
        PocketTtsSynthesizer::MimiState mimiState;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        ModelPtr condModel;
        ModelPtr condPrefillModel;  // may be none
        bool useCondPrefill = false;
        ModelPtr stepModel, flowModel, mimiModel;
        PocketTtsLayerKeys condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        PocketTtsLayerKeys flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        std::vector<float> bosEmb;
        float temperature = 0.7f;
        std::uint64_t seed = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        int maxTokensPerChunk = 512;
    };

    struct StateSetup {
        PocketTtsStateModels stateModels;
        PocketTtsVoiceData voiceData;
        PocketTtsSynthesizer::MimiState mimiState;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        ModelPtr mimiModel;
        PocketTtsMimiKeys mimiKeys;
        std::vector<float> bosEmb;  // 32 values
        float temperature = 0.7f;
        std::uint64_t seed = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        int maxTokensPerChunk = 512;
    };

    // Not started yet; throws the token-budget errors.
    static std::shared_ptr<PocketTtsSession> create(IoSetup setup);
    static std::shared_ptr<PocketTtsSession> create(StateSetup setup);
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // One consumer.
    PocketTtsFrameStream& frames() { return frames_; }
    // Dropped silently after finish or cancel.
    void enqueue(std::string text);
    // Texts already enqueued are still spoken.
    void finish();
    // Stops generation and waits until the loop has ended.
    void cancel();

    void start();

    int maxTokensPerChunk() const { return maxTokensPerChunk_; }
    int voiceCachePosition() const { return voiceCachePosition_; }

private:
    // What both setups hand over alike, once the voice cache position is known.
    template <typename Setup>
    void adoptSharedSetup(Setup& setup);
    PocketTtsSession() = default;
    std::optional<std::string> nextText(std::stop_token stop);
    void closeInput();
    void generateLoop(std::stop_token stop);
    void generateChunk(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount, int utteranceIndex,
                       std::stop_token stop);
    void generateChunkStateful(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount,
                               int utteranceIndex, std::stop_token stop);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);
    void deliver(PocketTtsSynthesizer::AudioFrame frame, int chunkIndex, int chunkCount, int utteranceIndex);

    std::shared_ptr<PocketTtsFrameStream::Channel> channel_ = std::make_shared<PocketTtsFrameStream::Channel>();
    PocketTtsFrameStream frames_{channel_};

    std::mutex inputMutex_;
    std::condition_variable_any inputReady_;
    std::deque<std::string> input_;
    bool inputClosed_ = false;

    ModelPtr condModel_, condPrefillModel_, stepModel_, flowModel_, mimiModel_;
    std::optional<PocketTtsLayerKeys> condLayerKeys_, condPrefillLayerKeys_, flowlmLayerKeys_;
    std::optional<PocketTtsMimiKeys> mimiKeys_;
    std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot_;
    std::shared_ptr<const PocketTtsConstantsBundle> constants_;
    std::vector<float> bosEmb_;
    PocketTtsSynthesizer::MimiState mimiState_;
    std::optional<PocketTtsStateModels> stateModels_;
    std::optional<PocketTtsVoiceData> stateVoiceData_;
    std::unique_ptr<PocketTtsStateEngine> stateEngineRef_;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshotRef_;
    bool useCondPrefill_ = false;
    float temperature_ = 0.7f;
    PocketTtsLanguage language_ = PocketTtsLanguage::english;
    int maxTokensPerChunk_ = 512;
    int voiceCachePosition_ = 0;
    std::optional<SeededRNG> rng_;

    std::mutex lifecycleMutex_;
    std::jthread generationThread_;  // last: joined before the fields above go
};

}  // namespace vocalith
