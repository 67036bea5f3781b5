#pragma once
// The loaded model bundle: configuration, vocabulary, front end, network and the optional voice
// activity network, with the inference operations. One per process, immutable once loaded apart
// from the encoder's positional table; all inference runs on one thread or serial queue.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CohereEncoder.hpp"
#include "CohereFrontend.hpp"
#include "CohereTokenizer.hpp"
#include "CohereTranscribeConfig.hpp"
#include "SileroVAD.hpp"
#include "TransformerDecoder.hpp"
#include "TranscriptionEngine.hpp"

namespace wordloom {

class CohereTranscribeModel : public platform::mlx::nn::Module {
public:
    explicit CohereTranscribeModel(const CohereTranscribeConfig& config);
    CohereTranscribeConfig config;
    ConformerEncoder encoder;
    TransformerDecoderWrapper decoder;
    std::unique_ptr<platform::mlx::nn::Linear> bridgeProj;
    platform::mlx::nn::Linear lmHead;
};

class CohereEngine : public TranscriptionEngine {
public:
    // Loads the model folder; throws CohereLoadError for the checkpoint's own checks and an invalid
    // configuration, otherwise the failing read's or decoder's error.
    static std::shared_ptr<CohereEngine> load(const std::string& modelDirectory);

    const CohereTranscribeConfig& config() const override { return model_->config; }
    const CohereTokenizer& tokenizer() const override { return *tokenizer_; }
    const CohereFrontend& frontend() const { return *frontend_; }
    const SileroVAD* vad() const override { return vad_.get(); }
    CohereTranscribeModel& model() { return *model_; }
    platform::mlx::Dtype computeType() const { return platform::mlx::Dtype::bfloat16; }

    EncodedAudio encode(std::span<const float> samples) override;
    LanguageDetection detectLanguage(EncodedAudio& audio, const std::vector<std::string>& candidates,
                                     const std::map<std::string, double>& prior) override;
    std::vector<std::int32_t> greedyDecode(const EncodedAudio& audio, const std::string& language, bool punctuation) override;

    struct Step {
        platform::mlx::Array hidden;
        std::vector<CohereTranscribeDecoderLayerKVCache> caches;
        int cachedLength = 0;
    };
    Step decodeStep(const std::vector<std::int32_t>& tokens, int offset, const platform::mlx::Array& encoded,
                    std::optional<std::vector<CohereTranscribeDecoderLayerKVCache>> caches, int cachedLength) const;
    // Scores of the vocabulary after the last position of a step, as float32 [vocab].
    platform::mlx::Array lastLogits(const Step& step) const;

    std::vector<std::string> languageCandidates(const std::vector<std::string>& codes) const;
    std::vector<std::int32_t> candidateTokenIDs(const std::vector<std::string>& codes) const;

    static std::optional<std::size_t> repetitionCut(const std::vector<std::int32_t>& ids);
    // The winner of candidates with these probabilities under the prior, reported with its own
    // probability.
    static LanguageDetection chooseLanguage(const std::vector<std::string>& candidates, const std::vector<float>& probabilities,
                                            const std::map<std::string, double>& prior);

private:
    CohereEngine() = default;
    std::unique_ptr<CohereTranscribeModel> model_;
    std::unique_ptr<CohereTokenizer> tokenizer_;
    std::unique_ptr<CohereFrontend> frontend_;
    std::unique_ptr<SileroVAD> vad_;
};

}  // namespace wordloom
