#pragma once
// Network modules: named parameters and named child modules, so that a weight file's dotted keys
// ("layers.0.conv.weight") bind to the members that hold them. Modules register pointers to their
// own members and are therefore neither copied nor moved.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mlx/Array.hpp"
#include "mlx/Safetensors.hpp"

namespace platform::mlx::nn {

class Module {
public:
    Module() = default;
    virtual ~Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Every parameter under its full dotted key, children after the module's own parameters.
    std::vector<std::pair<std::string, Array*>> namedParameters(const std::string& prefix = "");
    // Sets every parameter from the map. Strict: each parameter must be present with its shape and no
    // key may be left over; on failure nothing is changed and Error names the offending key.
    void loadWeights(const ArrayMap& weights);
    // This module and every descendant, depth first, with its dotted path ("" for this one).
    void visitModules(const std::function<void(const std::string&, Module&)>& visit, const std::string& prefix = "");

    // Linear and embedding layers can switch to affine-quantized weights.
    virtual bool quantizable() const { return false; }
    virtual void toQuantized(int groupSize, int bits);

    void setTraining(bool training) { training_ = training; }
    bool training() const { return training_; }

protected:
    void registerParameter(std::string key, Array* slot) { params_.emplace_back(std::move(key), slot); }
    void registerModule(std::string key, Module* child) { children_.emplace_back(std::move(key), child); }
    void clearParameters() { params_.clear(); }

private:
    std::vector<std::pair<std::string, Array*>> params_;
    std::vector<std::pair<std::string, Module*>> children_;
    bool training_ = true;
};

// Children keyed by their index ("0", "1", ...), as a weight file names the members of an array.
class ModuleList : public Module {
public:
    void append(Module* child) { registerModule(std::to_string(count_++), child); }

private:
    int count_ = 0;
};

// Replaces every quantizable layer for which `choose` returns (groupSize, bits) by its quantized form.
struct QuantizationChoice {
    int groupSize = 0;
    int bits = 0;
};
void quantize(Module& root, const std::function<std::optional<QuantizationChoice>(const std::string& path, Module&)>& choose);

}  // namespace platform::mlx::nn
