#include "tts/styletts2/StyleTTS2ModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "models/SharedDownloads.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/styletts2/StyleTTS2Constants.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/styletts2/StyleTTS2ResourceDownloader.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

// Downloads run with the store's lock released; calls of any store in the process that need the
// same files share one download (the BERT and sampler models of a bucket come in one).
SharedDownloads<fs::path>& downloads() {
    static SharedDownloads<fs::path> instance;
    return instance;
}

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger_("StyleTTS2ModelStore"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

MLModelConfiguration StyleTTS2ModelStore::configurationFor(Role role) const {
    MLModelConfiguration config;
    config.computeUnits = MLComputeUnits::cpuOnly;
    if (computeUnits_ == MLComputeUnits::cpuOnly) return config;
    switch (role) {
        case Role::bert:
        case Role::sampler: config.computeUnits = MLComputeUnits::all; break;
        case Role::refEncoder: config.computeUnits = MLComputeUnits::cpuAndGPU; break;
        case Role::decoderPre: config.computeUnits = MLComputeUnits::cpuAndNeuralEngine; break;
        default: break;
    }
    return config;
}

namespace {

// The chain splits and blends styles of styleDim values; a style model whose output declares
// another width is another export, refused at load.
void requireStyleWidth(const MLModel& model, const std::string& fileName) {
    const auto& description = model.modelDescription();
    try {
        if (description.outputNames.empty())
            throw platform::coreml::ModelOutputError(fileName, "", fileName + ": the model has no outputs");
        platform::coreml::requireOutputDimension(description, fileName, description.outputNames.front(), 1,
                                                 StyleTTS2Constants::styleDim, "style dim");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw StyleTTS2Error::corruptedModel(fileName, e.what());
    }
}

// The chain takes a stage's outputs by position (the one output, or the outputs in name order),
// so their names are the export's choice but their number is not: a stage that declares another
// number is another export, refused at load rather than at the first synthesis.
void requireOutputCount(const MLModel& model, const std::string& fileName, std::size_t expected) {
    const std::size_t declared = model.modelDescription().outputNames.size();
    if (declared != expected) {
        throw StyleTTS2Error::corruptedModel(
            fileName, "expected " + std::to_string(expected) + (expected == 1 ? " output" : " outputs") + ", got " +
                          std::to_string(declared));
    }
}

}  // namespace

std::size_t StyleTTS2ModelStore::outputCount(Role role) {
    switch (role) {
        case Role::bert:
        case Role::durationPredictor: return 2;
        case Role::f0nHarSource: return 3;
        default: return 1;
    }
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                             const MLModelConfiguration& config, bool required) const {
    const fs::path url = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(url, ec)) {
        if (required) throw StyleTTS2Error::modelFileNotFound(fileName);
        logger_.notice("Optional model " + fileName + " not present; skipping");
        return nullptr;
    }
    try {
        auto model = MLModel::load(url, config);
        logger_.info("Loaded " + fileName);
        return model;
    } catch (const std::exception& error) {
        if (required) throw StyleTTS2Error::corruptedModel(fileName, error.what());
        logger_.warning("Failed to load optional " + fileName + ": " + error.what());
        return nullptr;
    }
}

