#pragma once
// From an audio file to time-ordered speaker spans with one of two engines: the offline clustering
// pipeline (from the cache of prepared pipelines) or a frame-probability diarizer, whose per-frame
// speaker probabilities become spans by hysteresis, gap filling, a minimum length and echo
// removal. Any failure of the frame engine falls back to the offline pipeline, and a failed
// offline run is retried once with a fresh pipeline.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "OfflineDiarizerCache.hpp"
#include "SpeakerSpans.hpp"

namespace vocalith {
struct DiarizationResult;
}

namespace vocalith_run {

enum class DiarizerEngine { community1, nemotron3 };
// "nemotron3" exactly selects nemotron3; anything else, or nothing, community1.
DiarizerEngine diarizerEngine(const nlohmann::json* raw);

struct Nemotron3Options {
    std::string preset = "offline";
    float threshold = 0.5f;
    float offset = 0.5f;
    float fillGap = 0.75f;
    float minDuration = 0.1f;
    float echoOverlap = 0.92f;
    std::optional<std::string> probsPath;

    static Nemotron3Options from(const nlohmann::json* raw);
};

// A JSON number, boolean or whole numeric text (POSIX strtod, no leading blank) as a double.
std::optional<double> readDouble(const nlohmann::json* value);

// True when nemotron3 is tried for these counts.
bool usesNemotron3(DiarizerEngine engine, std::optional<std::int64_t> numSpeakers, std::optional<std::int64_t> maxSpeakers);

using FrameRun = std::pair<std::int64_t, std::int64_t>;  // [start, end) in frames

// Frame probabilities to spans as they arrive (slot s of frame f at f * speakers + s, 0.01 s a
// frame): each slot's runs by hysteresis, bridged over short gaps and kept when long enough as
// soon as no later frame can change them. What it holds is the runs, that is the spans.
class Nemotron3SpanBuilder {
public:
    Nemotron3SpanBuilder(std::int64_t speakers, Nemotron3Options options);
    // The next values of the frame-major probabilities, in pieces of any length.
    void add(std::span<const float> probs);
    // The spans of `frames` frames, no fewer than were given; values never given count as 0.
    std::vector<SpeakerSpan> finish(std::int64_t frames);

private:
    struct Slot {
        bool active = false;
        std::int64_t start = 0;
        std::optional<FrameRun> last;  // may still take a bridged run's end
        std::vector<FrameRun> kept;
    };
    void step(Slot& slot, std::int64_t frame, float p);
    void close(Slot& slot, FrameRun run);
    void keep(Slot& slot, FrameRun run);

    Nemotron3Options options_;
    std::vector<Slot> slots_;
    std::int64_t frame_ = 0;  // frame of the next value
    std::size_t column_ = 0;  // its slot
};

std::vector<SpeakerSpan> nemotron3Spans(const std::vector<float>& probs, std::int64_t frames, std::int64_t speakers,
                                        const Nemotron3Options& options);
// Per slot, the share of its runs' frames that another run covers too (clamped to the frames);
// none for a slot without runs.
std::vector<std::optional<double>> nemotron3EchoRatios(const std::vector<std::vector<FrameRun>>& runs, std::int64_t frames);
std::set<std::size_t> nemotron3EchoSlots(const std::vector<std::vector<FrameRun>>& runs, std::int64_t frames, float ratio);
// Keeps the `maxSpeakers` speakers with the most speech (ties: the one that comes first).
std::vector<SpeakerSpan> boundSpeakerCount(std::vector<SpeakerSpan> spans, std::optional<std::int64_t> maxSpeakers);
std::vector<SpeakerSpan> flattenOfflineSpeakers(const vocalith::DiarizationResult& result);

// The frame-probability diarizer as the engines need it.
class FrameDiarizer {
public:
    struct Output {
        std::int64_t frames = 0;
        bool heardAudio = false;  // the file held at least one sample
    };
    // Frame-major probabilities of consecutive frames, in the order they are made.
    using FrameSink = std::function<void(std::span<const float> probabilities)>;
    virtual ~FrameDiarizer() = default;
    virtual std::int64_t speakerSlots() const = 0;
    // The whole file, read in windows at 16 kHz, its probabilities handed to `sink` as they come.
    virtual Output processFile(const std::filesystem::path& audioFile, const FrameSink& sink) = 0;
};

// How frame diarizers are made: whether a preset exists, and loading one from a model folder.
struct FrameDiarizerBackend {
    std::function<bool(const std::string& preset)> presetExists;
    std::function<std::shared_ptr<FrameDiarizer>(const std::string& directory, const std::string& preset)> load;
};

// One loaded frame diarizer at most, for one model folder and preset.
class Nemotron3Slot {
public:
    explicit Nemotron3Slot(FrameDiarizerBackend backend = {}) : backend_(std::move(backend)) {}
    bool isLoaded(const std::optional<std::string>& dir, const std::string& preset) const;
    std::shared_ptr<FrameDiarizer> get(const std::optional<std::string>& dir, const std::string& preset);
    void clear();

private:
    FrameDiarizerBackend backend_;
    mutable std::mutex mutex_;  // held through a load, so a second caller waits for it
    std::shared_ptr<FrameDiarizer> diarizer_;
    std::optional<std::string> loadedKey_;
};

// The Nemotron-3 diarizer of the package.
FrameDiarizerBackend defaultFrameDiarizerBackend();

class DiarizationEngines {
public:
    explicit DiarizationEngines(OfflineDiarizerCache::Loader offlineLoader = OfflineDiarizerCache::defaultLoader(),
                                FrameDiarizerBackend nemotron3 = defaultFrameDiarizerBackend())
        : offline(std::move(offlineLoader)), nemotron3(std::move(nemotron3)) {}

    std::vector<SpeakerSpan> diarizeSpans(const std::string& path, std::optional<std::int64_t> numSpeakers,
                                          std::optional<std::int64_t> maxSpeakers, DiarizerEngine engine,
                                          const std::optional<std::string>& nemotron3Dir, const Nemotron3Options& options);
    // Whether the diarizer these settings would use is ready.
    bool isLoaded(DiarizerEngine engine, std::optional<std::int64_t> numSpeakers, std::optional<std::int64_t> maxSpeakers,
                  const std::optional<std::string>& nemotron3Dir) const;
    // Drops every cached diarizer and gives freed memory back to the system.
    void unloadDiarizer();

    OfflineDiarizerCache offline;
    Nemotron3Slot nemotron3;

private:
    std::vector<SpeakerSpan> community1(const std::string& path, std::optional<std::int64_t> numSpeakers,
                                        std::optional<std::int64_t> maxSpeakers);
};

}  // namespace vocalith_run
