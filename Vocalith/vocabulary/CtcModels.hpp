#pragma once
// The CTC acoustic model set of the keyword spotter: a mel-spectrogram front end, an encoder with
// a CTC head and the CTC vocabulary, fetched into the model cache through the model hub.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "coreml/MLModel.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "vocabulary/CtcModelVariant.hpp"

namespace vocalith {

struct CtcModels {
    std::shared_ptr<platform::coreml::MLModel> melSpectrogram;
    std::shared_ptr<platform::coreml::MLModel> encoder;
    platform::coreml::MLModelConfiguration configuration;
    std::map<std::int64_t, std::string> vocabulary;
    CtcModelVariant variant;

    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    static platform::coreml::MLModelConfiguration defaultConfiguration();
    static bool modelsExist(const std::filesystem::path& folder);

    // The folder's last component should be the variant's folder name: the hub fills
    // <parent>/<folder name>. A forced download first removes that repository folder only.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force);
    static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant);
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant);
    // The bundles of `folder` itself, without the hub.
    static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);

    // Exposed for tests. A "vocab.json" that is not an object of strings with at least one
    // usable id is a load error.
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace vocalith
