#pragma once
// The batch Parakeet TDT recognizer. It holds one loaded model bundle and turns audio into an
// ASRResult: up to one model window (240000 samples) itself, longer audio through the chunk
// processor. Public operations run one at a time (they hold the recognizer's lock for their whole
// run; the lock is recursive, so an operation may call the others on its own thread, but another
// thread waits until it ends); worker clones made for long audio are recognizers of their own over
// the same models, each with its own lock.
// A caller cancels a transcription through the stop token of its CancellationScope: it is checked
// before each prediction and at every decode step, and fails the call with CancellationError.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asr/ASRConfig.hpp"
#include "asr/ASRResult.hpp"
#include "asr/AsrModels.hpp"
#include "asr/Language.hpp"
#include "asr/TdtDecoderState.hpp"
#include "asr/Vocabulary.hpp"
#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "models/ProgressEmitter.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioConverter.hpp"

namespace vocalith {

class AsrManager {
public:
    // Which lengths the preprocessor and encoder are told about (see executeMLInferenceWithTimings).
    struct InferenceLengthPolicy {
        int rawValue = 0;
        static constexpr int encoderFull = 1;       // encoder told the full mel length
        static constexpr int preprocessorFull = 2;  // preprocessor told the whole buffer is audio
        static constexpr int trimmedTail = 4;       // the real audio's last stretch cut to whole frames
        bool contains(int option) const { return (rawValue & option) != 0; }
        // Option names joined with "+", or "actual".
        std::string description() const;
        bool operator==(const InferenceLengthPolicy&) const = default;
    };
    // encoderFull, preprocessorFull, trimmedTail, encoderFull+trimmedTail, preprocessorFull+trimmedTail.
    static const std::array<InferenceLengthPolicy, 5>& recoveryPolicies();

    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };

    struct FrameAlignedAudio {
        std::vector<float> samples;
        std::size_t frameAlignedLength = 0;
    };

    struct DeduplicationResult {
        std::vector<int> deduped;
        int removedCount = 0;
    };

    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);
    ~AsrManager();
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // Installs a loaded bundle, replacing whatever was loaded.
    void loadModels(const AsrModels& models);

    // Transcribes 16 kHz mono samples with the caller's decoder state (updated in place by the
    // one-window path) and an optional language hint. Throws ASRError.
    ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt);

    // A PCM buffer: taken as it is when already 16 kHz mono Float32, converted otherwise
    // (conversion errors pass through).
    ASRResult transcribe(const platform::avfoundation::AVAudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt);
    // An audio file in any format the platform reads. With streaming enabled, a file whose
    // estimated sample count exceeds the streaming threshold goes to the disk-backed path, which
    // leaves the decoder state alone. The platform's file errors pass through.
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt);
    // ceil(targetRate / fileRate x frames): the file's length at the engine rate.
    static std::int64_t estimatedSampleCount(double fileSampleRate, std::int64_t fileFrames, int targetSampleRate);

    // The progress fractions of transcriptions longer than one window (a session is opened when
    // none is).
    std::shared_ptr<ProgressStream> transcriptionProgressStream();
    ProgressEmitter& progressEmitter() { return *progressEmitter_; }

    // A recognizer with the same configuration over the same model objects.
    std::unique_ptr<AsrManager> makeWorkerClone() const;

    // Empties the shared array cache in the background; models and states stay.
    void reset();
    // Releases the models; the vocabulary stays.
    void cleanup();

    // One window: preprocessor, encoder and TDT decode, with the empty-decode recovery for v3.
    InferenceResult executeMLInferenceWithTimings(const std::vector<float>& buffer, std::optional<int> originalLength,
                                                  std::optional<int> actualAudioFrames,
                                                  TdtDecoderState& decoderState, int contextFrameAdjustment,
                                                  bool isLastChunk, int globalFrameOffset,
                                                  std::optional<Language> language,
                                                  std::optional<int> emitTokensAfterGlobalFrame,
                                                  std::optional<int> initialTimeIndexOverride);

    // Decodes one encoder output with the decoder of the loaded version.
    TdtHypothesis tdtDecodeWithTimings(const platform::coreml::MLMultiArrayPtr& encoderOutput,
                                       int encoderSequenceLength, int actualAudioFrames,
                                       TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk,
                                       int globalFrameOffset, std::optional<Language> language,
                                       std::optional<int> emitTokensAfterGlobalFrame,
                                       std::optional<int> initialTimeIndexOverride);

    ASRResult processTranscriptionResult(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                         const std::vector<float>& confidences,
                                         const std::vector<int>& tokenDurations, int encoderSequenceLength,
                                         std::int64_t audioSampleCount, double processingTime) const;
    std::string convertTokensToText(const std::vector<int>& tokenIds) const;

    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int>& tokenDurations) const;
    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
    DeduplicationResult removeDuplicateTokenSequence(const std::vector<int>& previous, const std::vector<int>& current,
                                                     int maxOverlap,
                                                     const std::optional<std::vector<int>>& previousTimestamps,
                                                     const std::optional<std::vector<int>>& currentTimestamps,
                                                     int frameTolerance,
                                                     const std::optional<std::set<int>>& punctuationTokens) const;

    // One window of a stream whose earlier windows already produced tokens (frames of the
    // previous window are global; the returned frames are window-relative).
    struct ChunkTranscription {
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        int encoderSequenceLength = 0;
        int droppedPreviousTokens = 0;  // trailing previous tokens the caller removes
    };
    ChunkTranscription transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                       const std::vector<int>& previousTokens,
                                       const std::optional<std::vector<int>>& previousTokenTimestamps,
                                       int globalFrameOffset, bool isLastChunk,
                                       std::optional<Language> language = std::nullopt);

    // Word pieces at a window seam (a leading word mark or space starts a word).
    struct WordEntry {
        std::string core;
        int frame = 0;
        bool operator==(const WordEntry&) const = default;
    };
    struct RedecodePlan {
        std::optional<int> initialTimeIndexOverride;
        std::optional<int> emitTokensAfterFrame;
        bool operator==(const RedecodePlan&) const = default;
    };
    struct SeamDrops {
        int droppedPrevious = 0;
        int droppedCurrent = 0;
        bool operator==(const SeamDrops&) const = default;
    };
    static bool isPunctuationPiece(const std::string& piece);
    static bool startsWordPiece(const std::vector<std::string>& pieces, std::size_t index);
    static std::size_t wordExtent(const std::vector<std::string>& pieces, std::size_t from);
    static std::string wordCore(const std::vector<std::string>& pieces, std::size_t from = 0,
                                std::size_t to = static_cast<std::size_t>(-1));
    static std::vector<WordEntry> words(const std::vector<std::string>& pieces, const std::vector<int>& timestamps,
                                        std::size_t upTo);
    static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
    static std::optional<std::size_t> trailingWordStartIndex(const std::vector<std::string>& pieces);
    static RedecodePlan redecodePlan(bool redecode, const std::vector<int>& previousTokens,
                                     const std::optional<std::vector<int>>& previousTokenTimestamps,
                                     int globalFrameOffset, std::optional<int> lastWordStartFrame);
    // Frames within which a window's seam matches a previous word or token to one of its own.
    static constexpr int seamFrameTolerance = 10;
    // The first of the previous tokens a window's transcribeChunk needs: the window gives the same
    // result for the tokens (and timestamps) from here on as for all of them. `reach` is a bound
    // the caller vouches for: every token before it, and every frame up to it, lies more than
    // seamFrameTolerance frames before the window's first frame. The start keeps the previous
    // window's last word, the fifteen tokens before it that the overlap search reads, and begins
    // where a word does.
    std::size_t seamContextStart(const std::vector<int>& previousTokens, std::size_t reach) const;
    static SeamDrops reconcileFinalWindowSeam(const std::vector<int>& previousTokens,
                                              const std::vector<int>& previousTimestamps, int trailingWordStart,
                                              const std::vector<int>& currentTokens,
                                              const std::vector<int>& currentTimestamps,
                                              const std::vector<std::string>& currentPieces,
                                              const std::vector<std::string>& previousPieces,
                                              const std::vector<std::string>& suppressedPieces,
                                              const std::vector<int>& suppressedTimestamps, int jitterFrames,
                                              int frameTolerance);

    // The trimmedTail policy's length: whole frames of max(length - 3200, 32000).
    static std::int64_t trimmedTailLength(std::int64_t length);
    static FrameAlignedAudio frameAlignedAudio(const std::vector<float>& samples, bool allowAlignment);
    // The provider with "mel_length" set to the number of mel frames; unchanged when it has no
    // rank-3 "mel" or no "mel_length".
    static std::shared_ptr<const platform::coreml::MLFeatureProvider> declaringFullMelLength(
        std::shared_ptr<const platform::coreml::MLFeatureProvider> provider);

    const ASRConfig& config() const { return config_; }
    std::optional<AsrModels> asrModels() const;
    Vocabulary vocabulary() const;
    std::set<int> punctuationTokenIds() const;
    int decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    int parallelChunkConcurrency() const { return config_.parallelChunkConcurrency; }
    bool melChunkContext() const;
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
    bool seamGapRepair() const { return config_.seamGapRepair; }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }
    bool isAvailable() const;
    const AudioConverter& audioConverter() const { return audioConverter_; }

