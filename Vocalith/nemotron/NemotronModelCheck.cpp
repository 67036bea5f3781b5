#include "nemotron/NemotronModelCheck.hpp"

#include <algorithm>

#include "asr/ASRError.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/MLModel.hpp"
#include "models/CacheFault.hpp"
#include "nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nemotron/NemotronStreamingConfig.hpp"

namespace vocalith {

using platform::coreml::Shape;

namespace {

// The checks both families share: the joint's scores hold the vocabulary and the blank after it.
template <typename Config>
std::map<std::string, NemotronModelCheck::InputShape> sharedInputs(const Config& c) {
    const Shape state{c.decoderLayers, 1, c.decoderHidden};
    return {{"mel", {{1, c.melFeatures, c.totalMelFrames}, "mel_features, total_mel_frames"}},
            {"cache_channel", {Shape(c.cacheChannelShape), "cache_channel_shape"}},
            {"cache_time", {Shape(c.cacheTimeShape), "cache_time_shape"}},
            {"h_in", {state, "decoder_layers, decoder_hidden"}},
            {"c_in", {state, "decoder_layers, decoder_hidden"}},
            {"encoder", {{1, c.encoderDim, 1}, "encoder_dim"}},
            {"decoder", {{1, c.decoderHidden, 1}, "decoder_hidden"}}};
}

template <typename Config>
std::vector<NemotronModelCheck::OutputDimension> sharedOutputs(const Config& c) {
    return {{"encoded", 1, c.encoderDim, "encoder_dim"},
            {"encoded", 2, c.encoderFramesPerChunk(), "chunk_mel_frames"},
            {"decoder_out", 1, c.decoderHidden, "decoder_hidden"},
            {"logits", -1, c.vocabSize + 1, "vocab_size"}};
}

}  // namespace

std::optional<std::string> NemotronModelCheck::mismatch(const platform::coreml::MLModel& model,
                                                        const std::map<std::string, InputShape>& expectedInputs,
                                                        const std::vector<OutputDimension>& expectedOutputs) {
    const auto& description = model.modelDescription();
    for (const auto& [name, expected] : expectedInputs) {
        auto it = description.inputDescriptionsByName.find(name);
        if (it == description.inputDescriptionsByName.end() || !it->second.multiArrayConstraint) continue;
        const Shape& actual = it->second.multiArrayConstraint->shape;
        bool same = actual.size() == expected.shape.size();
        for (std::size_t i = 0; same && i < actual.size(); ++i) same = actual[i] < 0 || actual[i] == expected.shape[i];
        if (!same) {
            return "input \"" + name + "\" is " + platform::coreml::shapeText(actual) + ", the metadata (" +
                   expected.fields + ") gives " + platform::coreml::shapeText(expected.shape);
        }
    }
    for (const auto& e : expectedOutputs) {
        auto it = description.outputDescriptionsByName.find(e.output);
        if (it == description.outputDescriptionsByName.end() || !it->second.multiArrayConstraint) continue;
        const Shape& actual = it->second.multiArrayConstraint->shape;
        const auto rank = static_cast<int>(actual.size());
        const int dim = e.dim < 0 ? rank + e.dim : e.dim;
        if (dim < 0 || dim >= rank || (actual[static_cast<std::size_t>(dim)] >= 0 &&
                                       actual[static_cast<std::size_t>(dim)] != e.expected)) {
            return "output \"" + e.output + "\" is " + platform::coreml::shapeText(actual) + ", metadata \"" + e.field +
                   "\" needs " + std::to_string(e.expected) + " at dimension " + std::to_string(e.dim);
        }
    }
    return std::nullopt;
}

std::optional<std::string> NemotronModelCheck::missingOutput(const platform::coreml::MLModel& model,
                                                              const std::string& bundle) {
    const std::string part = bundle.substr(0, bundle.find('.'));
    const auto& description = model.modelDescription();
    std::vector<std::string> needed;
    if (part == "encoder" || part == "encoder_int8") {
        // A stateful encoder keeps its channel and time caches inside; only the fill comes out.
        needed = {"encoded", "cache_len_out"};
        if (!description.isStateful()) needed.insert(needed.end(), {"cache_channel_out", "cache_time_out"});
    } else if (part == "decoder") {
        needed = {"decoder_out", "h_out", "c_out"};
    } else if (part == "joint" || part == "joint_noencproj_batched") {
        needed = {"logits"};
    } else if (part == "decoder_joint" || part == "decoder_joint_noencproj") {
        needed = {"logits", "h_out", "c_out"};
    } else if (part == "decoder_joint_argmax") {
        needed = {"token_id", "h_out", "c_out"};
    }
    for (const auto& name : needed) {
        if (!description.outputDescriptionsByName.count(name)) return "output \"" + name + "\" is missing";
    }
    return std::nullopt;
}

std::optional<std::string> NemotronModelCheck::vocabularyMismatch(const Tokenizer& tokenizer, std::int64_t vocabSize,
                                                                   std::int64_t blankIdx) {
    // The scores hold the vocabulary and the blank after it; a tokenizer may name the blank too,
    // as "<blank>".
    const bool namesBlank = blankIdx == vocabSize && tokenizer.piece(static_cast<int>(blankIdx)) == "<blank>";
    if (auto problem = tokenizer.coverageProblem(static_cast<int>(vocabSize + (namesBlank ? 1 : 0)))) {
        return "tokenizer.json " + *problem + " (vocab_size " + std::to_string(vocabSize) + ")";
    }
    return std::nullopt;
}

std::optional<std::string> NemotronModelCheck::englishModelMismatch(const platform::coreml::MLModel& model,
                                                                    const NemotronStreamingConfig& c) {
    return mismatch(model, sharedInputs(c), sharedOutputs(c));
}

std::optional<std::string> NemotronModelCheck::multilingualModelMismatch(const platform::coreml::MLModel& model,
                                                                         const NemotronMultilingualStreamingConfig& c) {
    if (auto problem = mismatch(model, sharedInputs(c), sharedOutputs(c))) return problem;
    // The batched joint scores the frames of its "encoder_proj" input at once; the decoder makes
    // that window for every call, so it is bounded by a chunk.
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    if (auto it = inputs.find("encoder_proj"); it != inputs.end() && it->second.multiArrayConstraint) {
        const Shape& shape = it->second.multiArrayConstraint->shape;
        constexpr std::int64_t maxWindow = 4096;
        if (shape.size() > 1 && shape[1] > std::min(c.chunkMelFrames, maxWindow)) {
            return "input \"encoder_proj\" is " + platform::coreml::shapeText(shape) + ", more frames than metadata "
                   "\"chunk_mel_frames\" " + std::to_string(c.chunkMelFrames) + " gives a chunk (at most " +
                   std::to_string(maxWindow) + ")";
        }
    }
    return std::nullopt;
}

void NemotronModelCheck::requireChunkFrames(const platform::coreml::MLMultiArray& encoded, std::int64_t chunkMelFrames,
                                            std::int64_t maxFrames) {
    const Shape& shape = encoded.shape();
    if (shape.size() != 3 || shape[2] <= maxFrames) return;  // another rank is the read's to refuse
    throw ASRError::processingFailed("Nemotron encoder: output \"encoded\" gives " + std::to_string(shape[2]) +
                                     " frames for a chunk of metadata \"chunk_mel_frames\" " +
                                     std::to_string(chunkMelFrames) + ", which holds at most " + std::to_string(maxFrames));
}

void NemotronModelCheck::requireValidMetadata(const std::optional<std::string>& problem) {
    if (problem) throwDamagedCacheFile(ASRError::processingFailed("Invalid metadata.json: " + *problem));
}

void NemotronModelCheck::requireVocabulary(const Tokenizer& tokenizer, std::int64_t vocabSize, std::int64_t blankIdx) {
    if (auto problem = vocabularyMismatch(tokenizer, vocabSize, blankIdx)) {
        throwDamagedCacheFile(ASRError::processingFailed(*problem));
    }
}

void NemotronModelCheck::requireAgreement(const platform::coreml::MLModel& model,
                                          const std::optional<std::string>& mismatch, const std::string& bundle) {
    // A model that disagrees with the metadata is never used.
    if (mismatch) throw ASRError::processingFailed("metadata.json disagrees with " + bundle + ": " + *mismatch);
    if (auto problem = missingOutput(model, bundle)) throw ASRError::processingFailed(bundle + ": " + *problem);
}

}  // namespace vocalith
