#pragma once
// A generic Parakeet model bundle (preprocessor, encoder, decoder, optional joint, vocabulary and
// blank id) for any family described by a configuration type: downloaded from the model hub,
// checked on disk and loaded. A configuration type answers, as static members:
//   int blankTokenId; Repo repo; std::string_view modelDisplayName, logCategory,
//   preprocessorFileName, encoderFileName, decoderFileName, vocabularyFileName;
//   std::optional<std::string_view> jointFileName; bool supportsInt8Encoder;
//   std::optional<std::string_view> fp32EncoderFileName.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "coreml/MLModel.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "models/DownloadProgress.hpp"
#include "models/Repo.hpp"

namespace vocalith {

// The static answers of a configuration type, as one value.
struct ParakeetLanguageModelDescription {
    int blankTokenId = 0;
    Repo repo{};
    std::string modelDisplayName, logCategory, preprocessorFileName, encoderFileName, decoderFileName,
        vocabularyFileName;
    std::optional<std::string> jointFileName;
    bool supportsInt8Encoder = false;
    std::optional<std::string> fp32EncoderFileName;

    template <typename Config>
    static ParakeetLanguageModelDescription of() {
        ParakeetLanguageModelDescription d;
        d.blankTokenId = Config::blankTokenId;
        d.repo = Config::repo;
        d.modelDisplayName = std::string(Config::modelDisplayName);
        d.logCategory = std::string(Config::logCategory);
        d.preprocessorFileName = std::string(Config::preprocessorFileName);
        d.encoderFileName = std::string(Config::encoderFileName);
        d.decoderFileName = std::string(Config::decoderFileName);
        d.vocabularyFileName = std::string(Config::vocabularyFileName);
        if (Config::jointFileName) d.jointFileName = std::string(*Config::jointFileName);
        d.supportsInt8Encoder = Config::supportsInt8Encoder;
        if (Config::fp32EncoderFileName) d.fp32EncoderFileName = std::string(*Config::fp32EncoderFileName);
        return d;
    }

    std::string chosenEncoderFile(bool useInt8Encoder) const;
};

struct ParakeetLanguageModelSet {
    std::shared_ptr<platform::coreml::MLModel> preprocessor, encoder, decoder, joint;
    platform::coreml::MLModelConfiguration configuration;
    std::map<int, std::string> vocabulary;
    int blankId = 0;
};

namespace parakeet_language_models {
platform::coreml::MLModelConfiguration defaultConfiguration();
bool modelsExist(const ParakeetLanguageModelDescription& d, const std::filesystem::path& folder);
std::map<int, std::string> loadVocabulary(const ParakeetLanguageModelDescription& d, const std::filesystem::path& folder);
ParakeetLanguageModelSet load(const ParakeetLanguageModelDescription& d, const std::filesystem::path& folder,
                              bool useInt8Encoder, std::optional<platform::coreml::MLModelConfiguration> configuration,
                              const ProgressHandler& progressHandler);
std::filesystem::path download(const ParakeetLanguageModelDescription& d, std::optional<std::filesystem::path> folder,
                               bool useInt8Encoder, bool downloadBothEncoders, bool force,
                               const ProgressHandler& progressHandler);
}  // namespace parakeet_language_models

template <typename Config>
struct ParakeetLanguageModels {
    std::shared_ptr<platform::coreml::MLModel> preprocessor;
    std::shared_ptr<platform::coreml::MLModel> encoder;
    std::shared_ptr<platform::coreml::MLModel> decoder;
    std::shared_ptr<platform::coreml::MLModel> joint;  // null for families without a separate joint
    platform::coreml::MLModelConfiguration configuration;
    std::map<int, std::string> vocabulary;
    int blankId = 0;

    static ParakeetLanguageModelDescription description() { return ParakeetLanguageModelDescription::of<Config>(); }
    static platform::coreml::MLModelConfiguration defaultConfiguration() {
        return parakeet_language_models::defaultConfiguration();
    }
    static std::filesystem::path defaultCacheDirectory();
    static bool modelsExist(const std::filesystem::path& folder) {
        return parakeet_language_models::modelsExist(description(), folder);
    }
    static ParakeetLanguageModels load(const std::filesystem::path& folder, bool useInt8Encoder = true,
                                       std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                                       const ProgressHandler& progressHandler = {}) {
        return from(parakeet_language_models::load(description(), folder, useInt8Encoder, configuration, progressHandler));
    }
    static std::filesystem::path download(std::optional<std::filesystem::path> folder = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                          bool force = false, const ProgressHandler& progressHandler = {}) {
        if (!folder) folder = defaultCacheDirectory();
        return parakeet_language_models::download(description(), folder, useInt8Encoder, downloadBothEncoders, force,
                                                  progressHandler);
    }
    static ParakeetLanguageModels downloadAndLoad(std::optional<std::filesystem::path> folder = std::nullopt,
                                                  bool useInt8Encoder = true,
                                                  std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                                                  const ProgressHandler& progressHandler = {}) {
        const auto dir = download(std::move(folder), useInt8Encoder, false, false, progressHandler);
        return load(dir, useInt8Encoder, configuration, progressHandler);
    }

private:
    static ParakeetLanguageModels from(ParakeetLanguageModelSet set) {
        return {std::move(set.preprocessor), std::move(set.encoder), std::move(set.decoder), std::move(set.joint),
                set.configuration, std::move(set.vocabulary), set.blankId};
    }
};

std::filesystem::path parakeetLanguageDefaultCacheDirectory(Repo repo);

template <typename Config>
std::filesystem::path ParakeetLanguageModels<Config>::defaultCacheDirectory() {
    return parakeetLanguageDefaultCacheDirectory(Config::repo);
}

}  // namespace vocalith
