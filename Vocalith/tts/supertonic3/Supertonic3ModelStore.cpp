#include "tts/supertonic3/Supertonic3ModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/ModelOutput.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tavro/InputFile.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tts/supertonic3/Supertonic3ResourceDownloader.hpp"

namespace vocalith {

namespace fs = std::filesystem;
namespace cm = platform::coreml;
namespace names = ModelNames::Supertonic3;

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, cm::MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

cm::MLComputeUnits Supertonic3ModelStore::unitsOr(cm::MLComputeUnits other) const {
    return computeUnits_ == cm::MLComputeUnits::cpuOnly ? cm::MLComputeUnits::cpuOnly : other;
}

void Supertonic3ModelStore::loadIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (textEncoderModel_) return;
    }
    // Other calls may run while the files come in.
    const fs::path repo = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant());

    std::lock_guard lock(mutex_);
    repoDirectory_ = repo;
    const fs::path configPath = repo / std::string(names::configFile);
    std::error_code ec;
    // Without the file the compile-time configuration stays; a file that is there and wrong (not
    // JSON, a field of another type or out of range) is refused naming the field, never replaced
    // by defaults that would speak at another rate.
    if (fs::exists(fs::symlink_status(configPath, ec))) {
        std::string text;
        try {
            text = tavro::readInputFile(configPath, tavro::input_kind::metadata);
        } catch (const tavro::InputFileError& e) {
            throw Supertonic3Error::configLoadFailed(e.what());
        }
        config_ = Supertonic3Config::decode(text);
    }

    logger_.info("Loading Supertonic-3 CoreML models from " + repo.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    cm::MLModelConfiguration shared;
    shared.computeUnits = computeUnits_;
    // Each model is stored as soon as it loads; one whose graph lacks an output the synthesis reads
    // is refused before it is stored.
    textEncoderModel_ = loadModel(repo, std::string(names::textEncoderFile), shared, "text_encoder", {"text_emb"});
    durationPredictorModel_ =
        loadModel(repo, std::string(names::durationPredictorFile), shared, "duration_predictor", {"duration"});
    vocoderModel_ = loadModel(repo, std::string(names::vocoderFile), shared, "vocoder", {"wav"});

    cm::MLModelConfiguration estimator;
    switch (veOption_.kind) {
        case Supertonic3VectorEstimator::Kind::dynamic:
            estimator.computeUnits = unitsOr(cm::MLComputeUnits::cpuAndGPU);
            vectorEstimatorModel_ = loadModel(
                repo, names::vectorEstimatorFile(rawValue(veOption_.quantization), std::nullopt), estimator,
                "vector_estimator", {"denoised_latent"});
            break;
        case Supertonic3VectorEstimator::Kind::fp16Dynamic:
            estimator.computeUnits = computeUnits_;
            vectorEstimatorModel_ = loadModel(repo, std::string(names::vectorEstimatorFile()), estimator,
                                              "vector_estimator", {"denoised_latent"});
            break;
        case Supertonic3VectorEstimator::Kind::aneBucketed: break;  // per bucket, on demand
    }
    if (vectorEstimatorModel_) {
        try {
            requireLatentChannels(*vectorEstimatorModel_, std::string(names::vectorEstimatorFile()));
        } catch (...) {
            // A refused set stays unloaded, so the next call loads it again rather than using it.
            textEncoderModel_.reset();
            durationPredictorModel_.reset();
            vocoderModel_.reset();
            vectorEstimatorModel_.reset();
            throw;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.2f", seconds);
    logger_.info(std::string("Supertonic-3 models loaded in ") + took + "s");
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                                 const cm::MLModelConfiguration& configuration,
                                                                 std::string_view stage,
                                                                 std::initializer_list<std::string_view> outputs) const {
    const fs::path path = repoDir / fileName;
    std::error_code ec;
    if (!fs::exists(path, ec)) throw Supertonic3Error::modelFileNotFound(fileName);
    ModelPtr model;
    try {
        model = cm::MLModel::load(path, configuration);
        // The outputs the synthesis reads, declared, or the set is another export.
        cm::requireOutputs(model->modelDescription(), stage, outputs);
    } catch (const std::exception& e) {
        throw Supertonic3Error::corruptedModel(fileName, e.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

// The latent the sampler makes has the configuration's channels; an estimator that declares others
// is another model set.
void Supertonic3ModelStore::requireLatentChannels(const cm::MLModel& estimator, const std::string& fileName) const {
    try {
        cm::requireOutputDimension(estimator.modelDescription(), "vector_estimator", "denoised_latent", 1,
                                   config_.latentChannels(), "ttl.latent_dim x ttl.chunk_compress_factor");
    } catch (const cm::ModelOutputError& e) {
        throw Supertonic3Error::corruptedModel(fileName, e.what());
    }
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw Supertonic3Error::notInitialized();
    return textEncoderModel_;
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    if (!durationPredictorModel_) throw Supertonic3Error::notInitialized();
    return durationPredictorModel_;
}

Supertonic3ModelStore::ModelPtr Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    if (!vocoderModel_) throw Supertonic3Error::notInitialized();
    return vocoderModel_;
}

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength) {
    std::lock_guard lock(mutex_);
    if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
        if (!vectorEstimatorModel_) throw Supertonic3Error::notInitialized();
        return {vectorEstimatorModel_, latentLength};
    }
    std::optional<std::int64_t> bucket;
    for (auto b : names::aneBuckets) {
        if (b >= latentLength) {
            bucket = b;
            break;
        }
    }
    if (!bucket) {
        const std::int64_t largest = names::aneBuckets.empty() ? 0 : names::aneBuckets.back();
        throw Supertonic3Error::inferenceFailed("vector_estimator", "latent length " + std::to_string(latentLength) +
                                                                        " exceeds largest ANE bucket " +
                                                                        std::to_string(largest) +
                                                                        "; use a dynamic VectorEstimator");
    }
    if (auto it = bucketModels_.find(*bucket); it != bucketModels_.end()) return {it->second, *bucket};
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    cm::MLModelConfiguration configuration;
    configuration.computeUnits = unitsOr(cm::MLComputeUnits::cpuAndNeuralEngine);
    const std::string file = std::string(names::variantsSubdir) + "/" +
                             names::vectorEstimatorName(rawValue(veOption_.quantization), *bucket) + ".mlmodelc";
    ModelPtr model = loadModel(*repoDirectory_, file, configuration, "vector_estimator", {"denoised_latent"});
    requireLatentChannels(*model, file);
    bucketModels_[*bucket] = model;
    return {model, *bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

std::optional<fs::path> Supertonic3ModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
    return repoDir() / std::string(names::unicodeIndexerFile);
}

void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vocoderModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::size_t Supertonic3ModelStore::bucketModelCount() const {
    std::lock_guard lock(mutex_);
    return bucketModels_.size();
}

}  // namespace vocalith
