#include "tts/pockettts/PocketTtsMimiKeys.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "coreml/MLModel.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsLayerKeys.hpp"

namespace vocalith {

using platform::coreml::Shape;

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(
    const std::string& name, const std::vector<std::int64_t>& shape) {
    return {Case::unmatchedStateInput, "PocketTTS Mimi decoder: no output of shape " + platform::coreml::shapeText(shape) +
                                           " for state input '" + name + "'"};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return {Case::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

const std::vector<std::string>& PocketTtsMimiKeys::stateOrder() {
    static const std::vector<std::string> order{
        "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
        "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
        "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
        "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};
    return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::coreml::MLModel& model) {
    return discover(model.modelDescription());
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::coreml::MLModelDescription& description) {
    const Shape audioShape{1, 1, PocketTtsConstants::samplesPerFrame};
    PocketTtsMimiKeys keys;

    // The output map's own order is by name; the first match is kept.
    bool haveAudio = false;
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (feature.multiArrayConstraint && feature.multiArrayConstraint->shape == audioShape) {
            keys.audioOutput = name;
            haveAudio = true;
            break;
        }
    }
    if (!haveAudio) throw DiscoveryError::missingAudioOutput();

    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        if (name == "latent" || !feature.multiArrayConstraint) continue;
        keys.stateShapes[name] = feature.multiArrayConstraint->shape;
    }

    std::map<Shape, std::vector<std::string>> groups;
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (name == keys.audioOutput || keys.stateShapes.count(name)) continue;
        if (feature.multiArrayConstraint) groups[feature.multiArrayConstraint->shape].push_back(name);
    }
    for (auto& [_, names] : groups) {
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const auto ka = PocketTtsLayerKeys::trailingNumber(a).value_or(std::numeric_limits<long long>::max());
            const auto kb = PocketTtsLayerKeys::trailingNumber(b).value_or(std::numeric_limits<long long>::max());
            return std::tie(ka, a) < std::tie(kb, b);
        });
    }

    for (const auto& name : stateOrder()) {
        auto shape = keys.stateShapes.find(name);
        if (shape == keys.stateShapes.end()) continue;
        if (description.outputDescriptionsByName.count(name)) {
            keys.stateMapping.push_back({name, name});
            continue;
        }
        auto group = groups.find(shape->second);
        if (group == groups.end() || group->second.empty())
            throw DiscoveryError::unmatchedStateInput(name, shape->second);
        keys.stateMapping.push_back({name, group->second.front()});
        group->second.erase(group->second.begin());
    }
    return keys;
}

}  // namespace vocalith
