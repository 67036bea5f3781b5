#include "diarization/SortformerModels.hpp"

#include <limits>

#include "coreml/CheckedValues.hpp"
#include "coreml/ModelOutput.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>

#include "coreml/MLModel.hpp"
#include "diarization/ModelLoading.hpp"
#include "diarization/SortformerError.hpp"
#include "diarization/offline/ProfilingLog.hpp"
#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/CompiledModelCopy.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using diarizer_models::secondsSince;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

std::optional<std::int64_t> decimal(const std::string& s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return s[0] == '-' ? -v : v;
}

const char* caseName(ModelNames::Sortformer::Variant v) {
    using V = ModelNames::Sortformer::Variant;
    switch (v) {
        case V::fastV2: return "fastV2";
        case V::fastV2_1: return "fastV2_1";
        case V::balancedV2: return "balancedV2";
        case V::balancedV2_1: return "balancedV2_1";
        case V::highContextV2: return "highContextV2";
        case V::highContextV2_1: return "highContextV2_1";
        case V::efficientV2_1: return "efficientV2_1";
    }
    return "";
}

void copyInto(ANEMemoryOptimizer& pool, const std::vector<float>& values, platform::coreml::MLMultiArray& array) {
    pool.optimizedCopy(std::span<const float>(values), array, 0, true);
}

}  // namespace

