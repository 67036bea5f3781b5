#pragma once
// Whether a loaded Nemotron model agrees with its folder's metadata: inputs the metadata sizes
// (mel window, caches, prediction-network states, encoder and decoder steps) and outputs whose
// dimensions the decoders read by the metadata (encoder width, decoder width, scores of the
// vocabulary and the blank). Dynamic dimensions agree with anything; the reads check those.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class Tokenizer;
struct NemotronStreamingConfig;
struct NemotronMultilingualStreamingConfig;

struct NemotronModelCheck {
    NemotronModelCheck() = delete;

    // Dimension `dim` of an output (negative: counted from the end) must be `expected`, which the
    // metadata field `field` gives.
    struct OutputDimension {
        std::string output;
        int dim;
        std::int64_t expected;
        std::string field;
    };

    // An input's shape as the metadata fields `fields` give it.
    struct InputShape {
        platform::coreml::Shape shape;
        std::string fields;
    };

    // What disagrees, naming the fields, or none: each named input present in the model must have
    // the expected shape, and each named output present must have the expected dimension.
    static std::optional<std::string> mismatch(const platform::coreml::MLModel& model,
                                               const std::map<std::string, InputShape>& expectedInputs,
                                               const std::vector<OutputDimension>& expectedOutputs);

    // The outputs the decoders read from the model part a bundle holds ("encoder.mlmodelc",
    // "decoder_joint", ...), which must all be declared: an output renamed or missing in another
    // export is found at load, not at every chunk. The first one missing, or none.
    static std::optional<std::string> missingOutput(const platform::coreml::MLModel& model, const std::string& bundle);

    // The tokenizer's ids against the scores the joint gives: every id below vocab_size, and at most
    // the blank besides. A tokenizer of another model (fewer or more pieces, ids that skip) is refused.
    static std::optional<std::string> vocabularyMismatch(const Tokenizer& tokenizer, std::int64_t vocabSize,
                                                         std::int64_t blankIdx);

    // The loaders' refusals of the above, thrown as ASRError::processingFailed: a metadata
    // `problem` (from validate()) and a vocabulary mismatch as damaged cached files; a model that
    // disagrees with the metadata (`mismatch`, from the family's check) or lacks an output, naming
    // the bundle.
    static void requireValidMetadata(const std::optional<std::string>& problem);
    static void requireVocabulary(const Tokenizer& tokenizer, std::int64_t vocabSize, std::int64_t blankIdx);
    static void requireAgreement(const platform::coreml::MLModel& model, const std::optional<std::string>& mismatch,
                                 const std::string& bundle);

    // At every chunk: the encoder's frames must fit the chunk's new audio (`chunkMelFrames`, at 8
    // mel frames an encoder frame). A graph that leaves the count open is held to it here, where a
    // fixed count was checked at load. Throws ASRError::processingFailed naming the field.
    static void requireChunkFrames(const platform::coreml::MLMultiArray& encoded, std::int64_t chunkMelFrames,
                                   std::int64_t maxFrames);

    static std::optional<std::string> englishModelMismatch(const platform::coreml::MLModel& model,
                                                           const NemotronStreamingConfig& config);
    static std::optional<std::string> multilingualModelMismatch(const platform::coreml::MLModel& model,
                                                                const NemotronMultilingualStreamingConfig& config);
};

}  // namespace vocalith
