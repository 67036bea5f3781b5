#pragma once
// What the transcriber, the daemon and the stream sessions need of an engine: the loaded model
// (CohereEngine) in the program, a scripted one in their tests.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CohereTokenizer.hpp"
#include "CohereTranscribeConfig.hpp"
#include "TransformerDecoder.hpp"
#include "mlx/Array.hpp"

namespace wordloom {

class SileroVAD;

struct EncodedAudio {
    platform::mlx::Array encoded;  // [1, frames, decoder width]
    std::optional<std::vector<CohereTranscribeDecoderLayerKVCache>> caches;
    int cachedLength = 0;
};

struct LanguageDetection {
    std::string language;
    double confidence = 0.0;
};

class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;
    virtual const CohereTranscribeConfig& config() const = 0;
    virtual const CohereTokenizer& tokenizer() const = 0;
    virtual const SileroVAD* vad() const = 0;
    virtual EncodedAudio encode(std::span<const float> samples) = 0;
    virtual LanguageDetection detectLanguage(EncodedAudio& audio, const std::vector<std::string>& candidates,
                                             const std::map<std::string, double>& prior) = 0;
    virtual std::vector<std::int32_t> greedyDecode(const EncodedAudio& audio, const std::string& language, bool punctuation) = 0;
};

}  // namespace wordloom
