#pragma once
// Model I/O that both Chatterbox engines share: any output array as dense floats, the prefill's
// key/value caches into a decode model's state, the one repair of a bundle's auxiliary files, and
// the stage timing and vocoder phase constant both synthesizers use.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
class MLState;
struct DimRule;
class OutputName;
}  // namespace platform::coreml

namespace vocalith::ChatterboxMLSupport {

// One unit in the last place below the float nearest pi, as the vocoders' phases and fades expect.
inline constexpr float piBelow = 3.1415925f;

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The elements of model output `output` of stage `model` in row-major order, any float type and
// strides, through the checked reader: of the given shape (none: any) and finite when asked.
// Throws ChatterboxError processingFailed naming the output when the reader refuses it.
std::vector<float> floatBuffer(const std::shared_ptr<platform::coreml::MLMultiArray>& array, const std::string& model,
                               const std::string& output, std::initializer_list<platform::coreml::DimRule> rules = {},
                               bool finite = true);
// The same under a name made once, for the outputs every decoding step reads.
std::vector<float> floatBuffer(const std::shared_ptr<platform::coreml::MLMultiArray>& array,
                               const platform::coreml::OutputName& name,
                               std::initializer_list<platform::coreml::DimRule> rules = {}, bool finite = true);

// Writes layer i of kvK / kvV into the state tensors "kv_k_<i>" / "kv_v_<i>" as half floats.
// The caches are read through the checked reader, in place when dense. Throws ChatterboxError
// processingFailed when a cache is refused by the reader or holds other than layerCount x
// layerElements values, or a state tensor is missing, not float16, not dense or not exactly
// layerElements long.
void seedState(platform::coreml::MLState& state, const std::shared_ptr<platform::coreml::MLMultiArray>& kvK,
               const std::shared_ptr<platform::coreml::MLMultiArray>& kvV, int layerCount, std::int64_t layerElements);

// One size the engine reads an output by, as the model declares it: output `output` of `model`
// (named `stage` in the refusal) must have `expected` at dimension `dim` when that is fixed.
// Throws ChatterboxError malformedAsset naming `field` otherwise.
struct DeclaredSize {
    const platform::coreml::MLModel* model;
    const char* stage;
    const char* output;
    std::size_t dim;
    std::int64_t expected;
    const char* field;
};
void requireDeclaredSizes(std::initializer_list<DeclaredSize> sizes);

// The outputs a stage's synthesis reads, checked against its declaration when it loads: one
// renamed or missing in the graph is refused naming it (ChatterboxError.malformedAsset), before
// a synthesis would run to that stage.
void requireStageOutputs(const platform::coreml::MLModel& model, std::string_view stage,
                         std::initializer_list<std::string_view> outputs);

// The cache root both engines keep their folders in: "Models" of the synthesis cache, created.
std::filesystem::path defaultCacheRoot();

// Loads model `name` of `repoDir` on CPU and GPU, as both engines run their stages.
std::shared_ptr<platform::coreml::MLModel> loadModel(const std::filesystem::path& repoDir, std::string_view name);

// Fetches each of `names` missing from `repoDir` from the hub repository `hubRepo` ("main"),
// writing each file atomically; `label` names the engine in download logs.
void fetchMissingFiles(const std::filesystem::path& repoDir, std::string_view hubRepo,
                       std::span<const std::string_view> names, std::string_view label, const AppLogger& logger);

// Runs `load`; after a failure (unless offline or cancelled) deletes the auxiliary files, runs
// `refetch` and loads once more.
void loadAuxWithRecoveryImpl(const std::filesystem::path& repoDir, const std::vector<std::string>& auxFiles,
                             const AppLogger& logger, const std::function<void()>& refetch,
                             const std::function<void()>& load);

template <typename T, typename Load>
T loadAuxWithRecovery(const std::filesystem::path& repoDir, const std::vector<std::string>& auxFiles,
                      const AppLogger& logger, const std::function<void()>& refetch, Load&& load) {
    std::optional<T> value;
    loadAuxWithRecoveryImpl(repoDir, auxFiles, logger, refetch, [&] { value.emplace(load()); });
    return std::move(*value);
}

}  // namespace vocalith::ChatterboxMLSupport
