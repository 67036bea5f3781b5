#include "mlx/Module.hpp"

#include <optional>
#include <set>

namespace platform::mlx::nn {

std::vector<std::pair<std::string, Array*>> Module::namedParameters(const std::string& prefix) {
    std::vector<std::pair<std::string, Array*>> out;
    for (auto& [key, slot] : params_) out.emplace_back(prefix + key, slot);
    for (auto& [key, child] : children_) {
        auto sub = child->namedParameters(prefix + key + ".");
        out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
}

void Module::loadWeights(const ArrayMap& weights) {
    const auto params = namedParameters();
    std::set<std::string> known;
    for (const auto& [key, slot] : params) known.insert(key);
    for (const auto& [key, value] : weights)
        if (!known.count(key)) throw Error("unexpected key \"" + key + "\"");
    for (const auto& [key, slot] : params) {
        const auto it = weights.find(key);
        if (it == weights.end()) throw Error("missing parameter \"" + key + "\"");
        if (it->second.shape() != slot->shape())
            throw Error("parameter \"" + key + "\" has shape " + shapeString(it->second.shape()) + ", expected " +
                        shapeString(slot->shape()));
    }
    for (const auto& [key, slot] : params) *slot = weights.at(key);
}

void Module::visitModules(const std::function<void(const std::string&, Module&)>& visit, const std::string& prefix) {
    visit(prefix, *this);
    for (auto& [key, child] : children_) child->visitModules(visit, prefix.empty() ? key : prefix + "." + key);
}

void Module::toQuantized(int, int) { throw Error("module cannot be quantized"); }

void quantize(Module& root, const std::function<std::optional<QuantizationChoice>(const std::string&, Module&)>& choose) {
    root.visitModules([&](const std::string& path, Module& m) {
        if (!m.quantizable()) return;
        if (const auto c = choose(path, m)) m.toQuantized(c->groupSize, c->bits);
    });
}

}  // namespace platform::mlx::nn
