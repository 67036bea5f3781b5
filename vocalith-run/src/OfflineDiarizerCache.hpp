#pragma once
// Prepared offline diarization pipelines kept between commands, keyed by the request's speaker
// counts: at most three, least recently used evicted first, and one load shared by every caller
// that asks for the same key while it runs.
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "diarization/offline/OfflineDiarizerConfig.hpp"

namespace vocalith {
class OfflineDiarizerManager;
}

namespace vocalith_run {

// Errors of the diarizer cache and the engines: a code and a human-readable description.
class DiarizerLoadError : public std::runtime_error {
public:
    DiarizerLoadError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// No real meeting has more speakers; larger counts are taken as this one, so no sum overflows.
inline constexpr std::int64_t kMaxSpeakerCount = 1000;

// An exact count and an upper bound never share an entry.
struct DiarizerCacheKey {
    enum class Kind { automatic, exact, maximum };
    Kind kind = Kind::automatic;
    std::int64_t value = 0;

    static DiarizerCacheKey of(std::optional<std::int64_t> numSpeakers, std::optional<std::int64_t> maxSpeakers);
    auto operator<=>(const DiarizerCacheKey&) const = default;
};

vocalith::OfflineDiarizerConfig makeDiarizerConfig(std::optional<std::int64_t> numSpeakers,
                                                   std::optional<std::int64_t> maxSpeakers);

class OfflineDiarizerCache {
public:
    using Pipeline = std::shared_ptr<vocalith::OfflineDiarizerManager>;
    // Creates and prepares a pipeline for the configuration; throws when it cannot.
    using Loader = std::function<Pipeline(const vocalith::OfflineDiarizerConfig&)>;
    static Loader defaultLoader();

    explicit OfflineDiarizerCache(Loader loader = defaultLoader()) : loader_(std::move(loader)) {}

    Pipeline getOfflineDiarizer(std::optional<std::int64_t> numSpeakers, std::optional<std::int64_t> maxSpeakers);
    bool diarizerIsLoaded(std::optional<std::int64_t> numSpeakers, std::optional<std::int64_t> maxSpeakers) const;
    void dropOfflineDiarizer(std::optional<std::int64_t> numSpeakers, std::optional<std::int64_t> maxSpeakers);
    // Forgets every pipeline and running load (a running load cannot be stopped; it stores its
    // pipeline when it ends).
    void clear();

    std::vector<DiarizerCacheKey> lruForTesting() const;

private:
    void ensureDiarizerLoadedForKey(const DiarizerCacheKey& key, std::optional<std::int64_t> numSpeakers,
                                    std::optional<std::int64_t> maxSpeakers);
    void bumpDiarizerLRU(const DiarizerCacheKey& key);
    void evictDiarizerIfNeeded();

    Loader loader_;
    mutable std::mutex mutex_;  // guards the three tables
    std::map<DiarizerCacheKey, Pipeline> offlineDiarizers_;
    struct LoadingTask {
        std::uint64_t serial;
        std::shared_future<void> done;
    };
    std::map<DiarizerCacheKey, LoadingTask> diarizerLoadingTasks_;
    std::uint64_t nextSerial_ = 0;
    std::vector<DiarizerCacheKey> diarizerLRU_;
};

}  // namespace vocalith_run
