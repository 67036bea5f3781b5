#pragma once
// The state of a stateful model, made by MLModel::makeState(). Each state tensor is fed to the
// model and updated by it on every prediction that uses this object. Every state keeps two
// buffers: a prediction reads one and writes the other, then the two change places, so even
// large caches are never copied. A state fits every model loaded from the same bundle that
// declares the same state names, shapes and types (the functions of a multi-function bundle).
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "coreml/MLFeatureDescription.hpp"
#include "coreml/MLMultiArray.hpp"

namespace platform::coreml {

class MLModel;

class MLState {
public:
    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;

    // Scoped access to the current buffer of a state (what the next prediction reads). The
    // array must not be kept past the call: the next prediction swaps buffers.
    // Throws MLModelError (featureType) for an unknown name.
    void withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body);

    std::vector<std::string> stateNames() const;

    // Public so std::make_shared can build it; use MLModel::makeState().
    struct Token {
    private:
        Token() = default;
        friend class MLModel;
    };
    MLState(Token, const std::map<std::string, MLFeatureDescription>& states);

private:
    friend class MLModel;
    struct Buffers {
        MLMultiArrayPtr current;
        MLMultiArrayPtr next;
        MLMultiArrayConstraint constraint;
    };
    std::map<std::string, Buffers> buffers_;
    std::mutex mutex_;  // held for a whole prediction with this state and for every access
};

}  // namespace platform::coreml
