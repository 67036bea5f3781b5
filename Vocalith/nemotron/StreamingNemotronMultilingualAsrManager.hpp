#pragma once
// The multilingual Nemotron cache-aware streaming recognizer: an encoder that takes a language
// prompt, a vocabulary with language-tag tokens, and several decode paths chosen by the models a
// folder holds. One instance holds one model set and one stream at a time.
//
// Operations run one at a time. The partial callback runs inside the call that decoded the chunk:
// it must return quickly. A chunk either completes or leaves the stream as it was, so a failed
// chunk can be decoded again without duplicating tokens.
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "nemotron/NemotronMultilingualChunkDecoder.hpp"
#include "nemotron/NemotronMultilingualStreamState.hpp"
#include "models/DownloadProgress.hpp"
#include "runtime/AppLogger.hpp"
#include "vocabulary/CustomVocabulary.hpp"

namespace platform::avfoundation {
class AVAudioPCMBuffer;
}

namespace vocalith {

class AudioConverter;
class NemotronMultilingualTokenizer;

// One folder's models, configuration and tokenizer loaded once, for any number of recognizers;
// copies share the same read-only models.
struct SharedNemotronMultilingualModels {
    std::shared_ptr<platform::coreml::MLModel> encoder, decoder, joint, decoderJoint, decoderJointArgmax,
        decoderJointNoEncProj, jointNoEncProjBatched;
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    platform::coreml::MLModelConfiguration mlConfiguration;
};

struct NemotronMultilingualDecodeStats {
    std::int64_t tokenCount = 0;
    std::optional<std::string> detectedLanguage;
    std::int64_t processedChunks = 0;
    bool operator==(const NemotronMultilingualDecodeStats&) const = default;
};

class StreamingNemotronMultilingualAsrManager {
public:
    using Callback = std::function<void(const std::string&)>;

    // Without a configuration, models run on CPU and Neural Engine with low-precision GPU
    // accumulation allowed. The chunk decoder does the per-chunk work (by default the package's
    // own, NemotronMultilingualChunkProcessor).
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = {},
        std::shared_ptr<NemotronMultilingualChunkDecoder> chunkDecoder = {});
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    void setChunkDecoder(std::shared_ptr<NemotronMultilingualChunkDecoder> chunkDecoder);

    // Settings.
    void setPartialCallback(Callback callback);
    // The prompt of the code (the default one for none, empty or unknown); seeds the decoder with
    // the language's tag when the forced prefix is on.
    void setLanguage(const std::optional<std::string>& language);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    void setPromptId(std::int32_t promptId);
    std::int64_t promptId() const;
    std::optional<std::string> languageCode() const;
    std::optional<std::string> detectedLanguage() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool value);

    // Loads a model folder ("metadata.json", "encoder", the optional decoder-side models,
    // "tokenizer.json"); compiled bundles are preferred, packages compiled once next to themselves.
    // Every model of an earlier folder is dropped first. Afterwards the prompt follows the language
    // that was set.
    void loadModels(const std::filesystem::path& modelFolder);

    // Shared model sets: one load, many recognizers, each with its own stream state.
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& folder,
        const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt);
    void loadFromShared(const SharedNemotronMultilingualModels& shared);

    // The published variants: one sub-folder per family ("latin" or "multilingual") and chunk
    // length, cached under `baseFolder`/"nemotron-multilingual" (the package's model cache by
    // default). Returns the variant folder.
    static std::string languageDirectory(const std::string& languageCode);
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);
    // Whether a cached variant folder holds every file a load needs, none of them half-written.
    static bool variantIsComplete(const std::filesystem::path& variantFolder);
    static std::filesystem::path downloadVariant(const std::string& languageCode, int chunkMs,
                                                 const std::optional<std::filesystem::path>& baseFolder = std::nullopt,
                                                 const ProgressHandler& progressHandler = {});
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        const std::string& languageCode, int chunkMs, const std::optional<std::filesystem::path>& baseFolder = std::nullopt,
        const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {});

    // Custom vocabulary bias (needs a logits-producing step decoder); rebuilt on every folder load.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    void rebuildVocabularyBias();
    bool vocabularyBiasActive() const;
    // The greedy choice at one decode step: the first largest logit unless a boosted bias
    // candidate beats it strictly.
    std::int64_t selectToken(std::span<const float> logits);
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;
    static std::int64_t selectToken(NemotronMultilingualStreamState& state, std::span<const float> logits);
    static void traceBiasFlip(const NemotronMultilingualStreamState& state, std::int64_t plain, std::int64_t picked,
                              float plainLogit, float pickedLogit);
    static bool parseBiasLogEnabled(const char* value);
    static bool nemotronBiasLogEnabled();

    // Stream lifecycle.
    void reset() noexcept;
    // resetModelStates(), then no rescue span open and its counts zero.
    void resetStates();
    // Zero caches (fill 1) and prediction-network states, a fresh encoder state for a stateful
    // encoder, no mel cache or look-ahead, the blank token.
    void resetModelStates();
    void applyForcedPrefixIfNeeded();
    void appendAudio(const platform::avfoundation::AVAudioPCMBuffer& buffer);
    std::string process(const platform::avfoundation::AVAudioPCMBuffer& audioBuffer);
    std::string process(std::span<const float> samples);
    // Decodes every complete pending chunk, then the rest padded to a chunk, closes an open rescue
    // span and returns the stream's text (tidied when asked).
    std::string finish();
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    NemotronMultilingualDecodeStats lastDecodeStats() const;
    void cleanup() noexcept;

    // Trimmed, first letter capitalised, a full stop ("。" for zh and ja) unless it already ends
    // in a terminal mark; an all-blank text comes back unchanged.
    static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

    // Compute units for one model from the named environment variable ("CPU", "CPU_ONLY",
    // "CPU_AND_GPU", "ALL", "CPU_AND_NE", any case); the base configuration when it is not set
    // or not one of these.
    static platform::coreml::MLModelConfiguration computeUnitOverride(
        const std::string& name, const platform::coreml::MLModelConfiguration& base, const AppLogger& logger);
    // Output backings for every fixed-shape array output except those kept across predictions
    // (fed back, or held for a later chunk); none when no output qualifies.
    static std::optional<platform::coreml::MLPredictionOptions> makePredictionOptions(
        const platform::coreml::MLModel* model);
    // Outputs whose arrays outlive the prediction that made them.
    static const std::vector<std::string>& loopbackOutputNames();
    static const std::vector<std::string>& keptOutputNames();

    // Bundle lookup: the compiled bundle, or the package compiled once and kept next to it.
    std::filesystem::path locateModelBundle(const std::filesystem::path& folder, const std::string& compiled,
                                            const std::string& uncompiled) const;
    std::optional<std::filesystem::path> locateOptionalModelBundle(const std::filesystem::path& folder,
                                                                   const std::string& compiled,
                                                                   const std::string& uncompiled) const;

    // Read access.
    NemotronMultilingualStreamingConfig config() const;
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    NemotronMultilingualDecodeCounters counters() const;
    std::int64_t detectedBlankSpanCount() const;
    std::int64_t blankRescueCount() const;
    std::optional<std::filesystem::path> modelDirectory() const;
    std::size_t pendingSampleCount() const;

    // The state the chunk decoder works on; only valid inside the manager's own operations (the
    // chunk decoder's calls) or while no other call runs.
    NemotronMultilingualStreamState& state() { return s_; }
    const AppLogger& logger() const { return logger_; }
    void resetRescueState();

    // Type-level settings of the chunk decoder, read from the environment once; the parse forms
    // take the variable's value (null when unset).
    static float parseRescueRmsThreshold(const char* value);
    static bool parseBlankRescueEnabled(const char* value);
    static float parseVadRmsThreshold(const char* value);
    static std::int64_t parseVadHangoverChunks(const char* value);
    static float rescueRmsThreshold();
    static bool blankRescueEnabled();
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();