void StyleTTS2ModelStore::loadIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (textEncoderModel_) return;
    }
    const fs::path base = directory_ ? *directory_ : StyleTTS2ResourceDownloader::defaultCacheRoot();
    const fs::path folder = downloads().run(
        "defaults\n" + base.string(), [&] { return StyleTTS2ResourceDownloader::ensureDefaultModels(base); },
        [&] { logger_.debug("Waiting for the StyleTTS2 default models another call is downloading"); });
    std::lock_guard lock(mutex_);
    repoDirectory_ = folder;
    if (textEncoderModel_) return;  // another call loaded them meanwhile
    logger_.info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    namespace names = ModelNames::StyleTTS2;
    const std::pair<ModelPtr*, std::pair<std::string_view, Role>> order[] = {
        {&textEncoderModel_, {names::textEncoderFile, Role::textEncoder}},
        {&bertModel_, {names::bertFile, Role::bert}},
        {&refEncoderModel_, {names::refEncoderFile, Role::refEncoder}},
        {&fusedDiffusionSamplerModel_, {names::fusedDiffusionSamplerFile, Role::sampler}},
        {&durationPredictorModel_, {names::durationPredictorFile, Role::durationPredictor}},
        {&fusedF0nHarSourceModel_, {names::fusedF0nHarSourceFile, Role::f0nHarSource}},
        {&decoderPreModel_, {names::decoderPreFile, Role::decoderPre}},
        {&decoderUpsampleModel_, {names::decoderUpsampleFile, Role::decoderUpsample}},
    };
    for (const auto& [field, entry] : order) {
        auto model = loadModel(folder, std::string(entry.first), configurationFor(entry.second), true);
        requireOutputCount(*model, std::string(entry.first), outputCount(entry.second));
        // A refused style model is left unloaded, like one that does not load.
        if (entry.second == Role::refEncoder || entry.second == Role::sampler)
            requireStyleWidth(*model, std::string(entry.first));
        *field = std::move(model);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
    logger_.info(std::string("StyleTTS2 default models loaded in ") + seconds + "s");
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::loaded(const ModelPtr& model) const {
    std::lock_guard lock(mutex_);
    if (!model) throw StyleTTS2Error::notInitialized();
    return model;
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::textEncoder() const { return loaded(textEncoderModel_); }
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bert() const { return loaded(bertModel_); }
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::refEncoder() const { return loaded(refEncoderModel_); }
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::fusedDiffusionSampler() const {
    return loaded(fusedDiffusionSamplerModel_);
}
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::durationPredictor() const { return loaded(durationPredictorModel_); }
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::fusedF0nHarSource() const { return loaded(fusedF0nHarSourceModel_); }
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::decoderPre() const { return loaded(decoderPreModel_); }
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::decoderUpsample() const { return loaded(decoderUpsampleModel_); }

std::int64_t StyleTTS2ModelStore::resolveBucket(std::int64_t tokenCount) {
    for (auto size : StyleTTS2Constants::bucketTokenSizes)
        if (size >= tokenCount) return size;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bertModel(std::int64_t tokenCount) {
    return bucketModel(tokenCount, false);
}
StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::samplerModel(std::int64_t tokenCount) {
    return bucketModel(tokenCount, true);
}

StyleTTS2ModelStore::ModelPtr StyleTTS2ModelStore::bucketModel(std::int64_t tokenCount, bool sampler) {
    std::unique_lock lock(mutex_);
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) {
        const ModelPtr& model = sampler ? fusedDiffusionSamplerModel_ : bertModel_;
        if (!model) throw StyleTTS2Error::notInitialized();
        return model;
    }
    const std::int64_t bucket = resolveBucket(tokenCount);
    auto& cache = sampler ? bucketSamplerModels_ : bucketBertModels_;
    if (const auto it = cache.find(bucket); it != cache.end()) return it->second;
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    const fs::path folder = *repoDirectory_;
    lock.unlock();
    const std::string t = std::to_string(bucket);
    downloads().run(
        "bucket " + t + "\n" + folder.string(),
        [&] {
            StyleTTS2ResourceDownloader::ensureBucket(bucket, folder);
            return folder;
        },
        [&] { logger_.debug("Waiting for StyleTTS2 bucket T=" + t + ", which another call is downloading"); });
    lock.lock();
    if (const auto it = cache.find(bucket); it != cache.end()) return it->second;  // loaded meanwhile
    std::string fileName;
    switch (bucket) {
        case 64: fileName = sampler ? ModelNames::StyleTTS2::fusedDiffusionSamplerT64File : ModelNames::StyleTTS2::bertT64File; break;
        case 128: fileName = sampler ? ModelNames::StyleTTS2::fusedDiffusionSamplerT128File : ModelNames::StyleTTS2::bertT128File; break;
        case 256: fileName = sampler ? ModelNames::StyleTTS2::fusedDiffusionSamplerT256File : ModelNames::StyleTTS2::bertT256File; break;
        default: throw StyleTTS2Error::noBucketAvailable(tokenCount);
    }
    auto model = loadModel(folder, fileName, configurationFor(sampler ? Role::sampler : Role::bert), true);
    if (!model) throw StyleTTS2Error::modelFileNotFound(fileName);
    requireOutputCount(*model, fileName, outputCount(sampler ? Role::sampler : Role::bert));
    if (sampler) requireStyleWidth(*model, fileName);
    cache[bucket] = model;
    return model;
}

void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    for (ModelPtr* field : {&textEncoderModel_, &bertModel_, &refEncoderModel_, &fusedDiffusionSamplerModel_,
                            &durationPredictorModel_, &fusedF0nHarSourceModel_, &decoderPreModel_, &decoderUpsampleModel_})
        field->reset();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

}  // namespace vocalith
