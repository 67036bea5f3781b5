#pragma once
// Cohere Transcribe on two models: an encoder over 35 s of log-mel features and a decoder stepped
// one token at a time with its key/value caches passed in and returned ("cache-external"). Up to
// 35 s in one pass; longer audio in overlapping windows joined on the token level.
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLMultiArray.hpp"
#include "recognizers/CohereAsrConfig.hpp"
#include "recognizers/CohereMelSpectrogram.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };
    static std::string_view compiledFileName(DecoderVariant variant);
    static bool usesStaticSelfMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }

    struct LoadedModels {
        std::shared_ptr<platform::coreml::MLModel> encoder;
        std::shared_ptr<platform::coreml::MLModel> decoder;
        std::map<int, std::string> vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<int> tokenIds;  // generated tokens, without prompt or end token
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
    };

    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   platform::coreml::MLComputeUnits computeUnits);

    // The extractor must give 128 mel rows at 100 frames per second of 16 kHz audio.
    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    // The first 35 s only. A budget below -10, or a repetition penalty that is not a positive finite
    // number, is refused with invalidInput before any model runs.
    TranscriptionResult transcribe(const std::vector<float>& audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                   int noRepeatNgram) const;
    TranscriptionResult transcribeLong(const std::vector<float>& audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                       int noRepeatNgram) const;

    static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);

    // Pure steps of decoding and detokenization.
    static void applyRepetitionPenalty(std::vector<float>& scores, const std::vector<int>& history, float penalty);
    static void applyNoRepeatNgram(std::vector<float>& scores, const std::vector<int>& history, int n);
    static std::string convertTokensToText(const std::vector<int>& ids, const std::map<int, std::string>& vocabulary);
    // The pieces of the decoder folder's vocab.json, as a load reads them (exposed for tests and
    // fuzzing). Throws CohereAsrError, or the file and JSON errors.
    static std::map<int, std::string> loadVocabularyFile(const std::filesystem::path& vocabDir);
    static std::vector<int> mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                              int windowTokens, int minMatch);
    // A mask [1, 1, 1, n] of the given type: 0 where attended, -10000 where blocked.
    static platform::coreml::MLMultiArrayPtr buildCrossAttentionMask(int encoderSeqLen, int encoderValid,
                                                                     platform::coreml::MLMultiArrayDataType dtype);
    static platform::coreml::MLMultiArrayPtr buildSelfAttentionMask(int step, bool useStatic,
                                                                    platform::coreml::MLMultiArrayDataType dtype);

private:
    struct EncoderOutput {
        platform::coreml::MLMultiArrayPtr hidden;
        int validFrames = 0;
    };
    TranscriptionResult transcribeWindow(const std::vector<float>& audio, const LoadedModels& models,
                                         CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                         int noRepeatNgram) const;
    EncoderOutput runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength,
                             const platform::coreml::MLModel& encoder) const;
    std::vector<int> decodeCacheExternal(const EncoderOutput& encoded, CohereAsrConfig::Language language,
                                         int maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                         const platform::coreml::MLModel& decoder, bool useStaticSelfMask,
                                         std::int64_t vocabularyReach) const;

    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

}  // namespace vocalith
