#pragma once
// The diarizers' feature provider: chains one model's output into the next model's inputs and
// pairs waveforms with masks, holding the arrays by reference.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coreml/MLFeatureProvider.hpp"

namespace vocalith {

class ZeroCopyDiarizerFeatureProvider : public platform::coreml::MLFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, platform::coreml::MLFeatureValue> features);

    std::set<std::string> featureNames() const final;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const final;

    // additionalFeatures plus the value named `outputName` of `from` under the name `to` (which
    // wins over an additional feature of that name); null when `from` lacks the output.
    static std::unique_ptr<ZeroCopyDiarizerFeatureProvider> chain(
        const platform::coreml::MLFeatureProvider& from, const std::string& outputName, const std::string& to,
        const std::map<std::string, platform::coreml::MLFeatureValue>& additionalFeatures = {});

    // One provider per (waveform, mask) pair with the features "waveform" and "mask"; the shorter
    // list decides how many.
    static std::vector<std::unique_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
        const std::vector<platform::coreml::MLMultiArrayPtr>& waveforms,
        const std::vector<platform::coreml::MLMultiArrayPtr>& masks);

    const std::map<std::string, platform::coreml::MLFeatureValue> features;
};

}  // namespace vocalith
