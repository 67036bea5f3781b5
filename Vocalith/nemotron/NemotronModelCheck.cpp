#include "nemotron/NemotronModelCheck.hpp"

#include "coreml/MLModel.hpp"
#include "nemotron/NemotronStreamingConfig.hpp"

namespace vocalith {

using platform::coreml::Shape;

std::optional<std::string> NemotronModelCheck::mismatch(const platform::coreml::MLModel& model,
                                                        const std::map<std::string, Shape>& expectedInputs,
                                                        std::int64_t blankIdx,
                                                        const std::vector<std::string>& scoreOutputs) {
    const auto& description = model.modelDescription();
    for (const auto& [name, expected] : expectedInputs) {
        auto it = description.inputDescriptionsByName.find(name);
        if (it == description.inputDescriptionsByName.end() || !it->second.multiArrayConstraint) continue;
        const Shape& actual = it->second.multiArrayConstraint->shape;
        bool same = actual.size() == expected.size();
        for (std::size_t i = 0; same && i < actual.size(); ++i) same = actual[i] < 0 || actual[i] == expected[i];
        if (!same) {
            return "input \"" + name + "\" is " + platform::coreml::shapeText(actual) + ", the metadata gives " +
                   platform::coreml::shapeText(expected);
        }
    }
    for (const auto& name : scoreOutputs) {
        auto it = description.outputDescriptionsByName.find(name);
        if (it == description.outputDescriptionsByName.end() || !it->second.multiArrayConstraint) continue;
        const auto& constraint = *it->second.multiArrayConstraint;
        if (constraint.hasDynamicDimensions()) continue;
        std::int64_t count = 1;
        for (auto d : constraint.shape) count *= d;
        if (count <= blankIdx) {
            return "output \"" + name + "\" holds " + std::to_string(count) + " scores, too few for blank_idx " +
                   std::to_string(blankIdx);
        }
    }
    return std::nullopt;
}

std::optional<std::string> NemotronModelCheck::englishModelMismatch(const platform::coreml::MLModel& model,
                                                                    const NemotronStreamingConfig& c) {
    const Shape state{c.decoderLayers, 1, c.decoderHidden};
    return mismatch(model,
                    {{"mel", {1, c.melFeatures, c.totalMelFrames}},
                     {"cache_channel", Shape(c.cacheChannelShape)},
                     {"cache_time", Shape(c.cacheTimeShape)},
                     {"h_in", state},
                     {"c_in", state}},
                    c.blankIdx, {"logits"});
}

}  // namespace vocalith