private:
    void loadModelsLocked(const std::filesystem::path& folder);
    // The folder's metadata, checked, as the configuration; every model of an earlier folder dropped.
    void readMetadata(const std::filesystem::path& folder);
    // The encoder, the bare decoder and joint, the most fused decoder-side model and the batched
    // joint that the folder holds.
    void loadModelBundles(const std::filesystem::path& folder);
    // The frames the batched joint scores at once, from its input's shape.
    void readBatchedWidth();
    void logSpeculationChoice() const;
    void loadLogitsStepDecoderForVocabulary();
    void warmupModels();
    // The prediction options and the preallocated step arrays of the loaded models.
    void makeStepResources();
    void resetLocked() noexcept;
    bool loadedForDecoding() const;
    bool rescueTrackingActive() const;
    void decodeChunkAtomically(std::span<const float> chunk, std::optional<std::span<const float>> next);
    // Runs `work` on the stream all or nothing: on failure the stream, the bias match state and
    // the content of a stateful encoder's state are put back as they were.
    void atomically(const std::function<void()>& work);
    NemotronMultilingualChunkDecoder& chunkDecoder();
    void removeTemporaryBundle(const std::filesystem::path& bundle) const;
    // The encoder must declare "encoder_proj" when a path that reads it (`read`) is loaded.
    static void requireProjection(const std::shared_ptr<platform::coreml::MLModel>& encoder, bool read);
    // Throws ASRError::processingFailed naming the bundle when the model disagrees with the metadata.
    static void checkAgainstMetadata(const platform::coreml::MLModel& model,
                                     const NemotronMultilingualStreamingConfig& config, const std::string& bundle);
    // The checks every load runs on the set it made, whichever way the folder arrived (a folder
    // load, a shared set, a download): each model against the metadata, a decode path that can
    // run, the bare pair the batched joint needs, the projection the fused and batched paths read,
    // and the tokenizer's ids against the joint's scores. `Set` is NemotronMultilingualModels or
    // SharedNemotronMultilingualModels.
    template <typename Set>
    static void requireUsableSet(const Set& set, const NemotronMultilingualStreamingConfig& config,
                                 const std::filesystem::path& folder);

    mutable std::recursive_mutex mutex_;
    AppLogger logger_{"NemotronMultilingualStreaming"};
    std::unique_ptr<AudioConverter> audioConverter_;
    std::shared_ptr<NemotronMultilingualChunkDecoder> chunkDecoder_;
    NemotronMultilingualStreamState s_;
    bool appendTerminalPunctuation_ = false;
    std::vector<float> audioBuffer_;
    std::size_t audioBufferOffset_ = 0;
    // What the stateful encoder's state held before the work in progress, kept between chunks
    // so its storage is reused.
    std::vector<std::vector<std::byte>> encoderStateCheckpoint_;
    std::optional<std::filesystem::path> modelDirectory_;
    mutable std::vector<std::filesystem::path> temporaryBundles_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
    platform::coreml::MLModelConfiguration mlConfiguration_;
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
};

}  // namespace vocalith
