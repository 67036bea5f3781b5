// Loads each bundle given on the command line ("<Name>.mlmodelc", or an ".mlpackage" that is
// compiled first), prints its description, feeds every input a ramp of values and prints the
// outputs; stateful models run three times on one state to show it carrying over.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelError.hpp"
#include "tavro/ProgramStart.hpp"

using namespace platform::coreml;
namespace fs = std::filesystem;

namespace {

std::string shapeText(const Shape& shape) {
    std::ostringstream s;
    s << "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s << (i ? ", " : "") << (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
    s << "]";
    return s.str();
}

std::string featureText(const MLFeatureDescription& d) {
    const auto& c = d.type == MLFeatureType::state ? d.stateConstraint : d.multiArrayConstraint;
    if (!c) return d.type == MLFeatureType::string ? "string" : "unsupported";
    return std::string(dataTypeName(c->dataType)) + " " + shapeText(c->shape);
}

std::string valuesText(const MLMultiArray& a) {
    std::ostringstream s;
    const auto values = a.floatValues();
    s << dataTypeName(a.dataType()) << " " << shapeText(a.shape()) << " =";
    for (std::size_t i = 0; i < values.size() && i < 8; ++i) s << " " << values[i];
    if (values.size() > 8) s << " ...";
    return s.str();
}

MLDictionaryFeatureProvider rampInputs(const MLModelDescription& d) {
    std::map<std::string, MLFeatureValue> features;
    for (const auto& name : d.inputNames) {
        const auto& c = d.inputDescriptionsByName.at(name).multiArrayConstraint;
        if (!c) continue;
        Shape shape = c->shape;
        for (auto& dim : shape) dim = dim < 0 ? 4 : dim;  // dynamic dimensions get 4
        auto array = MLMultiArray::make(shape, c->dataType);
        for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, static_cast<double>(i + 1));
        features.emplace(name, MLFeatureValue::fromMultiArray(array));
    }
    return MLDictionaryFeatureProvider(std::move(features));
}

void show(const fs::path& given) {
    fs::path bundle = given;
    if (given.extension() == ".mlpackage") {
        bundle = MLModel::compileModel(given);
        std::cout << "compiled " << given.filename().string() << " -> " << bundle.string() << "\n";
    }
    MLModelConfiguration config;
    config.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    auto model = MLModel::load(bundle, config);
    const auto& d = model->modelDescription();
    std::cout << "model " << bundle.filename().string() << " (compute units "
              << computeUnitsName(model->configuration().computeUnits) << ")\n";
    for (const auto& n : d.inputNames) std::cout << "  input  " << n << ": " << featureText(d.inputDescriptionsByName.at(n)) << "\n";
    for (const auto& n : d.outputNames) std::cout << "  output " << n << ": " << featureText(d.outputDescriptionsByName.at(n)) << "\n";
    for (const auto& n : d.stateNames) std::cout << "  state  " << n << ": " << featureText(d.stateDescriptionsByName.at(n)) << "\n";
    for (const auto& [k, v] : d.metadata) std::cout << "  metadata " << k << " = " << v << "\n";

    const auto input = rampInputs(d);
    const int runs = d.isStateful() ? 3 : 1;
    auto state = d.isStateful() ? model->makeState() : nullptr;
    for (int run = 1; run <= runs; ++run) {
        auto out = state ? model->prediction(input, *state) : model->prediction(input);
        for (const auto& n : d.outputNames) {
            auto v = out->featureValue(n);
            std::cout << "  prediction " << run << ": " << n << " "
                      << (v && v->multiArrayValue() ? valuesText(*v->multiArrayValue()) : v ? v->stringValue() : "(none)")
                      << "\n";
        }
    }
    if (given.extension() == ".mlpackage") fs::remove_all(bundle.parent_path());
}

}  // namespace

int main(int argc, char** argv) {
    tavro::programStart();
    if (argc < 2) {
        std::cerr << "usage: coreml-smoke BUNDLE.mlmodelc|BUNDLE.mlpackage ...\n";
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            show(argv[i]);
        } catch (const std::exception& e) {
            std::cerr << "coreml-smoke: " << e.what() << "\n";
            status = 1;
        }
    }
    std::cout.flush();
    return std::cout ? status : 1;
}
