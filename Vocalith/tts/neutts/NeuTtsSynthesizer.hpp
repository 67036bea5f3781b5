#pragma once
// One NeuTTS-2E synthesis: the speaker's reference and the text become the prompt, the prefill
// runs once over it, its key/value caches seed a fresh decode state, speech tokens are drawn one
// at a time with top-k sampling, and the codec turns their codes into 24 kHz samples.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "coreml/ModelOutput.hpp"
#include "tts/neutts/NeuTtsModels.hpp"
#include "tts/neutts/NeuTtsSynthesisError.hpp"

namespace platform::coreml {
class MLMultiArray;
class MLState;
}  // namespace platform::coreml

namespace vocalith {

struct SplitMix64;

class NeuTtsSynthesizer {
public:
    using SynthesisError = NeuTtsSynthesisError;

    struct Result {
        std::vector<float> samples;  // 24 kHz mono
        int codeCount = 0;           // codes the codec rendered (at most maxCodecCodes)
        int droppedCodeCount = 0;    // codes drawn beyond what the codec takes, not rendered
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        int sampledTokenCount = 0;  // the end token included when it was drawn
        double codecSeconds = 0;
    };

    explicit NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

    // Throws NeuTtsPromptError (speaker, emotion, special tokens, prompt length), the reading or
    // decoding error of the speaker file, NeuTtsSynthesisError, and model errors unchanged.
    Result synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                      float temperature, int topK, std::uint64_t seed) const;
    // The two halves of synthesize: the prompt's ids, refused when they exceed the prefill window
    // (no model runs, so callers need not hold a lock), then the models.
    std::vector<std::int64_t> promptIds(const std::string& text, const std::string& speaker,
                                        const std::string& emotion) const;
    Result synthesizeIds(const std::vector<std::int64_t>& ids, float temperature, int topK, std::uint64_t seed) const;

    // Draws one token among the topK highest logits (ties: the lower index) after `excluding` is
    // taken out. topK of 0 or less means no limit, and topK beyond the candidates takes them all.
    // Nothing when no logit can be drawn (all NaN, negative infinity or excluded). One uniform
    // draw whenever the weights sum above zero.
    static std::optional<std::int64_t> sampleTopK(std::span<const float> logits, int topK, float temperature,
                                                  std::optional<std::int64_t> excluding, SplitMix64& rng);

    // Every element of a float output in logical order, whatever its strides, read through the
    // checked reader with the given shape rules (none: any shape) and finite values when asked;
    // missingOutput for an integer element type, another shape or a value of plus infinity.
    static std::vector<float> floatBuffer(const platform::coreml::MLMultiArrayPtr& array, const std::string& model,
                                          const std::string& output,
                                          std::initializer_list<platform::coreml::DimRule> rules = {},
                                          platform::coreml::Finite finite = platform::coreml::Finite::notChecked);
    // The same under a name made once, for the outputs every decoding step reads.
    static std::vector<float> floatBuffer(const platform::coreml::MLMultiArrayPtr& array,
                                          const platform::coreml::OutputName& name,
                                          std::initializer_list<platform::coreml::DimRule> rules = {},
                                          platform::coreml::Finite finite = platform::coreml::Finite::notChecked);

    // Copies the prefill's caches (any float type, any strides, layer after layer; read in place
    // through the checked reader) into the per-layer buffers "kv_k_<l>" and "kv_v_<l>" of a decode
    // state. missingOutput when the reader refuses a cache (integers, a value that is not finite) or
    // its size is not layerCount times the state's layer buffer.
    static void seedState(platform::coreml::MLState& state, const platform::coreml::MLMultiArrayPtr& kvK,
                          const platform::coreml::MLMultiArrayPtr& kvV);

private:
    std::vector<float> decodeCodes(const std::vector<std::int64_t>& codes) const;

    NeuTtsModels models_;
};

}  // namespace vocalith
