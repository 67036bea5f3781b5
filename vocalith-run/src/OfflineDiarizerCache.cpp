#include "OfflineDiarizerCache.hpp"

#include <algorithm>

#include "diarization/offline/OfflineDiarizerManager.hpp"

namespace vocalith_run {

namespace {

std::optional<std::int64_t> count(std::optional<std::int64_t> v) {
    if (!v || *v < 1) return std::nullopt;
    return std::min(*v, kMaxSpeakerCount);
}

}  // namespace

DiarizerCacheKey DiarizerCacheKey::of(std::optional<std::int64_t> numSpeakers, std::optional<std::int64_t> maxSpeakers) {
    if (const auto n = count(numSpeakers)) return {Kind::exact, *n};
    if (const auto m = count(maxSpeakers)) return {Kind::maximum, *m};
    return {};
}

vocalith::OfflineDiarizerConfig makeDiarizerConfig(std::optional<std::int64_t> numSpeakers,
                                                   std::optional<std::int64_t> maxSpeakers) {
    auto config = vocalith::OfflineDiarizerConfig::defaultConfig();
    const auto key = DiarizerCacheKey::of(numSpeakers, maxSpeakers);
    if (key.kind == DiarizerCacheKey::Kind::automatic) return config;
    config.clustering.numSpeakers.reset();
    config.clustering.maxSpeakers.reset();
    config.clustering.minSpeakers.reset();
    if (key.kind == DiarizerCacheKey::Kind::exact) config.clustering.numSpeakers = key.value;
    if (key.kind == DiarizerCacheKey::Kind::maximum) config.clustering.maxSpeakers = key.value;
    return config;
}

OfflineDiarizerCache::Loader OfflineDiarizerCache::defaultLoader() {
    return [](const vocalith::OfflineDiarizerConfig& config) {
        auto pipeline = std::make_shared<vocalith::OfflineDiarizerManager>(config);
        pipeline->prepareModels();
        return pipeline;
    };
}

OfflineDiarizerCache::Pipeline OfflineDiarizerCache::getOfflineDiarizer(std::optional<std::int64_t> numSpeakers,
                                                                        std::optional<std::int64_t> maxSpeakers) {
    const auto key = DiarizerCacheKey::of(numSpeakers, maxSpeakers);
    {
        std::lock_guard lock(mutex_);
        if (const auto it = offlineDiarizers_.find(key); it != offlineDiarizers_.end()) {
            bumpDiarizerLRU(key);
            return it->second;
        }
    }
    ensureDiarizerLoadedForKey(key, numSpeakers, maxSpeakers);
    std::lock_guard lock(mutex_);
    if (const auto it = offlineDiarizers_.find(key); it != offlineDiarizers_.end()) return it->second;
    // Evicted, dropped or cleared while this caller waited.
    throw DiarizerLoadError(1, "Diarizer load failed");
}

void OfflineDiarizerCache::ensureDiarizerLoadedForKey(const DiarizerCacheKey& key, std::optional<std::int64_t> numSpeakers,
                                                      std::optional<std::int64_t> maxSpeakers) {
    std::unique_lock lock(mutex_);
    if (offlineDiarizers_.count(key)) return;
    if (const auto it = diarizerLoadingTasks_.find(key); it != diarizerLoadingTasks_.end()) {
        const auto running = it->second.done;
        lock.unlock();
        running.get();
        return;
    }
    std::promise<void> done;
    const std::shared_future<void> task = done.get_future().share();
    const std::uint64_t serial = ++nextSerial_;
    diarizerLoadingTasks_[key] = LoadingTask{serial, task};
    lock.unlock();

    std::exception_ptr failure;
    try {
        auto pipeline = loader_(makeDiarizerConfig(numSpeakers, maxSpeakers));
        lock.lock();
        evictDiarizerIfNeeded();
        offlineDiarizers_[key] = std::move(pipeline);
        bumpDiarizerLRU(key);
        lock.unlock();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!lock.owns_lock()) lock.lock();
    // A clear() in between may have put another load under this key; only this one is removed.
    if (const auto it = diarizerLoadingTasks_.find(key); it != diarizerLoadingTasks_.end()) {
        if (it->second.serial == serial) diarizerLoadingTasks_.erase(it);
    }
    lock.unlock();
    if (failure) {
        done.set_exception(failure);
        std::rethrow_exception(failure);
    }
    done.set_value();
}

bool OfflineDiarizerCache::diarizerIsLoaded(std::optional<std::int64_t> numSpeakers,
                                            std::optional<std::int64_t> maxSpeakers) const {
    std::lock_guard lock(mutex_);
    return offlineDiarizers_.count(DiarizerCacheKey::of(numSpeakers, maxSpeakers)) > 0;
}

void OfflineDiarizerCache::dropOfflineDiarizer(std::optional<std::int64_t> numSpeakers,
                                               std::optional<std::int64_t> maxSpeakers) {
    const auto key = DiarizerCacheKey::of(numSpeakers, maxSpeakers);
    std::lock_guard lock(mutex_);
    offlineDiarizers_.erase(key);
    std::erase(diarizerLRU_, key);
}

void OfflineDiarizerCache::clear() {
    std::lock_guard lock(mutex_);
    diarizerLoadingTasks_.clear();
    offlineDiarizers_.clear();
    diarizerLRU_.clear();
}

std::vector<DiarizerCacheKey> OfflineDiarizerCache::lruForTesting() const {
    std::lock_guard lock(mutex_);
    return diarizerLRU_;
}

void OfflineDiarizerCache::bumpDiarizerLRU(const DiarizerCacheKey& key) {
    std::erase(diarizerLRU_, key);
    diarizerLRU_.push_back(key);
}

void OfflineDiarizerCache::evictDiarizerIfNeeded() {
    while (diarizerLRU_.size() >= 3) {
        offlineDiarizers_.erase(diarizerLRU_.front());
        diarizerLRU_.erase(diarizerLRU_.begin());
    }
}

}  // namespace vocalith_run
