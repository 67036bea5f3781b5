#include "tts/chatterbox/ChatterboxMLSupport.hpp"

#include <cstring>
#include <system_error>

#include "accelerate/vImage.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/Float16.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelError.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/MLState.hpp"
#include "coreml/ModelOutput.hpp"
#include "models/AssetDownloader.hpp"
#include "models/HFClient.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelRegistry.hpp"
#include "models/RetryPolicy.hpp"
#include "tavro/AtomicFile.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"

namespace vocalith::ChatterboxMLSupport {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace fs = std::filesystem;

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

std::shared_ptr<platform::coreml::MLModel> loadModel(const fs::path& repoDir, std::string_view name) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndGPU;
    return platform::coreml::MLModel::load(repoDir / name, configuration);
}

void fetchMissingFiles(const fs::path& repoDir, std::string_view hubRepo, std::span<const std::string_view> names,
                       std::string_view label, const AppLogger& logger) {
    for (std::string_view name : names) {
        const fs::path target = repoDir / name;
        if (fs::exists(target)) continue;
        fs::create_directories(target.parent_path());
        const std::string address = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(std::string(hubRepo)) +
                                    "/resolve/main/" + std::string(name);
        const auto url = platform::foundation::URL::parse(address);
        if (!url) throw ModelRegistry::Error::invalidURL(address);
        const std::vector<std::uint8_t> bytes =
            AssetDownloader::fetchData(*url, std::string(label) + " " + std::string(name), HFClient::session(), logger);
        const std::span<const std::uint8_t> parts[] = {bytes};
        if (const std::error_code ec = tavro::writeFileAtomically(target.string(), parts, 0644)) {
            throw fs::filesystem_error("cannot write " + std::string(name), target, ec);
        }
    }
}

std::vector<float> floatBuffer(const std::shared_ptr<MLMultiArray>& array, const std::string& model,
                               const std::string& output, std::initializer_list<platform::coreml::DimRule> rules,
                               bool finite) {
    return floatBuffer(array, platform::coreml::OutputName(model, output), rules, finite);
}

std::vector<float> floatBuffer(const std::shared_ptr<MLMultiArray>& array, const platform::coreml::OutputName& name,
                               std::initializer_list<platform::coreml::DimRule> rules, bool finite) {
    namespace cm = platform::coreml;
    try {
        const cm::ModelOutput checked(array, name);
        const auto wanted = finite ? cm::Finite::required : cm::Finite::notChecked;
        return (rules.size() == 0 ? checked.values<float>(wanted) : checked.values<float>(rules, wanted)).dense();
    } catch (const cm::ModelOutputError& e) {
        throw ChatterboxError::processingFailed(e.what());
    }
}

namespace {

// A prefill cache, read in place through the checked reader.
platform::coreml::HalfValues cacheValues(const platform::coreml::MLMultiArrayPtr& array, const char* name) {
    namespace cm = platform::coreml;
    try {
        return cm::HalfValues(cm::ModelOutput(array, "prefill", name));
    } catch (const cm::ModelOutputError& e) {
        throw ChatterboxError::processingFailed(e.what());
    }
}

}  // namespace

void seedState(platform::coreml::MLState& state, const platform::coreml::MLMultiArrayPtr& kvK,
               const platform::coreml::MLMultiArrayPtr& kvV, int layerCount, std::int64_t layerElements) {
    const auto k = cacheValues(kvK, "kv_k");
    const auto v = cacheValues(kvV, "kv_v");
    const auto needed = static_cast<std::int64_t>(layerCount) * layerElements;
    // Another size is another layout: its layers would be read from the wrong places.
    if (layerCount < 0 || layerElements < 0 || k.count() != needed || v.count() != needed) {
        throw ChatterboxError::processingFailed("key/value cache holds " + std::to_string(k.count()) + " and " +
                                                std::to_string(v.count()) + " values, " + std::to_string(needed) +
                                                " needed");
    }
    const auto write = [&](const std::string& name, const platform::coreml::HalfValues& source, int layer) {
        try {
            state.withMultiArray(name, [&](MLMultiArray& tensor) {
                // A state tensor that cannot take the whole layer would leave the cache half seeded.
                if (tensor.dataType() != MLMultiArrayDataType::float16 || tensor.count() != layerElements ||
                    !tensor.isContiguous() || (layerElements > 0 && tensor.mutableDataPointer() == nullptr)) {
                    throw ChatterboxError::processingFailed(
                        "state tensor '" + name + "' is not " + std::to_string(layerElements) + " dense float16 values");
                }
                source.copyHalves(static_cast<std::int64_t>(layer) * layerElements, layerElements,
                                  static_cast<std::uint16_t*>(tensor.mutableDataPointer()));
            });
        } catch (const platform::coreml::MLModelError&) {
            throw ChatterboxError::processingFailed("decode state has no tensor '" + name + "'");
        }
    };
    for (int i = 0; i < layerCount; ++i) {
        write("kv_k_" + std::to_string(i), k, i);
        write("kv_v_" + std::to_string(i), v, i);
    }
}

void requireDeclaredSizes(std::initializer_list<DeclaredSize> sizes) {
    try {
        for (const DeclaredSize& s : sizes)
            platform::coreml::requireOutputDimension(s.model->modelDescription(), s.stage, s.output, s.dim, s.expected,
                                                     s.field);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ChatterboxError::malformedAsset(e.what());
    }
}

void requireStageOutputs(const platform::coreml::MLModel& model, std::string_view stage,
                         std::initializer_list<std::string_view> outputs) {
    try {
        platform::coreml::requireOutputs(model.modelDescription(), stage, outputs);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ChatterboxError::malformedAsset(e.what());
    }
}

void loadAuxWithRecoveryImpl(const std::filesystem::path& repoDir, const std::vector<std::string>& auxFiles,
                             const AppLogger& logger, const std::function<void()>& refetch,
                             const std::function<void()>& load) {
    try {
        load();
        return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (ModelHub::offlineMode()) {
            logger.warning("Offline mode: aux assets failed to load and re-fetch blocked. " +
                           RetryPolicy::describe(error));
            throw;
        }
        if (RetryPolicy::isCancellation(error)) throw;
        logger.warning("Aux assets failed to load (" + RetryPolicy::describe(error) + "); re-fetching");
    }
    for (const auto& name : auxFiles) {
        std::error_code ignored;
        std::filesystem::remove(repoDir / name, ignored);
    }
    refetch();
    load();
}

}  // namespace vocalith::ChatterboxMLSupport
