// Model preparation of the batch diarizer (load, damaged-cache recovery, warm-up) and its
// embeddings export.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "coreml/MLModel.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/OfflineDiarizerManager.hpp"
#include "diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "diarization/offline/ProfilingLog.hpp"
#include "models/ModelHub.hpp"
#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/UUID.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

nlohmann::ordered_json number(double v) {
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    {
        std::lock_guard lock(modelsMutex_);
        models_ = std::make_shared<const OfflineDiarizerModels>(std::move(models));
    }
    logger.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& directory) {
    const fs::path repo = directory / "speaker-diarization";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(repo, ec))) return;
    fs::remove_all(repo, ec);
    if (ec) throw fs::filesystem_error("Removing the cached diarizer repository", repo, ec);
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
    // Concurrent first calls load once: the later ones find the models when they get the lock.
    std::lock_guard load(loadMutex_);
    if (!forceRedownload && models()) {
        logger.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const fs::path folder = (directory ? *directory : OfflineDiarizerModels::defaultDirectory()).lexically_normal();
    if (forceRedownload) {
        try {
            purgeDiarizerRepo(folder);
        } catch (const std::exception& e) {
            logger.warning(std::string("Failed to purge diarizer cache during forced reload: ") + e.what());
        }
    }
    std::exception_ptr firstError;
    try {
        auto loaded = OfflineDiarizerModels::load(folder, configuration);
        initialize(loaded);
        prewarmModelsIfNeeded(loaded);
        logger.info("Offline diarizer models loaded from " + folder.string());
        return;
    } catch (...) {
        firstError = std::current_exception();
    }
    logger.error("Initial offline diarizer model load failed: " + describe(firstError));
    // Fetching again only helps when the cached files can be at fault.
    if (!ModelHub::cacheMayBeAtFault(firstError)) std::rethrow_exception(firstError);
    logger.info("Attempting fallback download and compilation");
    std::optional<OfflineDiarizerModels> loaded;
    try {
        ModelHub::replaceWithFreshCopy(Repo::diarizer, folder, std::string("offline"), {}, firstError,
                                       [&] { loaded = OfflineDiarizerModels::load(folder, configuration); });
    } catch (...) {
        logger.error("Fallback offline diarizer model load failed: " + describe(std::current_exception()));
        throw;
    }
    initialize(*loaded);
    prewarmModelsIfNeeded(*loaded);
    logger.info("Fallback download + compile completed in " + formatNumber("%.2f", loaded->compilationDuration) +
                "s at " + folder.string());
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    const auto t0 = Clock::now();
    try {
        prewarmSegmentationModel(models);
        logger.debug("Segmentation model prewarmed in " +
                     formatNumber("%.3f", std::chrono::duration<double>(Clock::now() - t0).count()) + "s");
    } catch (const std::exception& e) {
        logger.debug(std::string("Segmentation prewarm skipped: ") + e.what());
    }
    const auto t1 = Clock::now();
    try {
        prewarmEmbeddingStack(models);
        logger.debug("Embedding stack prewarmed in " +
                     formatNumber("%.3f", std::chrono::duration<double>(Clock::now() - t1).count()) + "s");
    } catch (const std::exception& e) {
        logger.debug(std::string("Embedding prewarm skipped: ") + e.what());
    }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const OfflineDiarizerModels& models) const {
    const std::int64_t window = config_.samplesPerWindow();
    if (window < 1) throw OfflineDiarizationError::invalidConfiguration("no representable warm-up window");
    ANEMemoryOptimizer pool;
    auto array = pool.createAlignedArray({1, 1, window}, platform::coreml::MLMultiArrayDataType::float32);
    ZeroCopyDiarizerFeatureProvider input({{"audio", platform::coreml::MLFeatureValue::fromMultiArray(array)}});
    (void)models.segmentationModel->prediction(input);
}

void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
    const std::int64_t window = config_.samplesPerWindow();
    if (window < 1) throw OfflineDiarizationError::invalidConfiguration("no representable warm-up window");
    PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config_);
    SegmentationOutput one;
    one.logProbs = {{{0.0f}}};
    one.speakerWeights = {{{1.0f}}};
    one.numChunks = 1;
    one.numFrames = 1;
    one.numSpeakers = 1;
    one.chunkOffsets = {0};
    one.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    (void)extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(window), 0.0f), one);
}

void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<std::int64_t>& assignments,
                                              const std::string& path) const {
    // A non-finite value is written as null: one odd vector must not lose a finished run.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& embedding = embeddings[i];
        nlohmann::ordered_json record;
        record["chunkIndex"] = embedding.chunkIndex;
        record["speakerIndex"] = embedding.speakerIndex;
        record["startFrame"] = embedding.startFrame;
        record["endFrame"] = embedding.endFrame;
        record["startTime"] = number(embedding.startTime);
        record["endTime"] = number(embedding.endTime);
        auto& emb = record["embedding256"] = nlohmann::ordered_json::array();
        for (float value : embedding.embedding256) emb.push_back(number(value));
        auto& rho = record["rho128"] = nlohmann::ordered_json::array();
        for (double value : embedding.rho128) rho.push_back(number(value));
        record["cluster"] = i < assignments.size() ? assignments[i] : -1;
        list.push_back(std::move(record));
    }
    const std::string bytes = list.dump();
    // Written beside the target and renamed over it, so a reader never sees half a file.
    const fs::path target(path);
    const std::string stalePrefix = "." + target.filename().string() + ".";
    std::error_code ec;
    // A run killed between writing and renaming leaves its temporary file; the next export removes it.
    for (const auto& entry :
         fs::directory_iterator(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(stalePrefix, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            fs::remove(entry.path(), ec);
    }
    const fs::path temporary =
        target.parent_path() / ("." + target.filename().string() + "." + UUID::random().uuidString() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw OfflineDiarizationError::exportFailed(path + ": " + std::strerror(errno));
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        ok = written > 0;
        if (ok) done += static_cast<std::size_t>(written);
    }
    const int savedErrno = errno;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int err = ok ? errno : savedErrno;
        ::unlink(temporary.c_str());
        throw OfflineDiarizationError::exportFailed(path + ": " + std::strerror(err ? err : EIO));
    }
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace vocalith
