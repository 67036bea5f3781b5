#include "coreml/MLState.hpp"

#include "coreml/MLModelError.hpp"

namespace platform::coreml {

MLState::MLState(Token, const std::map<std::string, MLFeatureDescription>& states) {
    for (const auto& [name, description] : states) {
        const auto& c = *description.stateConstraint;
        // Fresh states start at zero, like the buffers a new state gets on the platform.
        buffers_.emplace(name, Buffers{MLMultiArray::make(c.shape, c.dataType), MLMultiArray::make(c.shape, c.dataType), c});
    }
}

void MLState::withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body) {
    std::lock_guard lock(mutex_);
    auto it = buffers_.find(stateName);
    if (it == buffers_.end()) throw MLModelError(MLModelError::Code::featureType, "the model has no state named " + stateName);
    body(*it->second.current);
}

std::vector<std::string> MLState::stateNames() const {
    std::vector<std::string> names;
    for (const auto& [name, b] : buffers_) names.push_back(name);
    return names;
}

}  // namespace platform::coreml
