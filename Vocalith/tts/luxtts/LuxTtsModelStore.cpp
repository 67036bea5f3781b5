#include "tts/luxtts/LuxTtsModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/luxtts/LuxTtsConstants.hpp"
#include "tts/luxtts/LuxTtsError.hpp"
#include "tts/luxtts/LuxTtsResourceDownloader.hpp"

namespace vocalith {

namespace fs = std::filesystem;
namespace cml = platform::coreml;

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<cml::MLComputeUnits> computeUnitsOverride)
    : logger_("LuxTtsModelStore"),
      directory_(std::move(directory)),
      computeUnitsOverride_(computeUnitsOverride),
      variant_(std::move(variant)) {}

void LuxTtsModelStore::loadIfNeeded(const ProgressHandler& progressHandler) {
    {
        std::lock_guard lock(mutex_);
        if (textEncoderModel_) return;
    }
    // The download runs without the lock; two overlapping loads both load, the later one wins.
    const fs::path repoDir = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler);
    std::lock_guard lock(mutex_);
    repoDirectory_ = repoDir;
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repoDir.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();

    cml::MLModelConfiguration config;
    config.computeUnits = computeUnitsOverride_.value_or(
        variant_ == ModelNames::LuxTts::aneVariant ? cml::MLComputeUnits::cpuAndNeuralEngine
                                                   : cml::MLComputeUnits::cpuAndGPU);
    textEncoderModel_ = loadChecked(repoDir, ModelNames::LuxTts::textEncoderFile(variant_), config, "TextEncoder",
                                    "token_embeds");
    fmDecoderModel_ = loadChecked(repoDir, ModelNames::LuxTts::fmDecoderFile(variant_), config, "FmDecoder", "v");
    loadedTokenizer_.emplace(repoDir / std::string(ModelNames::LuxTts::tokensFile));

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
    logger_.info(std::string("LuxTTS models loaded in ") + elapsed + "s");
}

LuxTtsModelStore::Model LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

LuxTtsModelStore::Model LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

LuxTtsTokenizer LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
    return *loadedTokenizer_;
}

LuxTtsModelStore::Model LuxTtsModelStore::vocoder(int bucket) {
    std::lock_guard lock(mutex_);
    if (const auto it = vocoderModels_.find(bucket); it != vocoderModels_.end()) return it->second;
    if (!repoDirectory_) throw LuxTtsError::notInitialized();
    cml::MLModelConfiguration config;
    // The vocoders run on the GPU whichever variant the encoder and decoder use.
    config.computeUnits = computeUnitsOverride_.value_or(cml::MLComputeUnits::cpuAndGPU);
    const std::string file(bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File);
    auto model = loadModel(*repoDirectory_, file, config);
    try {
        cml::requireOutputs(model->modelDescription(), fs::path(file).stem().string(), {"audio"});
    } catch (const cml::ModelOutputError& e) {
        throw LuxTtsError::corruptedModel(file, e.what());
    }
    vocoderModels_[bucket] = model;
    return model;
}

void LuxTtsModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    vocoderModels_.clear();
    loadedTokenizer_.reset();
}

std::optional<fs::path> LuxTtsModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

LuxTtsModelStore::Model LuxTtsModelStore::loadChecked(const fs::path& repoDir, const std::string& fileName,
                                                      const cml::MLModelConfiguration& config, const char* stage,
                                                      const char* rowsOutput) const {
    Model model = loadModel(repoDir, fileName, config);
    // The rows the synthesis reads must be declared, of the feature width it reads them by.
    const auto& description = model->modelDescription();
    try {
        cml::requireOutputs(description, stage, {std::string_view(rowsOutput)});
        cml::requireOutputDimension(description, stage, rowsOutput, 2, LuxTtsConstants::featDim, "featDim");
    } catch (const cml::ModelOutputError& e) {
        throw LuxTtsError::corruptedModel(fileName, e.what());
    }
    return model;
}

LuxTtsModelStore::Model LuxTtsModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                    const cml::MLModelConfiguration& config) const {
    const fs::path url = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(url, ec))) throw LuxTtsError::modelFileNotFound(fileName);
    Model model;
    try {
        model = cml::MLModel::load(url, config);
    } catch (const std::exception& e) {
        throw LuxTtsError::corruptedModel(fileName, e.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

}  // namespace vocalith