private:
    ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language);
    ASRResult transcribeLongAudio(const std::vector<float>& samples, std::chrono::steady_clock::time_point start,
                                  std::optional<Language> language);
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, std::optional<Language> language);
    // Progress fractions of the chunk processor into this recognizer's emitter.
    std::function<void(double)> progressHandler() const;
    InferenceResult runInference(const std::vector<float>& buffer, std::optional<int> originalLength,
                                 std::optional<int> actualAudioFrames, InferenceLengthPolicy policy,
                                 TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk,
                                 int globalFrameOffset, std::optional<Language> language,
                                 std::optional<int> emitTokensAfterGlobalFrame,
                                 std::optional<int> initialTimeIndexOverride);
    std::shared_ptr<const platform::coreml::MLFeatureProvider> prepareEncoderInput(
        const platform::coreml::MLModel& encoder,
        const std::shared_ptr<const platform::coreml::MLFeatureProvider>& preprocessorOutput,
        const platform::coreml::MLFeatureProvider& originalInput) const;
    void install(const AsrModels& models);
    bool isAvailableLocked() const;
    void startBackground(std::function<void()> task);
    const platform::coreml::MLPredictionOptions& predictionOptions();

    mutable std::recursive_mutex mutex_;
    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<const platform::coreml::MLModel> preprocessorModel_;
    std::shared_ptr<const platform::coreml::MLModel> encoderModel_;
    std::shared_ptr<const platform::coreml::MLModel> decoderModel_;
    std::shared_ptr<const platform::coreml::MLModel> jointModel_;
    std::optional<AsrModels> asrModels_;
    Vocabulary vocabulary_;
    std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
    std::set<int> punctuationTokenIds_;
    std::optional<platform::coreml::MLPredictionOptions> predictionOptions_;
    struct BackgroundTask {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::mutex backgroundMutex_;
    std::vector<BackgroundTask> background_;
};

}  // namespace vocalith
