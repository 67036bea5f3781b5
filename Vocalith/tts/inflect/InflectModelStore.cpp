#include "tts/inflect/InflectModelStore.hpp"

#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/inflect/InflectConstants.hpp"
#include "tts/inflect/InflectError.hpp"
#include "tts/inflect/InflectResourceDownloader.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

InflectModelStore::InflectModelStore(InflectVariant variant, std::optional<fs::path> directory,
                                     MLComputeUnits computeUnits)
    : logger_("InflectModelStore"), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

InflectModelStore::ModelPtr InflectModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
    const fs::path path = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(path, ec)) throw InflectError::modelFileNotFound(fileName);
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return MLModel::load(path, configuration);
    } catch (const std::exception& error) {
        throw InflectError::corruptedModel(fileName, error.what());
    }
}

void InflectModelStore::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    if (encoderModel_) return;
    const fs::path folder = InflectResourceDownloader::ensureModels(variant_, directory_);
    repoDirectory_ = folder;
    const std::string encoderFile(ModelNames::Inflect::encoderFile);
    ModelPtr encoder = loadModel(folder, encoderFile);
    // The outputs the synthesis reads must be declared; the variant fixes the statistics' channel
    // count the synthesizer reads them by.
    try {
        platform::coreml::requireOutputs(encoder->modelDescription(), "encoder", {"m_p", "logs_p", "logw"});
        for (const char* output : {"m_p", "logs_p"})
            platform::coreml::requireOutputDimension(encoder->modelDescription(), "encoder", output, 1,
                                                     InflectConstants::interChannels(variant_), "interChannels");
    } catch (const platform::coreml::ModelOutputError& error) {
        throw InflectError::corruptedModel(encoderFile, error.what());
    }
    encoderModel_ = std::move(encoder);
    logger_.info("Inflect " + std::string(rawValue(variant_)) + " encoder loaded from " + folder.string());
}

InflectModelStore::ModelPtr InflectModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel_) throw InflectError::notInitialized();
    return encoderModel_;
}

InflectModelStore::Bucket InflectModelStore::synthesizer(int frames) {
    std::lock_guard lock(mutex_);
    std::optional<int> bucket;
    for (int size : InflectConstants::frameBuckets) {
        if (size >= frames) {
            bucket = size;
            break;
        }
    }
    if (!bucket) throw InflectError::durationOverflow(frames, InflectConstants::maxFrames);
    if (const auto it = bucketModels_.find(*bucket); it != bucketModels_.end()) return {it->second, *bucket};
    if (!repoDirectory_) throw InflectError::notInitialized();
    const std::string file(ModelNames::Inflect::synthesizerFile(*bucket));
    ModelPtr model = loadModel(*repoDirectory_, file);
    try {
        platform::coreml::requireOutputs(model->modelDescription(), "synthesizer_f" + std::to_string(*bucket), {"audio"});
    } catch (const platform::coreml::ModelOutputError& error) {
        throw InflectError::corruptedModel(file, error.what());
    }
    bucketModels_[*bucket] = model;
    logger_.info("Inflect " + std::string(rawValue(variant_)) + " synthesizer bucket f" + std::to_string(*bucket) +
                 " loaded");
    return {model, *bucket};
}

void InflectModelStore::unload() {
    std::lock_guard lock(mutex_);
    encoderModel_.reset();
    bucketModels_.clear();
}

}  // namespace vocalith
