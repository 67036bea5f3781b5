#pragma once
// Loading pieces the Paraformer, SenseVoice and FSMN recognizers share: one model from its
// compiled bundle or source package, the vocabulary file, and checked reads of model outputs.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace platform::coreml {
class MLFeatureProvider;
}

namespace vocalith::recognizers {

// "<folder>/<name>.mlmodelc", else "<name>.mlpackage" compiled into a temporary folder that is
// removed after loading; else ASRError.processingFailed("<family> model not found: <name>").
// `outputs` are the outputs the recognizer reads of it: a graph that lacks one (renamed by another
// export) is refused here, before a first transcription, as ASRError.processingFailed
// "<label> (<file>): output "<output>" is missing".
std::shared_ptr<platform::coreml::MLModel> loadRecognizerModel(const std::string& family, const std::string& name,
                                                               const std::filesystem::path& folder,
                                                               const platform::coreml::MLModelConfiguration& config,
                                                               const std::string& label,
                                                               std::initializer_list<std::string_view> outputs);

// "vocab.json": a JSON array of pieces (id = position) or an object with decimal id keys.
std::map<int, std::string> loadRecognizerVocabulary(const std::filesystem::path& folder);

// The multi-array output `name`, or ASRError.processingFailed("<model> produced no `<name>`").
platform::coreml::MLMultiArrayPtr requireArrayOutput(const platform::coreml::MLFeatureProvider& output,
                                                     const std::string& name, const std::string& model);

// One more than the largest id of a vocabulary (0 when it has none at or above 0): the scores a
// logits output needs for every entry to be reachable.
template <typename Map>
std::int64_t vocabularyReach(const Map& vocabulary) {
    std::int64_t reach = 0;
    for (const auto& [id, piece] : vocabulary) reach = std::max<std::int64_t>(reach, static_cast<std::int64_t>(id) + 1);
    return reach;
}

// vocab.json checked at load against the model's declared logits: dimension `dim` of `output`,
// when declared and fixed, must hold exactly a score for every id below `reach` (a vocabulary with
// fewer pieces than the scores is another model's too); ASRError.processingFailed naming vocab.json
// otherwise. The read checks what the declaration leaves open.
void requireVocabularyFits(const platform::coreml::MLModel& model, const std::string& label, const std::string& output,
                           std::size_t dim, std::int64_t reach);

// Throws ASRError.processingFailed naming the model and output unless `array` has exactly `rank`
// dimensions, a batch of 1 (when `dim` is not the first) and dimension `dim` of at least `atLeast`.
void requireDimension(const platform::coreml::MLMultiArrayPtr& array, std::size_t rank, std::size_t dim,
                      std::int64_t atLeast, const std::string& model, const std::string& name);

// The same at read time: dimension `dim` of `array` must hold exactly a score for every id below `reach`.
void requireScoresFor(const platform::coreml::MLMultiArray& array, std::size_t dim, std::int64_t reach,
                      const std::string& model, const std::string& name);

// The output's values as float once its shape passes `rules` (and every value is finite when
// asked); ASRError.processingFailed naming the model, the output and the shapes otherwise.
platform::coreml::OutputValues<float> readOutput(const platform::coreml::MLMultiArray& array,
                                                 std::initializer_list<platform::coreml::DimRule> rules,
                                                 platform::coreml::Finite finite, const std::string& model,
                                                 const std::string& name);
// The same under a name made once, for the outputs every decoding step reads.
platform::coreml::OutputValues<float> readOutput(const platform::coreml::MLMultiArray& array,
                                                 std::initializer_list<platform::coreml::DimRule> rules,
                                                 platform::coreml::Finite finite,
                                                 const platform::coreml::OutputName& name);

// A model value used as a count or index, checked by the reader; ASRError.processingFailed otherwise.
std::int64_t checkedModelCount(double value, std::int64_t max, const std::string& what);

// Predicts `model` on "waveform" [1, N] (each sample x `scale`) and returns its "features" output.
platform::coreml::MLMultiArrayPtr runWaveformModel(const platform::coreml::MLModel& model, const std::vector<float>& audio,
                                                   float scale, const std::string& label);

// A zero-filled float32 [1, bucket, width] array whose first `frames` rows are those of
// `features` ([1, >= frames, >= width]).
platform::coreml::MLMultiArrayPtr paddedFeatures(const platform::coreml::MLMultiArray& features, std::int64_t frames,
                                                 std::int64_t bucket, std::int64_t width);

// An int32 [1] array holding `value`.
platform::coreml::MLMultiArrayPtr int32Scalar(std::int32_t value);

// Pieces of the kept ids, "▁" read as a space, spaces and tabs trimmed at both ends.
std::string joinPieces(const std::string& pieces);

}  // namespace vocalith::recognizers
