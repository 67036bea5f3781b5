#pragma once
// Owns the loaded LuxTTS models: the text encoder, the flow decoder and the tokenizer are loaded
// together, each vocoder the first time a request needs it. Every operation is serialised on one
// lock, except the download, during which other callers are served.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "coreml/MLModelConfiguration.hpp"
#include "models/DownloadProgress.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/luxtts/LuxTtsTokenizer.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class LuxTtsModelStore {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    // `directory` is the cache base folder (none: the synthesis cache's "Models").
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride);

    // Downloads when a file is missing, then loads the text encoder, the flow decoder and the
    // tokenizer; returns at once once the text encoder is loaded.
    void loadIfNeeded(const ProgressHandler& progressHandler = {});

    // The loaded object, or LuxTtsError.notInitialized.
    Model textEncoder() const;
    Model fmDecoder() const;
    LuxTtsTokenizer tokenizer() const;
    // The vocoder of a frame bucket (282, else the 555 one), loaded and kept on first use.
    Model vocoder(int bucket);

    // Releases every model and the tokenizer; the repository folder stays known.
    void unload();

    const std::string& variant() const { return variant_; }
    std::optional<std::filesystem::path> repoDirectory() const;

private:
    Model loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                    const platform::coreml::MLModelConfiguration& config) const;
    // loadModel, refused as corrupted when `rowsOutput` is not declared, or with another feature width.
    Model loadChecked(const std::filesystem::path& repoDir, const std::string& fileName,
                      const platform::coreml::MLModelConfiguration& config, const char* stage,
                      const char* rowsOutput) const;

    AppLogger logger_;
    std::optional<std::filesystem::path> directory_;
    std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride_;
    std::string variant_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    Model textEncoderModel_;
    Model fmDecoderModel_;
    std::map<int, Model> vocoderModels_;
    std::optional<LuxTtsTokenizer> loadedTokenizer_;
};

}  // namespace vocalith
