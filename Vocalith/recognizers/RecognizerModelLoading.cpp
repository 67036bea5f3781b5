#include "recognizers/RecognizerModelLoading.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "asr/ASRError.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLFeatureProvider.hpp"
#include "models/CacheFault.hpp"
#include "models/JsonFileRefusal.hpp"
#include "runtime/CompiledModelCopy.hpp"
#include "tavro/Trim.hpp"

namespace vocalith::recognizers {

namespace fs = std::filesystem;
using platform::coreml::MLModel;

namespace {

// `file` names the compiled bundle in refusals; a package's compiled copy bears the same name.
std::shared_ptr<MLModel> checkOutputs(std::shared_ptr<MLModel> model, const std::string& file, const std::string& label,
                                      std::initializer_list<std::string_view> outputs) {
    try {
        platform::coreml::requireOutputs(model->modelDescription(), label + " (" + file + ")", outputs);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    return model;
}

}  // namespace

std::shared_ptr<MLModel> loadRecognizerModel(const std::string& family, const std::string& name,
                                             const fs::path& folder,
                                             const platform::coreml::MLModelConfiguration& config,
                                             const std::string& label,
                                             std::initializer_list<std::string_view> outputs) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    const std::string bundle = compiled.filename().string();
    std::error_code ec;
    if (fs::exists(compiled, ec)) return checkOutputs(MLModel::load(compiled, config), bundle, label, outputs);
    const fs::path package = folder / (name + ".mlpackage");
    if (fs::exists(package, ec)) return checkOutputs(loadCompiledCopy(package, config), bundle, label, outputs);
    throw ASRError::processingFailed(family + " model not found: " + name);
}

std::map<int, std::string> loadRecognizerVocabulary(const fs::path& folder) {
    const auto refusal = [](const std::string& message) { return ASRError::processingFailed(message); };
    return readJsonAs(refusal, [&] {
        const auto doc = tavro::JsonDocument::read(folder / "vocab.json", tavro::input_kind::vocabulary);
        const auto& root = doc.root();
        std::map<int, std::string> vocab;
        if (root.is_array()) {
            for (std::size_t i = 0; i < root.size(); ++i)
                vocab[static_cast<int>(i)] = tavro::jsonString(root[i], doc.name(), "[" + std::to_string(i) + "]");
            return vocab;
        }
        if (!root.is_object())
            throwDamagedCacheFile(ASRError::processingFailed("vocab.json: expected an array or an object of pieces"));
        for (const auto& [key, value] : root.items()) {
            std::string piece = tavro::jsonString(value, doc.name(), key);
            std::string_view k = key;
            if (!k.empty() && k.front() == '+') k.remove_prefix(1);
            int id = 0;
            const auto [end, err] = std::from_chars(k.data(), k.data() + k.size(), id);
            if (k.empty() || err != std::errc() || end != k.data() + k.size()) continue;  // no id: a note of the file
            vocab[id] = std::move(piece);
        }
        return vocab;
    });
}

platform::coreml::MLMultiArrayPtr requireArrayOutput(const platform::coreml::MLFeatureProvider& output,
                                                     const std::string& name, const std::string& model) {
    try {
        return platform::coreml::ModelOutput(output, model, name).arrayPtr();
    } catch (const platform::coreml::ModelOutputError&) {
        throw ASRError::processingFailed(model + " produced no `" + name + "`");
    }
}

namespace {
std::string reachText(std::int64_t reach) {
    return "vocab.json has ids up to " + std::to_string(reach - 1);
}
}  // namespace

void requireVocabularyFits(const MLModel& model, const std::string& label, const std::string& output, std::size_t dim,
                           std::int64_t reach) {
    // A missing output or one without that dimension is refused by the read, with its own message.
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    const auto it = outputs.find(output);
    if (it == outputs.end() || !it->second.multiArrayConstraint || it->second.multiArrayConstraint->shape.size() <= dim)
        return;
    const auto& shape = it->second.multiArrayConstraint->shape;
    // Every score is a piece: a vocabulary of another model, with fewer pieces or more, is refused.
    if (shape[dim] >= 0 && shape[dim] != reach)
        throw ASRError::processingFailed(label + ": " + reachText(reach) + " but output \"" + output + "\" has shape " +
                                         platform::coreml::shapeText(shape));
}

void requireDimension(const platform::coreml::MLMultiArrayPtr& array, std::size_t rank, std::size_t dim,
                      std::int64_t atLeast, const std::string& model, const std::string& name) {
    using platform::coreml::DimRule;
    std::vector<DimRule> rules(rank, platform::coreml::anyOrEmpty);
    if (dim != 0 && rank > 0) rules[0] = 1;
    if (dim < rank) rules[dim] = platform::coreml::atLeast(atLeast);
    try {
        platform::coreml::ModelOutput(array, model, name).require(rules);
    } catch (const platform::coreml::ModelOutputError&) {
        throw ASRError::processingFailed(model + " produced `" + name + "` of shape " +
                                         platform::coreml::shapeText(array->shape()) + ", needed " +
                                         platform::coreml::shapeRuleText(rules));
    }
}

void requireScoresFor(const platform::coreml::MLMultiArray& array, std::size_t dim, std::int64_t reach,
                      const std::string& model, const std::string& name) {
    if (dim >= array.shape().size() || array.shape()[dim] != reach)
        throw ASRError::processingFailed(model + " produced `" + name + "` of shape " +
                                         platform::coreml::shapeText(array.shape()) + ", but " + reachText(reach));
}

platform::coreml::OutputValues<float> readOutput(const platform::coreml::MLMultiArray& array,
                                                 std::initializer_list<platform::coreml::DimRule> rules,
                                                 platform::coreml::Finite finite, const std::string& model,
                                                 const std::string& name) {
    return readOutput(array, rules, finite, platform::coreml::OutputName(model, name));
}

platform::coreml::OutputValues<float> readOutput(const platform::coreml::MLMultiArray& array,
                                                 std::initializer_list<platform::coreml::DimRule> rules,
                                                 platform::coreml::Finite finite,
                                                 const platform::coreml::OutputName& name) {
    try {
        return platform::coreml::ModelOutput(array, name).values<float>(rules, finite);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

std::int64_t checkedModelCount(double value, std::int64_t max, const std::string& what) {
    try {
        return platform::coreml::checkedCount(value, max, what);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

platform::coreml::MLMultiArrayPtr runWaveformModel(const MLModel& model, const std::vector<float>& audio, float scale,
                                                   const std::string& label) {
    using platform::coreml::MLMultiArray;
    auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())},
                                       platform::coreml::MLMultiArrayDataType::float32);
    float* w = waveform->mutableData<float>();
    for (std::size_t i = 0; i < audio.size(); ++i) w[i] = audio[i] * scale;
    const auto out = model.prediction(platform::coreml::MLDictionaryFeatureProvider({{"waveform", waveform}}));
    return requireArrayOutput(*out, "features", label);
}

platform::coreml::MLMultiArrayPtr paddedFeatures(const platform::coreml::MLMultiArray& features, std::int64_t frames,
                                                 std::int64_t bucket, std::int64_t width) {
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    if (frames > bucket) throw ASRError::processingFailed("features of " + std::to_string(frames) + " frames do not fit a bucket of " + std::to_string(bucket));
    auto padded = MLMultiArray::make({1, bucket, width}, MLMultiArrayDataType::float32);
    float* out = padded->mutableData<float>();
    const auto values = readOutput(features, {1, platform::coreml::atLeast(frames), platform::coreml::atLeast(width)},
                                   platform::coreml::Finite::required, "Preprocessor", "features");
    if (width > 0)
        for (std::int64_t t = 0; t < frames; ++t) values.copyLine({0, t, 0}, 2, width, out + t * width);
    return padded;
}

platform::coreml::MLMultiArrayPtr int32Scalar(std::int32_t value) {
    auto a = platform::coreml::MLMultiArray::make({1}, platform::coreml::MLMultiArrayDataType::int32);
    a->mutableData<std::int32_t>()[0] = value;
    return a;
}

std::string joinPieces(const std::string& pieces) {
    static const std::string marker = "\u2581";
    std::string text;
    text.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size();) {
        if (pieces.compare(i, marker.size(), marker) == 0) {
            text += ' ';
            i += marker.size();
        } else {
            text += pieces[i++];
        }
    }
    return std::string(tavro::trimmedAscii(text, " \t"));
}

}  // namespace vocalith::recognizers