SortformerModels::SortformerModels(const SortformerConfig& c, std::shared_ptr<const platform::coreml::MLModel> main,
                                   double compilationDuration_)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration_),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    // Predictions are read as rows of numSpeakers and embeddings as rows of preEncoderDims: a model
    // whose declared outputs have other widths is another export.
    try {
        const auto& description = mainModel->modelDescription();
        const auto& outputs = description.outputDescriptionsByName;
        // Every chunk reads these three, each under either of its export's names.
        platform::coreml::requireOutputOneOf(description, "Sortformer", {"speaker_preds_out", "speaker_preds"});
        platform::coreml::requireOutputOneOf(description, "Sortformer",
                                             {"chunk_pre_encoder_embs_out", "chunk_pre_encoder_embs"});
        platform::coreml::requireOutputOneOf(description, "Sortformer",
                                             {"chunk_pre_encoder_lengths_out", "chunk_pre_encoder_lengths"});
        const std::pair<const char*, std::int64_t> widths[] = {{"speaker_preds_out", c.numSpeakers},
                                                                {"speaker_preds", c.numSpeakers},
                                                                {"chunk_pre_encoder_embs_out", c.preEncoderDims},
                                                                {"chunk_pre_encoder_embs", c.preEncoderDims}};
        for (const auto& [name, width] : widths)
            if (outputs.count(name))
                platform::coreml::requireOutputDimension(description, "Sortformer", name, 2, width,
                                                         width == c.numSpeakers ? "numSpeakers" : "preEncoderDims");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw SortformerError::modelLoadFailed(e.what());
    }
    auto& pool = *memoryOptimizer;
    chunkArray = pool.createAlignedArray({1, c.chunkMelFrames(), c.melFeatures}, MLMultiArrayDataType::float32);
    fifoArray = pool.createAlignedArray({1, c.fifoLen, c.preEncoderDims}, MLMultiArrayDataType::float32);
    spkcacheArray = pool.createAlignedArray({1, c.spkcacheLen, c.preEncoderDims}, MLMultiArrayDataType::float32);
    chunkLengthArray = pool.createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoLengthArray = pool.createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheLengthArray = pool.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    logger().info("Compiling main model...");
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    auto model = loadCompiledCopy(mainModelPath, configuration);
    logger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(platform::coreml::rawValue(configuration.computeUnits)) + ")");
    const double elapsed = secondsSince(start);
    logger().info("Models loaded in " + formatNumber("%.2f", elapsed) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const ProgressHandler& progressHandler) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path folder = diarizer_models::modelsRoot(cacheDirectory);
    if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const std::string file = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + file + "...");
    const MLComputeUnits units = computeUnits.value_or(recommendedComputeUnits(config));
    auto model = diarizer_models::loadHubBundle(Repo::sortformer, file, folder, units, progressHandler);
    if (!model) throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double elapsed = secondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + formatNumber("%.2f", elapsed) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    const double bytes = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    return recommendedComputeUnits(config, bytes);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config, double physicalMemoryBytes) {
    using V = ModelNames::Sortformer::Variant;
    const bool large = config.modelVariant &&
                       (*config.modelVariant == V::highContextV2 || *config.modelVariant == V::highContextV2_1);
    const double gb = physicalMemoryBytes / 1073741824.0;
    if (large && ModelNames::Sortformer::rawValue(config.precision) == "fp16" && gb < 8.0) {
        logger().warning(std::string("Loading large fp16 ") + caseName(*config.modelVariant) + " head on a " +
                         formatNumber("%.1f", gb) +
                         "GB device with .cpuOnly to avoid the multi-minute ANE compile hang. Use "
                         "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                         "computeUnits explicitly to override.");
        return MLComputeUnits::cpuOnly;
    }
    return MLComputeUnits::all;
}

platform::coreml::MLModelConfiguration SortformerModels::defaultConfiguration() {
    platform::coreml::MLModelConfiguration c;
    c.allowLowPrecisionAccumulationOnGPU = true;
    c.computeUnits = std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return c;
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& meta = mainModel->modelDescription().metadata;
    std::int64_t v[5];
    const char* keys[] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
    for (int i = 0; i < 5; ++i) {
        auto it = meta.find(keys[i]);
        if (it == meta.end()) return std::nullopt;
        auto n = decimal(it->second);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    return EmbeddedConfig{v[0], v[1], v[2], v[3], v[4]};
}

void SortformerModels::checkConfigMatch(const SortformerConfig& c) const {
    const auto e = embeddedConfig();
    if (!e) return;
    const EmbeddedConfig mine{c.chunkLen, c.chunkLeftContext, c.chunkRightContext, c.fifoLen, c.spkcacheLen};
    if (mine == *e) return;
    auto list = [](const EmbeddedConfig& x) {
        return "chunkLen=" + std::to_string(x.chunkLen) + ", leftCtx=" + std::to_string(x.chunkLeftContext) +
               ", rightCtx=" + std::to_string(x.chunkRightContext) + ", fifoLen=" + std::to_string(x.fifoLen) +
               ", spkcacheLen=" + std::to_string(x.spkcacheLen);
    };
    logger().error(
        "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces incorrect "
        "and much slower diarization. diarizer(" +
        list(mine) + ") vs model(" + list(*e) +
        "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(const std::vector<float>& chunk,
                                                                 std::int64_t chunkLength,
                                                                 const std::vector<float>& spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 const std::vector<float>& fifo,
                                                                 std::int64_t fifoLength,
                                                                 const SortformerConfig& config) const {
    copyInto(*memoryOptimizer, chunk, *chunkArray);
    copyInto(*memoryOptimizer, fifo, *fifoArray);
    copyInto(*memoryOptimizer, spkcache, *spkcacheArray);
    chunkLengthArray->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(chunkLength);
    fifoLengthArray->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(fifoLength);
    spkcacheLengthArray->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(spkcacheLength);
    ZeroCopyDiarizerFeatureProvider input({{"chunk", MLFeatureValue::fromMultiArray(chunkArray)},
                                           {"chunk_lengths", MLFeatureValue::fromMultiArray(chunkLengthArray)},
                                           {"spkcache", MLFeatureValue::fromMultiArray(spkcacheArray)},
                                           {"spkcache_lengths", MLFeatureValue::fromMultiArray(spkcacheLengthArray)},
                                           {"fifo", MLFeatureValue::fromMultiArray(fifoArray)},
                                           {"fifo_lengths", MLFeatureValue::fromMultiArray(fifoLengthArray)}});
    auto result = mainModel->prediction(input);
    auto typed = [&](const char* name, MLMultiArrayDataType type) -> MLMultiArrayPtr {
        auto a = result->multiArrayValue(name);
        return a && a->dataType() == type ? a : nullptr;
    };
    MainModelOutput out;
    auto preds = typed("speaker_preds_out", MLMultiArrayDataType::float32);
    if (!preds) preds = typed("speaker_preds", MLMultiArrayDataType::float32);
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    // Every value read is checked through the reader: NaN probabilities would pass every threshold test.
    // Rows of `width` values: the state update walks them by frame.
    static const platform::coreml::OutputName predsName("Sortformer", "speaker_preds");
    static const platform::coreml::OutputName embsName("Sortformer", "chunk_pre_encoder_embs");
    static const platform::coreml::OutputName lengthName("Sortformer", "chunk_pre_encoder_lengths");
    // The values outlive the output: copied once, a run at a time.
    const auto floatsOf = [](const MLMultiArrayPtr& array, const platform::coreml::OutputName& name,
                             platform::coreml::DimRule frames, std::int64_t width) {
        try {
            return platform::coreml::ModelOutput(array, name)
                .values<float>({1, frames, width}, platform::coreml::Finite::required)
                .dense();
        } catch (const platform::coreml::ModelOutputError& e) {
            throw SortformerError::inferenceFailed(e.what());
        }
    };
    out.predictions = floatsOf(preds, predsName, platform::coreml::anyDim, config.numSpeakers);
    try {
        // Speaker activities are probabilities; a value past [0, 1] is the model's failure.
        platform::coreml::requireWithin(out.predictions, 0.0f, 1.0f, "Sortformer", "speaker_preds", "speaker probability");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw SortformerError::inferenceFailed(e.what());
    }
    auto lengths = typed("chunk_pre_encoder_lengths_out", MLMultiArrayDataType::int32);
    if (!lengths || lengths->count() == 0) lengths = typed("chunk_pre_encoder_lengths", MLMultiArrayDataType::int32);
    if (!lengths || lengths->count() == 0)
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    auto embs = typed("chunk_pre_encoder_embs_out", MLMultiArrayDataType::float32);
    if (!embs) embs = typed("chunk_pre_encoder_embs", MLMultiArrayDataType::float32);
    if (!embs) embs = typed("chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embs) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    out.chunkEmbeddings = floatsOf(embs, embsName, platform::coreml::anyDim, config.preEncoderDims);
    // The chunk length counts valid embedding rows: more than the output holds is no length at all.
    try {
        const platform::coreml::ModelOutput lengthOutput(lengths, lengthName);
        out.chunkLength = lengthOutput.checkedCount(lengthOutput.number(), embs->shape()[1], "chunk length");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw SortformerError::inferenceFailed(e.what());
    }
    return out;
}

}  // namespace vocalith
