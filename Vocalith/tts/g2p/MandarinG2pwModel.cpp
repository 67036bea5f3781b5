#include "tts/g2p/MandarinG2pwModel.hpp"

#include <cstring>
#include <limits>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelDescription.hpp"
#include "coreml/ModelOutput.hpp"
#include "coreml/MLMultiArray.hpp"

namespace vocalith {

namespace coreml = platform::coreml;

namespace {
coreml::MLMultiArrayPtr int32Array(const coreml::Shape& shape, const std::vector<std::int32_t>& values) {
    std::int64_t product = 1;
    for (std::int64_t d : shape) product *= d;
    if (product != static_cast<std::int64_t>(values.size()))
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(product) +
                                                               " elements for shape " + coreml::shapeText(shape) +
                                                               ", got " + std::to_string(values.size()));
    auto array = coreml::MLMultiArray::make(shape, coreml::MLMultiArrayDataType::int32);
    if (!values.empty()) std::memcpy(array->mutableData<std::int32_t>(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}
}  // namespace

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {
    // The scores every reading takes must be declared (another export's name is refused here, not
    // at every character), and a catalogue of another label count would have its candidates read
    // as other labels' scores.
    if (!model_) return;
    const auto& description = model_->modelDescription();
    if (!description.outputDescriptionsByName.contains("logits")) throw InferenceError::missingOutput("logits");
    try {
        coreml::requireOutputDimension(description, "g2pw", "logits", 1,
                                       static_cast<std::int64_t>(catalog_.labels().size()), "labels");
    } catch (const coreml::ModelOutputError& e) {
        throw InferenceError::shapeMismatch(e.what());
    }
}

std::map<int, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                           const std::vector<int>& targets) {
    std::lock_guard lock(mutex_);
    std::map<int, std::string> result;
    if (targets.empty()) return result;
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    for (int p : targets) {
        if (p < 0 || static_cast<std::size_t>(p) >= chars.size() ||
            static_cast<std::size_t>(p) >= encoded.tokenPositionForChar.size())
            continue;
        const auto candidates = catalog_.candidates(chars[static_cast<std::size_t>(p)]);
        if (!candidates || candidates->empty()) continue;
        const std::vector<float> scores =
            runOne(encoded.inputIds, encoded.attentionMask, encoded.tokenTypeIds,
                   static_cast<std::int32_t>(encoded.tokenPositionForChar[static_cast<std::size_t>(p)]));
        int chosen = candidates->front();
        float best = -std::numeric_limits<float>::infinity();
        for (int c : *candidates) {
            if (c < 0 || static_cast<std::size_t>(c) >= scores.size()) continue;
            if (scores[static_cast<std::size_t>(c)] > best) {
                best = scores[static_cast<std::size_t>(c)];
                chosen = c;
            }
        }
        if (const auto label = catalog_.bopomofo(chosen)) result[p] = *label;
    }
    return result;
}

std::vector<float> MandarinG2pwModel::runOne(const std::vector<std::int32_t>& inputIds,
                                             const std::vector<std::int32_t>& attentionMask,
                                             const std::vector<std::int32_t>& tokenTypeIds,
                                             std::int32_t targetPosition) const {
    const auto n = static_cast<std::int64_t>(inputIds.size());
    coreml::MLDictionaryFeatureProvider input(std::map<std::string, coreml::MLMultiArrayPtr>{
        {"input_ids", int32Array({1, n}, inputIds)},
        {"attention_mask", int32Array({1, n}, attentionMask)},
        {"token_type_ids", int32Array({1, n}, tokenTypeIds)},
        {"target_position", int32Array({1}, {targetPosition})},
    });
    const auto output = model_->prediction(input);
    const auto logits = output->multiArrayValue("logits");
    if (!logits) throw InferenceError::missingOutput("logits");
    // One score per label of the catalogue, each a number: a candidate index reads it.
    try {
        static const coreml::OutputName name("g2pw", "logits");
        return coreml::ModelOutput(logits, name)
            .values<float>({1, static_cast<std::int64_t>(catalog_.labels().size())}, coreml::Finite::required)
            .dense();
    } catch (const coreml::ModelOutputError& e) {
        throw InferenceError::shapeMismatch(e.what());
    }
}

}  // namespace vocalith
